# Builds one recording with tybuild, then judges it with tycheck and ffmpeg.
#   NAME, WORK, TYBUILD, TYCHECK, FFMPEG, FFPROBE  where things are
#   ARGS     tybuild options, space separated
#   EXPECT   regexes that tycheck's report must match, separated by @@
#   STREAMS  exact: the recording carries the encoded streams byte for byte, and ffmpeg's reader
#                   copies both out unchanged
#            stuffed: the same, but ffmpeg's reader passes the zero bytes before Series 1
#                     sequence headers on, so only its audio copy must match
#            prefix: it carries a leading part of them (cut-off recordings)
#            own: it carries them byte for byte; ffmpeg's reader is not asked (it gives up on
#                 recordings whose audio starts after the first chunks it looks at)
#   JUDGE    clean: ffmpeg decodes without a message and counts every frame
#            counts: ffmpeg counts every frame, messages allowed
#            copies: ffmpeg counts every picture; its reader hands the audio on in record-sized
#                    packets that its AC-3 decoder takes for frames, so the audio is judged by the
#                    copy that STREAMS=exact checks
#            survives: ffmpeg reads it to the end and exits 0
#            own: only tycheck judges it
#   INPUT    an existing recording to judge in place of building one
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/../Run.cmake)

# Frames ffprobe decodes, as "video audio".
function(count_frames var)
  set(counts "")
  foreach(file IN LISTS ARGN)
    set(format "")
    if(file MATCHES "\\.ty$")
      set(format -f ty)
    endif()
    run(${FFPROBE} -v error ${format} -count_frames -show_entries stream=codec_type,nb_read_frames -of csv=p=0 ${file})
    string(REGEX MATCHALL "(video|audio),[0-9]+" found "${out}")
    list(APPEND counts ${found})
  endforeach()
  list(SORT counts)
  set(${var} "${counts}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(INPUT)
  set(rec ${INPUT})
else()
  set(rec ${WORK}/${NAME}.ty)
  separate_arguments(args UNIX_COMMAND "${ARGS}")
  run(${TYBUILD} ${args} --keep-es --ffmpeg ${FFMPEG} ${rec})
  message(STATUS "tybuild: ${out}")
  string(REGEX MATCH "([0-9]+) pictures, ([0-9]+) audio frames" _ "${out}")
  set(built_pictures ${CMAKE_MATCH_1})
  set(built_audio ${CMAKE_MATCH_2})
endif()
set(audio_kind mp2)
if(EXISTS ${WORK}/${NAME}.ac3)
  set(audio_kind ac3)
endif()

run(${TYCHECK} ${rec} --video ${WORK}/rebuilt.m2v --audio ${WORK}/rebuilt.${audio_kind})
set(report "${out}")
message(STATUS "tycheck: ${report}")
if(DEFINED EXPECT)
  string(REPLACE "@@" ";" expect "${EXPECT}")
  foreach(re IN LISTS expect)
    if(NOT report MATCHES "${re}")
      message(FATAL_ERROR "tycheck report does not match '${re}'")
    endif()
  endforeach()
endif()

# A part header opens every Nth chunk, however many chunks the encoder's sizes make.
if(ARGS MATCHES "--part-interval ([0-9]+)")
  set(interval ${CMAKE_MATCH_1})
  string(REGEX MATCH "chunks=([0-9]+) part_headers=([0-9]+)" _ "${report}")
  math(EXPR want "(${CMAKE_MATCH_1} + ${interval} - 1) / ${interval}")
  if(NOT CMAKE_MATCH_2 EQUAL want)
    message(FATAL_ERROR "${CMAKE_MATCH_2} part headers in ${CMAKE_MATCH_1} chunks, expected ${want}")
  endif()
endif()

if(NOT INPUT)
  if(STREAMS MATCHES "^(exact|stuffed|own)$")
    if(NOT STREAMS STREQUAL "own")
      run(${FFMPEG} -nostdin -v error -y -f ty -i ${rec} -map 0:v -c copy -f mpeg2video ${WORK}/copied.m2v
          -map 0:a -c copy -f ${audio_kind} ${WORK}/copied.${audio_kind})
    endif()
    foreach(kind m2v ${audio_kind})
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/rebuilt.${kind} ${WORK}/${NAME}.${kind}
                      RESULT_VARIABLE differ)
      if(differ)
        message(FATAL_ERROR "the recording does not carry the encoded .${kind} byte for byte")
      endif()
      if(STREAMS STREQUAL "own")
        continue()
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/copied.${kind} ${WORK}/${NAME}.${kind}
                      RESULT_VARIABLE differ)
      if(differ AND NOT (STREAMS STREQUAL "stuffed" AND kind STREQUAL "m2v"))
        message(FATAL_ERROR "ffmpeg's reader does not copy the encoded .${kind} out of the recording")
      endif()
    endforeach()
  elseif(STREAMS STREQUAL "prefix")
    foreach(kind m2v ${audio_kind})
      file(SIZE ${WORK}/rebuilt.${kind} size)
      file(READ ${WORK}/rebuilt.${kind} got HEX)
      file(READ ${WORK}/${NAME}.${kind} want HEX LIMIT ${size})
      if(NOT size GREATER 0 OR NOT got STREQUAL want)
        message(FATAL_ERROR "the recording's .${kind} is not a leading part of the encoded one")
      endif()
    endforeach()
  endif()
endif()

if(JUDGE STREQUAL "own")
  return()
endif()
run(${FFMPEG} -nostdin -v error -f ty -i ${rec} -f null -)
if(JUDGE STREQUAL "clean" AND NOT err STREQUAL "")
  message(FATAL_ERROR "ffmpeg complained about a clean recording:\n${err}")
endif()
if(JUDGE STREQUAL "clean" OR JUDGE STREQUAL "counts" OR JUDGE STREQUAL "copies")
  count_frames(from_ty ${rec})
  if(INPUT)
    string(REGEX MATCH "video_pes=([0-9]+) audio_pes=([0-9]+)" _ "${report}")
    set(want "audio,${CMAKE_MATCH_2};video,${CMAKE_MATCH_1}")
  else()
    count_frames(want ${WORK}/${NAME}.m2v ${WORK}/${NAME}.${audio_kind})
    if(NOT want STREQUAL "audio,${built_audio};video,${built_pictures}")
      message(FATAL_ERROR "tybuild says ${built_pictures} pictures and ${built_audio} audio frames, the streams hold ${want}")
    endif()
  endif()
  if(JUDGE STREQUAL "copies")
    list(FILTER from_ty INCLUDE REGEX "^video")
    list(FILTER want INCLUDE REGEX "^video")
  endif()
  message(STATUS "frames: recording ${from_ty}, expected ${want}")
  if(NOT from_ty STREQUAL want)
    message(FATAL_ERROR "ffmpeg decodes ${from_ty} from the recording, expected ${want}")
  endif()
endif()
