# One drive image: tybuild writes a Series 1 and a Series 2 recording, tydrive writes the image
# that MANIFEST describes (from the folder's template) and reads it back with --check, whose
# report must match CHECK; EXPECT, where given, must match the image's expectations.
#   WORK, TYBUILD, TYDRIVE, FFMPEG, MANIFEST, CHECK, EXPECT, CORRUPT
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(_rec --duration 6 --size 352x240 --video-bitrate 2M --part-interval 3 --ffmpeg ${FFMPEG})
run(${TYBUILD} ${_rec} --series 1 ${WORK}/s1.ty)
run(${TYBUILD} ${_rec} --series 2 ${WORK}/s2.ty)

string(REPEAT "A description long enough to need the application zone. " 10 _long)
file(READ ${MANIFEST} _text)
string(REPLACE "@S1@" "${WORK}/s1.ty" _text "${_text}")
string(REPLACE "@S2@" "${WORK}/s2.ty" _text "${_text}")
string(REPLACE "@WORK@" "${WORK}" _text "${_text}")
string(REPLACE "@LONG@" "${_long}" _text "${_text}")
file(WRITE ${WORK}/drive.manifest "${_text}")

run(${TYDRIVE} ${WORK}/drive.manifest ${WORK}/drive.img)
message(STATUS "${out}")
if(DEFINED EXPECT)
  file(READ ${WORK}/drive.expect _expect)
  string(REPLACE "@WORK@" "${WORK}" EXPECT "${EXPECT}")
  if(NOT _expect MATCHES "${EXPECT}")
    message(FATAL_ERROR "drive.expect:\n${_expect}\ndoes not match\n${EXPECT}")
  endif()
endif()

# CORRUPT: the check must fail with this message once a source no longer matches the drive.
if(DEFINED CORRUPT)
  find_program(DD dd REQUIRED)
  run(${DD} if=/dev/zero of=${WORK}/s2.ty bs=1 count=4 seek=262144 conv=notrunc)
  execute_process(COMMAND ${TYDRIVE} --check ${WORK}/drive.manifest ${WORK}/drive.img
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "${CORRUPT}")
    message(FATAL_ERROR "the check passes a changed source (${rc}):\n${out}\n${err}")
  endif()
  return()
endif()

run(${TYDRIVE} --check ${WORK}/drive.manifest ${WORK}/drive.img)
message(STATUS "${out}")
if(NOT out MATCHES "${CHECK}")
  message(FATAL_ERROR "the check's report does not match '${CHECK}'")
endif()
