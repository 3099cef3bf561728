# Manifests tydrive refuses, each with a reason and no image.
#   WORK, TYBUILD, TYDRIVE, FFMPEG
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${TYBUILD} --duration 2 --size 352x240 --video-bitrate 2M --ffmpeg ${FFMPEG}
                        ${WORK}/one.ty RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tybuild failed")
endif()
file(WRITE ${WORK}/odd.ty "not a recording")

# manifest text :: stderr regex (@@ between)
set(_cases
  "recording ty=one.ty parts=2@@part header chunks .*too few for parts=2"
  "recording ty=odd.ty@@odd.ty: not a whole number of 128 KiB chunks"
  "recording ty=missing.ty@@cannot read .*missing.ty"
  "recording ty=one.ty drive=b@@drive=b needs a second-drive line"
  "recording ty=one.ty\ndamage short-stream 2@@damage short-stream names recording 2 of 1"
  "recording ty=one.ty\ndamage bent@@line 2: unknown damage: bent"
  "recording ty=one.ty recorded=2005-13-01T00:00:00Z@@bad recorded time"
  "recording ty=one.ty title=\"open@@line 1: unclosed quote"
  "recording title=x@@recording needs ty="
  "series 3@@bad series: 3"
  "format c:@@unknown directive: format"
)
set(_n 0)
foreach(_case IN LISTS _cases)
  string(REPLACE "@@" ";" _fields "${_case}")
  list(GET _fields 0 _text)
  list(GET _fields 1 _want)
  math(EXPR _n "${_n} + 1")
  string(REPLACE "\\n" "\n" _text "${_text}")
  file(WRITE ${WORK}/m${_n}.manifest "${_text}\n")
  execute_process(COMMAND ${TYDRIVE} ${WORK}/m${_n}.manifest ${WORK}/m${_n}.img
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "${_want}" OR EXISTS ${WORK}/m${_n}.img)
    message(FATAL_ERROR "manifest '${_text}': rc=${rc}, '${err}' (wanted '${_want}', no image)")
  endif()
endforeach()
