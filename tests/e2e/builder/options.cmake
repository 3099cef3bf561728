# Layout options that contradict each other or name no layout stop tybuild before it encodes.
cmake_minimum_required(VERSION 3.20)
set(bad
  "--audio ac3"
  "--audio ac3 --unit standalone"
  "--audio ac3 --unit directv --audio-bitrate 192k"
  "--unit directv --audio-data-subtype 4"
  "--series 3"
  "--unit dtivo"
  "--audio aac"
  "--audio-data-subtype 3"
)
foreach(opts IN LISTS bad)
  separate_arguments(args UNIX_COMMAND "${opts}")
  execute_process(COMMAND ${TYBUILD} ${args} --ffmpeg ${FFMPEG} ${WORK}/never.ty
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR EXISTS ${WORK}/never.ty)
    message(FATAL_ERROR "tybuild ${opts}: exit ${rc}, expected a usage error\n${err}")
  endif()
endforeach()
