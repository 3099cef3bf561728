# Wrapped recordings hold the plain one's chunks: tybuild --wrap builds each wrapping of the same
# recording; tar unpacks the archives and the chunk sources read every kind back, all of which
# must give the plain recording byte for byte, with the showing's description.
#   WORK, TYBUILD, TYSOURCE, FFMPEG, TAR  where things are
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/../Run.cmake)

function(same a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${what}: ${a} differs from ${b}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/own.xml "<x:a xmlns:x='urn:a'><x:title>Fish &amp; Chips &lt;3</x:title><x:duration>PT1H</x:duration></x:a>")

set(_default "\ntitle=Test Card\nepisode=The Pattern Returns\nseries=Test Card\ndescription=Test card & tone: a pattern that moves, and pink noise.\ncallsign=TEST\ntime=2005-03-14T20:00:00Z\ndate=2005-03-14\naired=2004-11-02T00:00:00Z\nduration=PT0M03S\nseconds=3\n$")
# name :: recording options :: wrapping options :: tysource report regex
set(_cases
  "typlus::--part-interval 8::--wrap typlus::^container=ty\\+ @CHUNKS@${_default}"
  "tmf::--part-interval 8::--wrap tmf::^container=tmf @CHUNKS@${_default}"
  "tmf_parts::--part-interval 8::--wrap tmf --parts 3 --showing ${WORK}/own.xml::^container=tmf @CHUNKS@\ntitle=Fish & Chips <3\n.*seconds=3600\n$"
  "tmf_cut_last::--cut-last 3000::--wrap tmf --parts 2 --no-showing::^container=tmf chunks=[0-9]+ bytes=[0-9]+\n$"
)
foreach(_case IN LISTS _cases)
  string(REPLACE "::" ";" _fields "${_case}")
  list(GET _fields 0 name)
  list(GET _fields 1 recording)
  list(GET _fields 2 wrapping)
  list(GET _fields 3 expect)
  separate_arguments(recording UNIX_COMMAND "--duration 3 ${recording} --ffmpeg ${FFMPEG}")
  separate_arguments(wrapping UNIX_COMMAND "${wrapping}")
  set(plain ${WORK}/${name}.ty)
  set(rec ${WORK}/${name}.wrapped)
  run(${TYBUILD} ${recording} ${plain})
  run(${TYBUILD} ${recording} ${wrapping} ${rec})
  message(STATUS "tybuild: ${out}")

  run(${TYSOURCE} ${rec} ${WORK}/${name}.read.ty)
  message(STATUS "tysource: ${out}")
  # The plain recording's chunks, as many as the encoder's sizes make.
  file(SIZE ${plain} bytes)
  math(EXPR chunks "${bytes} / 131072")
  string(REPLACE "@CHUNKS@" "chunks=${chunks} bytes=${bytes}" expect "${expect}")
  if(NOT out MATCHES "${expect}")
    message(FATAL_ERROR "tysource's report does not match '${expect}'")
  endif()
  same(${WORK}/${name}.read.ty ${plain} "the chunk source's chunks")

  if(name MATCHES "^tmf")
    file(MAKE_DIRECTORY ${WORK}/${name}.x)
    run(${TAR} -C ${WORK}/${name}.x -xf ${rec})
    file(GLOB parts ${WORK}/${name}.x/part*.ty)
    list(SORT parts)
    execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${parts} OUTPUT_FILE ${WORK}/${name}.joined.ty)
    same(${WORK}/${name}.joined.ty ${plain} "tar's parts, joined")
  else()
    file(SIZE ${plain} size)
    file(READ ${rec} head LIMIT ${size} HEX)
    file(READ ${plain} whole HEX)
    if(NOT head STREQUAL whole)
      message(FATAL_ERROR "the .ty+ does not open with the plain recording")
    endif()
  endif()
endforeach()
