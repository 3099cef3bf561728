#!/usr/bin/env bash
# One end-to-end case of quenby-cli: `cli_e2e.sh CASE`. Recordings come from tybuild
# (case "recordings" builds them once); ffmpeg and ffprobe judge what quenby-cli writes.
# Environment: QUENBY_CLI, TYBUILD, TYCRAFT, FFMPEG, FFPROBE, SAMPLE, WORK.
set -euo pipefail

case_name=$1
rec=$WORK/recordings
out=$WORK/$case_name
chunk=131072

fail() {
  echo "FAIL ($case_name): $*" >&2
  exit 1
}

# Runs quenby-cli with its stderr in $out/err.txt and its exit status in $status.
run_cli() {
  status=0
  "$QUENBY_CLI" "$@" 2>"$out/err.txt" </dev/null || status=$?
}

expect_status() {
  [ "$status" -eq "$1" ] || { cat "$out/err.txt" >&2; fail "exit status $status, expected $1"; }
}

has_line() {
  grep -qxF -- "$1" "$out/err.txt" || { cat "$out/err.txt" >&2; fail "no line '$1'"; }
}

# A file's size as the lines write it: size_text FILE ("45 kB", "0.5 MB", "1.2 GB").
size_text() {
  local bytes tenths
  bytes=$(stat -c %s "$1")
  tenths=$(((bytes + 50000) / 100000))
  if [ "$bytes" -lt 100000 ]; then
    echo "$(((bytes + 999) / 1000)) kB"
  elif [ "$tenths" -lt 10000 ]; then
    echo "$((tenths / 10)).$((tenths % 10)) MB"
  else
    tenths=$(((bytes + 50000000) / 100000000))
    echo "$((tenths / 10)).$((tenths % 10)) GB"
  fi
}

# Decoded frames of one stream: count_frames FILE v|a [demuxer options...]
count_frames() {
  local file=$1 kind=$2
  shift 2
  "$FFPROBE" -v error "$@" -i "$file" -select_streams "$kind:0" -count_frames \
    -show_entries stream=nb_read_frames -of csv=p=0 | tr -d ',\n'
}

# ffmpeg's decoders must report nothing at all.
decodes_cleanly() {
  local errors
  errors=$("$FFMPEG" -nostdin -v error "$@" -f null - 2>&1) || fail "ffmpeg failed on $*: $errors"
  [ -z "$errors" ] || fail "ffmpeg reports errors on $*: $(head -5 <<<"$errors")"
}

in_range() {  # in_range WHAT VALUE LOW HIGH
  [ "$2" -ge "$3" ] && [ "$2" -le "$4" ] || fail "$1 is $2, expected $3..$4"
}

# Every picture and audio frame of the recording reaches the output, but audio that lies
# before the first picture: judge_counts NAME (the streams the recording was built from).
judge_counts() {
  local src_v src_a
  src_v=$(count_frames "$rec/$1.m2v" v) src_a=$(count_frames "$rec/$1.mp2" a -f mp3)
  echo "video: source $src_v, output $out_v; audio: source $src_a, output $out_a"
  in_range "video frames" "$out_v" "$src_v" "$src_v"
  in_range "audio frames" "$out_a" $((src_a - 1)) "$src_a"
}

# "Done.", then the line that names the outputs, end the status lines.
ends_done() {
  [ "$(tail -n2 "$out/err.txt" | head -n1)" = "Done." ] && grep -q "^Wrote " <(tail -n1 "$out/err.txt") ||
    { cat "$out/err.txt" >&2; fail "the status lines do not end with Done. and the outputs"; }
}

# Refused before anything is created: refused STATUS FILES...
refused() {
  local want=$1 file
  shift
  expect_status "$want"
  no_done
  for file in "$@"; do [ ! -e "$file" ] || fail "$file was created"; done
}

# Each line "OPTIONS|LINE" of standard input: the sample with OPTIONS is refused before any
# file is made, in that one line.
refused_each() {
  while IFS='|' read -r args line; do
    read -ra words <<<"$args"
    run_cli -y "${words[@]}" "$SAMPLE" "$out/out.mpg"
    refused 2 "$out/out.mpg"
    has_line "$line"
    [ "$(grep -c . "$out/err.txt")" -eq 1 ] || { cat "$out/err.txt" >&2; fail "more than one line for $args"; }
  done
}

# Each line "ARGUMENTS|ERROR" of standard input: the command line refuses ARGUMENTS as a usage
# error, in one line of plain words and then where to read more.
usage_refused_each() {
  while IFS='|' read -r line want; do
    read -ra words <<<"$line"
    run_cli "${words[@]}"
    [ "$status" -eq 2 ] || fail "'$line' exits $status, expected 2"
    [ "$(cat "$out/err.txt")" = "quenby-cli: error: $want"$'\n'"Try 'quenby-cli --help' for more information." ] ||
      fail "'$line' says: $(cat "$out/err.txt")"
  done
}

no_done() {
  ! grep -qxF "Done." "$out/err.txt" || fail "a failed conversion reports Done."
}

# quenby-cli's own checker walks the whole program stream to its end code.
checks_clean() {
  local report
  report=$("$QUENBY_CLI" check "$1" 2>&1) || fail "check fails on $1: $report"
  grep -qxF "No errors found." <<<"$report" || fail "check on $1: $report"
}

# The steps between the display times of the last ten pictures of an output, in ticks, each
# once: tail_steps OUTPUT ("3003": they show one picture apart).
tail_steps() {
  "$FFPROBE" -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$1" |
    sort -n | tail -n 11 | awk 'NR > 1 {print $1 - p} {p = $1}' | sort -u | paste -sd' '
}

# Video frames ffmpeg reads from the first N chunks of a recording: head_frames FILE N
# (the picture cut at the end makes the decoder complain, which is no news)
head_frames() {
  head -c $(($2 * chunk)) "$1" >"$out/head.ty"
  count_frames "$out/head.ty" v 2>/dev/null
}

# Sets $index to the index among the decoded pictures of SOURCE (an elementary stream)
# of the first picture of OUTPUT, empty when it is none of them: first_picture OUTPUT SOURCE
first_picture() {
  "$FFMPEG" -nostdin -v error -y -i "$1" -map 0:v:0 -frames:v 1 -f framemd5 "$out/first.md5" ||
    fail "ffmpeg cannot decode a picture of $1"
  "$FFMPEG" -nostdin -v error -y -i "$2" -map 0:v:0 -f framemd5 "$out/source.md5" ||
    fail "ffmpeg cannot decode $2"
  local first
  first=$(awk -F', *' '!/^#/ {print $NF; exit}' "$out/first.md5")
  [ -n "$first" ] || fail "no picture in $1"
  index=$(awk -F', *' -v h="$first" '!/^#/ && $NF == h {print n + 0; exit} !/^#/ {n++}' "$out/source.md5")
}

rm -rf "$out" && mkdir -p "$out"
case $case_name in
recordings)
  rm -rf "$rec" && mkdir -p "$rec"
  "$TYBUILD" --duration 10 --keep-es "$rec/clean.ty" >/dev/null
  "$TYBUILD" --duration 100 --size 352x240 --video-bitrate 1M --audio-bitrate 64k --keep-es \
    "$rec/long.ty" >/dev/null
  "$TYBUILD" --duration 10 --glitch-chunks 10,20,21 --keep-es "$rec/glitch.ty" >/dev/null
  ;;

clean)
  run_cli -y "$rec/clean.ty" "$out/out.mpg"
  expect_status 0
  ends_done
  decodes_cleanly -i "$out/out.mpg"
  out_v=$(count_frames "$out/out.mpg" v) out_a=$(count_frames "$out/out.mpg" a)
  judge_counts clean
  # The one-file output opens with a pack header and ends with the end code.
  [ "$(head -c 4 "$out/out.mpg" | od -An -tx1 | tr -d ' \n')" = "000001ba" ] || fail "no pack header"
  [ "$(tail -c 4 "$out/out.mpg" | od -An -tx1 | tr -d ' \n')" = "000001b9" ] || fail "no end code"
  ;;

separate)
  run_cli -y -s "$rec/clean.ty" "$out/video.m2v" "$out/audio.mp2"
  expect_status 0
  has_line "Done."
  decodes_cleanly -f mpegvideo -i "$out/video.m2v"
  decodes_cleanly -f mp3 -i "$out/audio.mp2"
  out_v=$(count_frames "$out/video.m2v" v -f mpegvideo) out_a=$(count_frames "$out/audio.mp2" a -f mp3)
  judge_counts clean
  ;;

skip_time)
  # The output's first picture, found among the source's decoded pictures, lies about 90 s in.
  run_cli -y --skip-time 1:30 "$rec/long.ty" "$out/out.mpg"
  expect_status 0
  has_line "Skipping 90 seconds which is:"
  decodes_cleanly -i "$out/out.mpg"
  "$FFMPEG" -nostdin -v error -i "$out/out.mpg" -map 0:v:0 -frames:v 1 -f framemd5 "$out/first.md5"
  "$FFMPEG" -nostdin -v error -i "$rec/long.m2v" -map 0:v:0 -f framemd5 "$out/source.md5"
  first=$(grep -v '^#' "$out/first.md5" | awk -F', *' '{print $NF}')
  # awk reads to the end: a pipe it left early would fail the pipeline under pipefail.
  index=$(grep -v '^#' "$out/source.md5" | awk -F', *' -v h="$first" '$NF == h && !f {print NR - 1; f = 1}')
  [ -n "$index" ] || fail "the first output picture is not a source picture"
  echo "first output picture is source picture $index"
  in_range "start picture" "$index" $((88 * 30000 / 1001)) $((93 * 30000 / 1001))
  ;;

glitch)
  # Chunks 10, 20 and 21 carry timestamps an hour off: they are kept without them, and
  # nothing of the recording is lost.
  run_cli -y "$rec/glitch.ty" "$out/out.mpg"
  expect_status 0
  for n in 0000000A 00000014 00000015; do
    for kind in video audio; do has_line "chunk #$n kept without its wrong $kind timestamps"; done
  done
  [ "$(grep -c ' kept without its wrong ' "$out/err.txt")" -eq 6 ] || fail "other chunks reported"
  ! grep -q "^skipping chunk" "$out/err.txt" || fail "a chunk was skipped"
  ends_done
  decodes_cleanly -i "$out/out.mpg"
  out_v=$(count_frames "$out/out.mpg" v) out_a=$(count_frames "$out/out.mpg" a)
  judge_counts glitch
  duration=$("$FFPROBE" -v error -show_entries format=duration -of csv=p=0 "$out/out.mpg")
  echo "duration $duration s of a 10 s recording"
  awk -v d="$duration" 'BEGIN { exit !(d >= 9.9 && d <= 10.2) }' || fail "the output lasts $duration s"
  ;;

check)
  # Headers and an end code alone are no stream.
  printf '\0\0\1\272\104\0\4\0\14\1\0\350\3\370\0\0\1\271' >"$out/empty.mpg"
  status=0
  "$QUENBY_CLI" check "$out/empty.mpg" >"$out/report.txt" 2>"$out/err.txt" || status=$?
  expect_status 1
  # A failure is the one error line, not a report line as well.
  [ ! -s "$out/report.txt" ] || fail "report: $(cat "$out/report.txt")"
  has_line "quenby-cli: error: No video or audio packets before the end code."
  run_cli -y "$rec/clean.ty" "$out/out.mpg"
  expect_status 0
  status=0
  "$QUENBY_CLI" check "$out/out.mpg" >"$out/report.txt" 2>"$out/err.txt" || status=$?
  expect_status 0
  [ "$(cat "$out/report.txt")" = $'No errors found.\nDone.' ] || fail "report: $(cat "$out/report.txt")"
  # A video elementary stream starts with a sequence header, which no program stream holds.
  "$QUENBY_CLI" check "$rec/clean.m2v" >"$out/report.txt" 2>"$out/err.txt" || status=$?
  expect_status 1
  [ ! -s "$out/report.txt" ] || fail "report: $(cat "$out/report.txt")"
  has_line "quenby-cli: error: I don't understand B3 at byte 00000004"
  ;;

excerpt)
  run_cli excerpt "$rec/long.ty" "$out/part.ty"
  expect_status 0
  cmp -n $((150 * chunk)) "$rec/long.ty" "$out/part.ty" >/dev/null || fail "not the recording's start"
  [ "$(stat -c %s "$out/part.ty")" -le $((150 * chunk)) ] || fail "excerpt longer than 150 chunks"
  run_cli excerpt "$out/missing.ty" "$out/part2.ty"
  expect_status 1
  has_line "Failed to open input file:"
  ;;

interrupt)
  # A recording followed by a long sparse tail: SIGINT arrives mid-conversion, Abort ends
  # the output with the end code, and what was written decodes.
  cp "$rec/clean.ty" "$out/big.ty"
  truncate -s 64G "$out/big.ty"
  "$QUENBY_CLI" -y "$out/big.ty" "$out/out.mpg" 2>"$out/err.txt" </dev/null &
  pid=$!
  for _ in $(seq 200); do grep -q "^Converting file" "$out/err.txt" && break; sleep 0.05; done
  sleep 0.5
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  rm -f "$out/big.ty"
  expect_status 130
  grep -q "interrupted" "$out/err.txt" || fail "no reason given"
  ! grep -qxF "Done." "$out/err.txt" || fail "finished before the interrupt"
  [ "$(tail -c 4 "$out/out.mpg" | od -An -tx1 | tr -d ' \n')" = "000001b9" ] || fail "no end code"
  decodes_cleanly -i "$out/out.mpg"
  ;;

overwrite)
  printf 'precious' >"$out/out.mpg"
  for answer in -n ""; do  # -n, and no answer with stdin not a terminal
    run_cli $answer "$SAMPLE" "$out/out.mpg"
    expect_status 1
    grep -qF "out.mpg already exists; not overwritten" "$out/err.txt" || fail "no reason"
    [ "$(cat "$out/out.mpg")" = precious ] || fail "the file was touched ($answer)"
  done
  run_cli -y "$SAMPLE" "$out/out.mpg"
  expect_status 0
  decodes_cleanly -i "$out/out.mpg"
  ;;

missing)
  run_cli -y "$out/no such.ty" "$out/out.mpg"
  expect_status 1
  has_line "Failed to open input file:"
  has_line "$out/no such.ty"
  [ ! -e "$out/out.mpg" ] || fail "an output was created"
  ;;

bad_amount)
  # Every field is checked before a file is created; a bad value is a usage error.
  refused_each <<'CASES'
--skip-chunks abc|Invalid skip amount: abc (Skip first takes a whole number of chunks, 0 or more)
--skip-chunks 500|Invalid skip amount: 500 (Skip first: the recording has 34 chunks)
--skip-percent 150|Invalid skip amount: 150 (Skip first takes a whole percentage from 0 to 99)
--skip-time 0:75|Invalid skip amount: 0:75 (Skip first takes minutes and seconds as M:SS, with seconds under 60)
--skip-time 5|Invalid skip amount: 5 (Skip first takes minutes and seconds as M:SS, with seconds under 60)
--audio-offset -5|Invalid manual audio offset: -5 (Manual audio offset takes a whole number of audio packets, 0 or more)
--audio-offset x1|Invalid manual audio offset: x1 (Manual audio offset takes a whole number of audio packets, 0 or more)
CASES
  # Quiet, the one line is the error line.
  run_cli -y -q --skip-chunks 500 "$SAMPLE" "$out/out.mpg"
  refused 2 "$out/out.mpg"
  [ "$(cat "$out/err.txt")" = "quenby-cli: error: Invalid skip amount: 500 (Skip first: the recording has 34 chunks)" ] ||
    fail "quiet: $(cat "$out/err.txt")"
  ;;

layouts)
  # DirecTV AC-3 from both series: private stream 1 AC-3 that ffmpeg decodes without a word, every
  # source frame from the first picture on, each at its picture's time; raw AC-3 in separate files.
  for series in 1 2; do
    name=ac3_s$series
    "$TYBUILD" --series $series --unit directv --audio ac3 --duration 6 --size 352x240 \
      --video-bitrate 2M --keep-es "$out/$name.ty" >/dev/null
    # The sources, out of the way of the names a conversion gives its outputs.
    mv "$out/$name.m2v" "$out/src_$name.m2v"
    mv "$out/$name.ac3" "$out/src_$name.ac3"
    run_cli -y "$out/$name.ty" "$out/$name.mpg"
    expect_status 0
    ends_done
    has_line "Series $series recording, DirecTV, AC-3 audio"
    decodes_cleanly -i "$out/$name.mpg"
    [ "$("$FFPROBE" -v error -select_streams a -show_entries stream=codec_name,id -of csv=p=0 \
      "$out/$name.mpg")" = "ac3,0x80" ] || fail "$name: no AC-3 in substream 0x80"
    out_v=$(count_frames "$out/$name.mpg" v)
    [ "$out_v" = "$(count_frames "$out/src_$name.m2v" v)" ] || fail "$name: pictures lost"
    "$FFMPEG" -nostdin -v error -y -i "$out/$name.mpg" -map 0:a -c copy -f ac3 "$out/$name.out.ac3"
    src=$(stat -c %s "$out/src_$name.ac3") got=$(stat -c %s "$out/$name.out.ac3")
    dropped=$(((src - got) / 1536))
    [ $((src - got)) -ge 0 ] && [ $(((src - got) % 1536)) -eq 0 ] && [ "$dropped" -le 1 ] &&
      cmp -s <(tail -c "$got" "$out/src_$name.ac3") "$out/$name.out.ac3" ||
      fail "$name: the AC-3 is not the source's from its first picture on"
    # Frame j of the source plays 2880 ticks after frame j-1, from the first picture's decode
    # time (its PTS less one picture).
    video=$("$FFPROBE" -v error -select_streams v -show_entries packet=pts -of csv=p=0 "$out/$name.mpg" |
      sort -n | head -1)
    "$FFPROBE" -v error -select_streams a -show_entries packet=pts -of csv=p=0 "$out/$name.mpg" |
      awk -F, -v v="$video" -v j="$dropped" '{want = v - 3003 + (j + NR - 1) * 2880; d = $1 - want
        if (d < 0) d = -d; if (d > 2880) {print "audio frame " NR " at " $1 ", wanted " want; bad = 1}}
        END {exit bad}' || fail "$name: audio out of step with the pictures"
    run_cli -y -s "$out/$name.ty"
    expect_status 0
    cmp -s "$out/$name.ac3" "$out/$name.out.ac3" || fail "$name: the .ac3 file is not the same AC-3"
  done
  # info: the layout, the pictures' length, the cut and the glitches, as one line of JSON; with
  # AC-3 the audio switches first. The facts of the streams are ffprobe's.
  for audio in mpeg ac3; do
    "$TYBUILD" --series 2 --unit directv --audio "$([ $audio = mpeg ] && echo mp2 || echo ac3)" --cut 4:100 --glitch-chunks 10,11,12 --duration 8 \
      --size 352x240 --video-bitrate 2M "$out/info.ty" >/dev/null
    json=$("$QUENBY_CLI" info -q "$out/info.ty") || fail "info fails"
    probe() {  # probe STREAM FIELD
      "$FFPROBE" -v error -select_streams "$1:0" -show_entries "stream=$2" -of default=nw=1:nk=1 "$out/info.ty"
    }
    codec=$([ $audio = mpeg ] && echo mp2 || echo ac3)
    for want in '"layout":{"series":2,"directv":true,"audio":"'$audio'"}' \
      '"duration_seconds":8.008,"duration":"0:00:08.008"' '"cuts":[{"chunk":9,"jump_seconds":100.000' \
      '"glitches":[{"chunk":10' '{"chunk":11' '{"chunk":12' '"part_headers":1' \
      "\"video\":{\"codec\":\"$(probe v codec_name)\",\"width\":$(probe v width),\"height\":$(probe v height),\"display_aspect_ratio\":\"$(probe v display_aspect_ratio)\",\"frame_rate\":\"$(probe v r_frame_rate)\"" \
      "\"audio\":{\"codec\":\"$codec\"" "\"sample_rate\":$(probe a sample_rate),\"channels\":$(probe a channels)," \
      "\"bit_rate\":$(probe a bit_rate)}"; do
      grep -qF -- "$want" <<<"$json" || fail "info: no $want in $json"
    done
    [ "$(probe a codec_name)" = $codec ] || fail "ffprobe reads no $codec"
  done
  "$QUENBY_CLI" info "$out/info.ty" >"$out/info.txt"
  time=' at [0-9]+:[0-9]{2}:[0-9]{2}\.[0-9]{3}'
  for want in "Layout: Series 2 recording, DirecTV, AC-3 audio" "Duration: 0:00:08.008" \
    "Video: MPEG-2, 352x240, 22:15, 29.97 fps, at most 2000 kbit/s" \
    "Audio: AC-3, 48000 Hz, 2.0, 384 kbit/s" "Timestamps: first 10:00:00.033, last .*"; do
    grep -qx -- "$want" "$out/info.txt" || { cat "$out/info.txt" >&2; fail "info: no line $want"; }
  done
  # Glitched chunks one after another are one glitch.
  # The cut at 4 s: the first picture after it.
  for want in "Cut in chunk 9 at 0:00:04\.004: the timestamps jump by \+100\.000 seconds" \
    "Glitch in chunks 10-12$time: wrong timestamps for a moment"; do
    grep -qxE -- "$want" "$out/info.txt" || { cat "$out/info.txt" >&2; fail "info: no line $want"; }
  done
  [ "$(grep -c '^Glitch' "$out/info.txt")" = 1 ] || fail "info: glitches not one line"
  status=0
  "$QUENBY_CLI" info "$SAMPLE.missing" 2>"$out/err.txt" >/dev/null || status=$?
  expect_status 1
  ;;

captions)
  # Known captions and XDS, with a lasting cut: the cues carry their texts at the output time of
  # the pictures that complete them, in both modes; ffmpeg reads the SubRip file.
  "$TYBUILD" --captions --cut 4:100 --duration 10 --size 352x240 --video-bitrate 2M \
    --audio-bitrate 96k "$out/cap.ty" >/dev/null
  run_cli -y "$out/cap.ty" "$out/cap.mpg"
  expect_status 0
  ends_done
  has_line "Programme: QUENBY CAPTIONS (30 min, TV-PG)"
  has_line "Captions: 8 cues written to $out/cap.srt"
  grep -qxE "Captions: 8 cues" <("$QUENBY_CLI" info "$out/cap.ty") || fail "info sees no captions"
  grep -qF '"captions":{"present":true' <("$QUENBY_CLI" info -q "$out/cap.ty") || fail "info -q sees no captions"
  grep -qxF "Captions: none" <("$QUENBY_CLI" info "$rec/clean.ty") || fail "info sees captions in clean.ty"
  "$TYCUES" --ffprobe "$FFPROBE" --frames 1 "$out/cap.cues" "$out/cap.srt" "$out/cap.mpg" >"$out/tycues.txt" ||
    { cat "$out/tycues.txt" >&2; fail "the cues are wrong"; }
  decodes_cleanly -i "$out/cap.srt" -map 0 -c copy
  [ "$("$FFPROBE" -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
    "$out/cap.srt")" = 8 ] || fail "ffprobe does not read 8 cues"
  run_cli -y -s "$out/cap.ty" "$out/sep.m2v" "$out/sep.mp2"
  expect_status 0
  # The video file of separate files counts its time from its first picture.
  "$TYCUES" --ffprobe "$FFPROBE" --frames 1 --from-first "$out/cap.cues" "$out/sep.srt" "$out/cap.mpg" \
    >"$out/tycues-sep.txt" || { cat "$out/tycues-sep.txt" >&2; fail "separate files' cues are wrong"; }
  # Matroska carries them as its subtitle track, with a chapter at the start and at the cut.
  run_cli -y "$out/cap.ty" "$out/cap.mkv"
  expect_status 0
  ! grep -q "Captions: .* cues written" "$out/err.txt" ||
    fail "Matroska leaves its captions beside it"
  "$FFMPEG" -nostdin -v error -y -i "$out/cap.mkv" -map 0:s -c copy "$out/mkv.srt"
  "$TYCUES" --ffprobe "$FFPROBE" --frames 1 "$out/cap.cues" "$out/mkv.srt" "$out/cap.mkv" \
    >"$out/tycues-mkv.txt" || { cat "$out/tycues-mkv.txt" >&2; fail "Matroska's cues are wrong"; }
  mkvmerge -J "$out/cap.mkv" >"$out/mkv.json"
  for want in '"type": "video"' '"type": "audio"' '"type": "subtitles"' '"track_name": "CC1"' \
    '"num_entries": 2'; do
    grep -qF "$want" "$out/mkv.json" || fail "mkvmerge finds no $want"
  done
  # From a start position on, the captions from there on; none when asked for none.
  run_cli -y --skip-time 0:05 "$out/cap.ty" "$out/late.mpg"
  expect_status 0
  ! grep -q "HELLO FROM QUENBY" "$out/late.srt" && grep -q "THE END" "$out/late.srt" ||
    fail "a late start gives other captions: $(cat "$out/late.srt")"
  run_cli -y --no-captions "$out/cap.ty" "$out/none.mpg"
  expect_status 0
  [ ! -e "$out/none.srt" ] || fail "--no-captions wrote captions"
  # A recording without captions gives no file; an existing one is asked about like an output.
  run_cli -y "$rec/clean.ty" "$out/clean.mpg"
  [ ! -e "$out/clean.srt" ] || fail "captions written for a recording without any"
  cp "$out/cap.srt" "$out/kept.srt"
  run_cli "$out/cap.ty" "$out/kept.mpg"
  expect_status 1
  has_line "quenby-cli: error: $out/kept.srt already exists; not overwritten (use -y to overwrite)"
  [ ! -e "$out/kept.mpg" ] || fail "an output was created although a question was refused"
  ;;

batch)
  # Three recordings and a text file, two at a time: the good ones convert exactly as one at a
  # time, the bad one fails with its reason, and nothing stops the others.
  cp "$rec/glitch.ty" "$out/first.ty"
  echo "no recording here" >"$out/notes.ty"
  run_cli -y "$rec/clean.ty" "$out/single-clean.mpg"
  run_cli -y "$out/first.ty" "$out/single-first.mpg"
  run_cli -y -s "$rec/clean.ty" "$out/single-clean.m2v" "$out/single-clean.mp2"
  run_cli -j 2 -o "$out/batch" "$out/first.ty" "$out/notes.ty" "$rec/clean.ty" "$SAMPLE"
  expect_status 1
  no_done
  cmp "$out/batch/clean.mpg" "$out/single-clean.mpg" || fail "clean.mpg differs from a single run"
  cmp "$out/batch/first.mpg" "$out/single-first.mpg" || fail "first.mpg differs from a single run"
  decodes_cleanly -i "$out/batch/sample.mpg"
  [ ! -e "$out/batch/notes.mpg" ] || fail "notes.mpg was kept"
  for name in first clean sample; do
    grep -qE "^\[[1-4]/4\] .*/$name.ty: Wrote .*/batch/$name.mpg \(" "$out/err.txt" ||
      { cat "$out/err.txt" >&2; fail "no line for $name"; }
  done
  grep -qF -- "/4] $out/notes.ty: failed: Not a TiVo recording: $out/notes.ty. Its first chunks" \
    "$out/err.txt" || { cat "$out/err.txt" >&2; fail "no line for notes.ty"; }
  # A line says what the single run would have noted, and the summary counts such recordings.
  grep -qE "^\[[1-4]/4\] $out/first.ty: Wrote .*; noted: 3 chunks kept without their wrong timestamps$" \
    "$out/err.txt" || { cat "$out/err.txt" >&2; fail "the glitches are not noted"; }
  has_line "Converted 3 of 4 recordings into $out/batch, 1 of them with notes; 1 failed:"
  has_line "  $out/notes.ty: Not a TiVo recording: $out/notes.ty. Its first chunks hold no video and audio records of a recording of a known layout."
  # Again, without -y: every output exists, so each recording fails alone and all are kept.
  before=$(md5sum "$out/batch/clean.mpg")
  run_cli -o "$out/batch" "$rec/clean.ty" "$out/first.ty"
  expect_status 1
  has_line "  $rec/clean.ty: $out/batch/clean.mpg already exists; not overwritten (use -y to overwrite)"
  [ "$(md5sum "$out/batch/clean.mpg")" = "$before" ] || fail "a kept output changed"
  # With -n the batch run again skips what is converted, converts the rest, and succeeds.
  cp "$SAMPLE" "$out/second.ty"
  run_cli -n -o "$out/batch" "$rec/clean.ty" "$out/first.ty" "$out/second.ty"
  expect_status 0
  for name in "$rec/clean.ty" "$out/first.ty"; do
    grep -qxE "\[[1-3]/3\] $name: skipped \(already converted\)" "$out/err.txt" ||
      { cat "$out/err.txt" >&2; fail "no skip for $name"; }
  done
  grep -qE "^\[[1-3]/3\] $out/second.ty: Wrote " "$out/err.txt" || fail "second.ty not converted"
  has_line "Converted 1 of 3 recordings into $out/batch; 2 skipped (already converted)"
  [ "$(md5sum "$out/batch/clean.mpg")" = "$before" ] || fail "a skipped output changed"
  # "No" answered at the terminal is a skip too.
  status=0
  printf 'n\n' | script -qec "'$QUENBY_CLI' -o '$out/batch' '$rec/clean.ty'" /dev/null |
    tr -d '\r' >"$out/err.txt" || status=$?
  expect_status 0
  has_line "Converted 0 of 1 recording into $out/batch; 1 skipped (outputs kept)"
  # Separate files, one at a time; quiet says only what failed.
  run_cli -y -q -s -j 1 -o "$out/sep" "$rec/clean.ty" "$out/notes.ty"
  expect_status 1
  cmp "$out/sep/clean.m2v" "$out/single-clean.m2v" && cmp "$out/sep/clean.mp2" "$out/single-clean.mp2" ||
    fail "separate outputs differ from a single run"
  [ "$(cat "$out/err.txt")" = "quenby-cli: error: $out/notes.ty: Not a TiVo recording: $out/notes.ty. Its first chunks hold no video and audio records of a recording of a known layout." ] ||
    fail "quiet batch: $(cat "$out/err.txt")"
  # Under -n, a recording with one of its outputs missing is not converted, and no skip.
  rm "$out/sep/clean.mp2"
  run_cli -n -s -o "$out/sep" "$rec/clean.ty"
  expect_status 1
  has_line "  $rec/clean.ty: $out/sep/clean.m2v already exists; not overwritten (-n), though $out/sep/clean.mp2 is missing"
  # All good: exit 0 and the summary alone after the lines.
  run_cli -y -o "$out/good" "$rec/clean.ty"
  expect_status 0
  has_line "Converted 1 of 1 recording into $out/good"
  ;;

usage)
  status=0
  "$QUENBY_CLI" --help >"$out/help.txt" || status=$?
  expect_status 0
  grep -q "^Usage: quenby-cli" "$out/help.txt" || fail "help has no usage line"
  [ "$("$QUENBY_CLI" --version)" = "quenby-cli 0.32" ] || fail "version"
  # Each refusal of the line is one error line in plain words, then where to read more.
  usage_refused_each <<'LINES'
|no recording given
in.ty a b|3 paths given: separate video and audio files need --separate
-y -n in.ty out.mpg|--yes and --no exclude each other
--skip-chunks 1 --skip-percent 2 in.ty out.mpg|--skip-chunks and --skip-percent exclude each other: give one place to start
--no-such-option in.ty out.mpg|unknown option --no-such-option
-j 0 -o out in.ty|--jobs takes a whole number of at least 1
-j abc -o out in.ty|--jobs takes a whole number of at least 1
in.ty --skip-time|--skip-time needs minutes and seconds as M:SS
check|check needs a program stream to check (0 given)
excerpt in.ty|excerpt needs a recording and the file to copy its start into (1 given)
LINES
  ;;

derived)
  # Outputs not named are the recording's name in its folder.
  cp "$SAMPLE" "$out/show.ty"
  run_cli -y "$out/show.ty"
  expect_status 0
  decodes_cleanly -i "$out/show.mpg"
  run_cli -y -s "$out/show.ty"
  expect_status 0
  decodes_cleanly -f mpegvideo -i "$out/show.m2v"
  decodes_cleanly -f mp3 -i "$out/show.mp2"
  run_cli -y -s "$out/show.ty" "$out/own.m2v"
  expect_status 0
  [ -s "$out/own.m2v" ] || fail "the video file named is empty"
  ;;

wrapped)
  # A recording wrapped as .ty+ and as a .tmf of three parts converts byte for byte as the plain
  # one does, in both modes and from every kind of start, and says what its description names.
  args=(--duration 10 --size 352x240 --video-bitrate 2M --captions --cut 4:100)
  "$TYBUILD" "${args[@]}" "$out/plain.ty" >/dev/null
  "$TYBUILD" "${args[@]}" --wrap typlus "$out/plus.ty+" >/dev/null
  "$TYBUILD" "${args[@]}" --wrap tmf --parts 3 "$out/parts.tmf" >/dev/null
  for options in "" "-s" "--skip-time 0:05" "--skip-percent 30" "--skip-chunks 7" "--container mkv"; do
    for name in plain plus.ty+ parts.tmf; do
      rm -rf "$out/$name.d" && mkdir "$out/$name.d"
      file=$out/$name
      [ "$name" = plain ] && file=$out/plain.ty
      outputs=("$out/$name.d/out.mpg")
      [ "$options" != -s ] || outputs=("$out/$name.d/out.m2v" "$out/$name.d/out.mp2")
      [ "$options" != "--container mkv" ] || outputs=("$out/$name.d/out.mkv")
      # shellcheck disable=SC2086
      run_cli -y $options "$file" "${outputs[@]}"
      expect_status 0
      ends_done
    done
    for name in plus.ty+ parts.tmf; do
      if [ "$options" = "--container mkv" ]; then
        # Matroska tags the wrapped one with its description: its packets are the same.
        for d in plain "$name"; do
          "$FFMPEG" -nostdin -v error -y -i "$out/$d.d/out.mkv" -map 0 -c copy -f framecrc "$out/$d.crc"
        done
        cmp "$out/plain.crc" "$out/$name.crc" || fail "$name [$options] holds other packets"
      else
        diff -r "$out/plain.d" "$out/$name.d" >/dev/null ||
          fail "$name [$options] converts otherwise than the plain recording"
      fi
    done
  done
  decodes_cleanly -i "$out/parts.tmf.d/out.mkv"
  run_cli -y "$out/parts.tmf" "$out/tmf.mpg"
  has_line "Programme: Test Card - The Pattern Returns (TEST, 2005-03-14)"
  decodes_cleanly -i "$out/tmf.mpg"
  # A batch line gives what the single run notes of an archive cut short, in short.
  head -c -200000 "$out/parts.tmf" >"$out/cut.tmf"
  run_cli -y -o "$out/cutbatch" "$out/cut.tmf"
  expect_status 0
  grep -qE "^\[1/1\] $out/cut.tmf: Wrote .*; noted: The archive is cut short at byte .*; 1 cut$" \
    "$out/err.txt" || { cat "$out/err.txt" >&2; fail "the batch line hides the archive's damage"; }
  has_line "Converted 1 of 1 recording into $out/cutbatch, 1 of them with notes"
  "$QUENBY_CLI" info "$out/parts.tmf" >"$out/info.txt"
  grep -qxF "Programme: Test Card - The Pattern Returns (TEST, 2005-03-14, 30 min, TV-PG)" \
    "$out/info.txt" || { cat "$out/info.txt" >&2; fail "info gives no programme"; }
  grep -qF '"programme":{"name":"Test Card","episode":"The Pattern Returns","channel":"TEST","date":"2005-03-14"' \
    <<<"$("$QUENBY_CLI" info -q "$out/plus.ty+")" || fail "info -q gives no programme"
  # The excerpt of a .tmf is a plain recording: the first chunks of the plain one.
  run_cli excerpt -y "$out/parts.tmf" "$out/excerpt.ty"
  expect_status 0
  cmp "$out/excerpt.ty" <(head -c "$(stat -c %s "$out/excerpt.ty")" "$out/plain.ty") ||
    fail "the excerpt of a .tmf is not the plain recording's"
  # An archive that holds no recording is refused; a description cut short still converts.
  mkdir -p "$out/bare" && echo "<showing/>" >"$out/bare/showing.xml"
  tar --format=ustar -cf "$out/empty.tmf" -C "$out/bare" showing.xml
  run_cli -y "$out/empty.tmf" "$out/empty.mpg"
  refused 1 "$out/empty.mpg"
  grep -q "no partNN.ty member" "$out/err.txt" || { cat "$out/err.txt" >&2; fail "no reason for the empty archive"; }
  head -c -600 "$out/plus.ty+" >"$out/cut.ty+"
  run_cli -y "$out/cut.ty+" "$out/cut.mpg"
  expect_status 0
  ends_done
  ;;

names)
  # --name names outputs from the programme's facts, in a batch too; a missing fact falls back to
  # the recording's name with a word why; a second recording of one name is numbered.
  args=(--duration 4 --size 352x240 --video-bitrate 1M)
  "$TYBUILD" "${args[@]}" --wrap tmf "$out/a.tmf" >/dev/null
  cat >"$out/other.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<TvBusMarshalledStruct:TvBusEnvelope xmlns:TvBusMarshalledStruct="http://tivo.com/developer/xml/idl/TvBusMarshalledStruct">
  <showing><program><title>Who? What/Where</title></program>
    <time>2006-01-02T03:04:05Z</time><station><callsign>KQED</callsign></station></showing>
</TvBusMarshalledStruct:TvBusEnvelope>
XML
  "$TYBUILD" "${args[@]}" --wrap typlus --showing "$out/other.xml" "$out/b.ty+" >/dev/null
  cp "$out/a.tmf" "$out/c.tmf"
  run_cli -y --name "{title} - {episode} ({date})" "$out/a.tmf"
  expect_status 0
  [ -s "$out/Test Card - The Pattern Returns (2005-03-14).mpg" ] || { ls "$out" >&2; fail "no output named from the facts"; }
  run_cli -y --name "{title} - {episode}" "$out/b.ty+"
  expect_status 0
  has_line "$out/b.ty+: its description gives no episode: the output takes the date-based name Who_ What_Where - 2006-01-02"
  [ -s "$out/Who_ What_Where - 2006-01-02.mpg" ] || { ls "$out" >&2; fail "no date-based name"; }
  # A library's preset: the show's folder, and the date-based name where no season is told.
  run_cli -y --name plex "$out/a.tmf"
  expect_status 0
  [ -s "$out/Test Card/Test Card - 2004-11-02 - The Pattern Returns.mpg" ] ||
    { find "$out" -name '*.mpg' >&2; fail "no preset name"; }
  # With no date either, the recording's own name.
  printf '<showing><program><episodeTitle>E</episodeTitle></program></showing>' >"$out/bare.xml"
  "$TYBUILD" "${args[@]}" --wrap typlus --showing "$out/bare.xml" "$out/d.ty+" >/dev/null
  run_cli -y --name "{title} - {episode}" "$out/d.ty+"
  has_line "$out/d.ty+: its description gives no title: the output takes its own name"
  [ -s "$out/d.mpg" ] || fail "no output named after the recording"
  run_cli -y --name "{channel} {title}" --container mkv "$out/b.ty+"
  [ -s "$out/KQED Who_ What_Where.mkv" ] || { ls "$out" >&2; fail "unsafe characters are kept"; }
  mkdir -p "$out/batch"
  run_cli -y -o "$out/batch" --name "{title}" "$out/a.tmf" "$out/b.ty+" "$out/c.tmf"
  expect_status 0
  [ -s "$out/batch/Test Card.mpg" ] && [ -s "$out/batch/Who_ What_Where.mpg" ] || { ls "$out/batch" >&2; fail "batch names"; }
  grep -qE "^\[[1-3]/3\] $out/c.tmf: Wrote $out/batch/Test Card \(2\)\.mpg " "$out/err.txt" ||
    { cat "$out/err.txt" >&2; fail "the second recording of one name is not numbered"; }
  cmp "$out/batch/Test Card.mpg" "$out/batch/Test Card (2).mpg" || fail "the copies convert otherwise"
  run_cli -y --name "{nope}" "$out/a.tmf"
  expect_status 2
  has_line "quenby-cli: error: --name knows {title}, {episode}, {channel}, {date}, {recording}, {show}, {season}, {episode_number}, {air_date} and {year}, or plex, kodi and jellyfin, not {nope}"
  # Folders from a template, in a batch: each made safe, none of them ".."; both convert.
  run_cli -y -o "$out/shelf" --name "{show}/../{year}/{title}" "$out/a.tmf" "$out/b.ty+"
  expect_status 0
  [ -s "$out/shelf/Test Card/2004/Test Card.mpg" ] || { find "$out/shelf" >&2; fail "no folders"; }
  [ -z "$(find "$out" -maxdepth 1 -name 2004)" ] || fail "a template reached above its folder"
  ;;

pipes)
  # "-" reads the recording from standard input and writes the program stream to standard output,
  # byte for byte as files do; what needs to seek is refused in one line; no captions go beside.
  "$TYBUILD" --duration 10 --size 352x240 --video-bitrate 2M --captions --cut 4:100 "$out/cap.ty" >/dev/null
  run_cli -y "$out/cap.ty" "$out/file.mpg"
  expect_status 0
  status=0
  "$QUENBY_CLI" -y - "$out/in.mpg" <"$out/cap.ty" 2>"$out/err.txt" || status=$?
  expect_status 0
  cmp "$out/in.mpg" "$out/file.mpg" || fail "standard input converts otherwise than the file"
  cmp "$out/in.srt" "$out/file.srt" || fail "standard input gives other captions"
  status=0
  cat "$out/cap.ty" | "$QUENBY_CLI" -y - - >"$out/out.mpg" 2>"$out/err.txt" || status=$?
  expect_status 0
  cmp "$out/out.mpg" "$out/file.mpg" || fail "standard output holds otherwise than the file"
  # The captions go inside the video, with no file beside standard output to hold them.
  has_line "Captions: inside the video"
  ! grep -q "Captions: not written" "$out/err.txt" || fail "captions inside are told as not written"
  has_line "Wrote standard output, 0:00:10 of pictures"
  status=0
  "$QUENBY_CLI" -y --captions beside "$out/cap.ty" - >/dev/null 2>"$out/err.txt" || status=$?
  expect_status 0
  has_line "Captions: not written: the output goes to standard output, with no file beside it for them"
  [ ! -e "$out/-" ] && [ ! -e "$out/-.srt" ] && [ ! -e ./- ] || fail "a file named - was written"
  status=0
  "$QUENBY_CLI" -y --container ts "$out/cap.ty" - >"$out/out.ts" 2>"$out/err.txt" || status=$?
  expect_status 0
  decodes_cleanly -i "$out/out.ts"
  for refused in "--skip-chunks 3" "--skip-percent 10" "--skip-time 0:05"; do
    status=0
    # shellcheck disable=SC2086
    cat "$out/cap.ty" | "$QUENBY_CLI" -y $refused - "$out/no.mpg" 2>"$out/err.txt" || status=$?
    expect_status 2
    grep -q "(Skip first needs a recording it can seek in: a pipe is read once, in order)$" "$out/err.txt" ||
      { cat "$out/err.txt" >&2; fail "no refusal of $refused on a pipe"; }
    [ ! -e "$out/no.mpg" ] || fail "a refused conversion created its output"
  done
  run_cli -y -
  expect_status 2
  has_line "quenby-cli: error: standard input (-) gives no name to the outputs: name them (- writes standard output)"
  run_cli -y --container mkv "$out/cap.ty" -
  expect_status 2
  ;;

full_device)
  # The opening headers cannot be written: the conversion does not start.
  run_cli -y "$rec/clean.ty" /dev/full
  expect_status 1
  has_line "quenby-cli: error: Error writing video file: /dev/full (No space left on device)"
  no_done
  # Separate files: the first write to the full one fails.
  run_cli -y -s "$rec/clean.ty" /dev/full "$out/audio.mp2"
  expect_status 1
  has_line "quenby-cli: error: Error writing video file: /dev/full (No space left on device)"
  no_done
  run_cli -y -s "$rec/clean.ty" "$out/video.m2v" /dev/full
  expect_status 1
  has_line "quenby-cli: error: Error writing audio file: /dev/full (No space left on device)"
  no_done
  [ -c /dev/full ] || fail "/dev/full is no longer the device"
  # A device that fills up part-way (a file size limit of 1 MiB): what was written stays.
  status=0
  (
    trap '' XFSZ
    ulimit -f 1024
    exec "$QUENBY_CLI" -y "$rec/clean.ty" "$out/out.mpg"
  ) 2>"$out/err.txt" </dev/null || status=$?
  expect_status 1
  grep -q "^quenby-cli: error: Error writing video file: $out/out.mpg (File too large)$" "$out/err.txt" ||
    { cat "$out/err.txt" >&2; fail "no reason for the full file"; }
  grep -q "^Kept what was written before the failure in $out/out.mpg$" "$out/err.txt" ||
    { cat "$out/err.txt" >&2; fail "no word of what was kept"; }
  no_done
  in_range "output size" "$(stat -c %s "$out/out.mpg")" 100000 $((1 << 20))
  pictures=$(count_frames "$out/out.mpg" v)
  echo "$pictures pictures before the device filled up"
  in_range "pictures" "$pictures" 1 1000
  ;;

unreadable)
  # This process's memory opens like a file, but its first byte cannot be read: an
  # error, named with its reason, and nothing is created.
  run_cli -y /proc/self/mem "$out/out.mpg"
  refused 1 "$out/out.mpg"
  grep -q "^quenby-cli: error: Error reading input file: /proc/self/mem (.*)$" "$out/err.txt" ||
    { cat "$out/err.txt" >&2; fail "no reason for the failed read"; }
  run_cli -y -s /proc/self/mem "$out/video.m2v" "$out/audio.mp2"
  refused 1 "$out/video.m2v" "$out/audio.mp2"
  run_cli excerpt /proc/self/mem "$out/part.ty"
  expect_status 1
  has_line "quenby-cli: error: Error reading input file: /proc/self/mem (Input/output error)"
  status=0
  "$QUENBY_CLI" check /proc/self/mem >"$out/report.txt" 2>"$out/err.txt" || status=$?
  expect_status 1
  has_line "quenby-cli: error: Error reading input file: /proc/self/mem (Input/output error)"
  ! grep -qxF "Done." "$out/report.txt" || fail "the check reports Done."
  # A folder is no recording; the lines say why, once.
  mkdir "$out/folder.ty"
  run_cli -y "$out/folder.ty" "$out/folder.mpg"
  refused 1 "$out/folder.mpg"
  [ "$(cat "$out/err.txt")" = "$(printf 'Failed to open input file:\n%s\nIs a directory' "$out/folder.ty")" ] ||
    { cat "$out/err.txt" >&2; fail "the folder's lines"; }
  ;;

truncated)
  # Recordings cut inside chunk 20's record table and inside its payloads: everything
  # before the cut converts, but the picture it cuts off, which is left out.
  whole=$(head_frames "$rec/clean.ty" 20) next=$(head_frames "$rec/clean.ty" 21)
  for cut in $((20 * chunk + 40)) $((20 * chunk + 70000)); do
    head -c "$cut" "$rec/clean.ty" >"$out/cut.ty"
    run_cli -y "$out/cut.ty" "$out/out.mpg"
    expect_status 0
    ends_done
    has_line "The recording ends inside a picture: that picture is left out"
    checks_clean "$out/out.mpg"
    decodes_cleanly -i "$out/out.mpg"
    out_v=$(count_frames "$out/out.mpg" v)
    # ffmpeg also counts the picture that the end of the 20 chunks cuts off; how many pictures
    # chunk 20 holds depends on their sizes.
    echo "cut at $cut: $out_v pictures, ffmpeg reads $whole from the whole chunks before it, $next with chunk 20"
    in_range "pictures (cut at $cut)" "$out_v" $((whole - 1)) $((next - 1))
  done
  # Cut inside the first data chunk's record table: nothing tells a recording.
  head -c $((chunk + 40)) "$rec/clean.ty" >"$out/cut.ty"
  rm -f "$out/out.mpg"
  run_cli -y "$out/cut.ty" "$out/out.mpg"
  refused 1 "$out/out.mpg"
  has_line "Not a TiVo recording: $out/cut.ty"
  ;;

zeros)
  # Dead chunks only, or nothing at all, or a program stream: no recording, nothing created.
  head -c $((20 * chunk + 1000)) /dev/zero >"$out/zeros.ty"
  : >"$out/empty.ty"
  for f in zeros.ty empty.ty; do
    run_cli -y "$out/$f" "$out/out.mpg"
    refused 1 "$out/out.mpg"
    has_line "Not a TiVo recording: $out/$f"
    run_cli -y -s "$out/$f" "$out/video.m2v" "$out/audio.mp2"
    refused 1 "$out/video.m2v" "$out/audio.mp2"
  done
  has_line "The file is empty."
  run_cli -y "$SAMPLE" "$out/sample.mpg"
  run_cli -y "$out/sample.mpg" "$out/out.mpg"
  refused 1 "$out/out.mpg"
  has_line "Its first chunks hold no video and audio records of a recording of a known layout."
  ;;

random)
  # Seeded noise is no recording, with and without the timeline's repair.
  for seed in 1 2 3; do
    "$TYCRAFT" random --chunks 24 --seed "$seed" >"$out/random.ty"
    for screening in "" --dont-skip; do
      run_cli -y $screening "$out/random.ty" "$out/out.mpg"
      refused 1 "$out/out.mpg"
      has_line "Not a TiVo recording: $out/random.ty"
    done
  done
  ;;

crafted)
  # Crafted chunks in place of chunks 3 and 12 of a clean recording: the conversion walks
  # past them and converts the rest.
  chunks=$(($(stat -c %s "$rec/clean.ty") / chunk))
  expected=$(head_frames "$rec/clean.ty" $((chunks - 2)))
  for kind in full-table over-table max-size random; do
    cp "$rec/clean.ty" "$out/crafted.ty"
    for at in 3 12; do
      "$TYCRAFT" "$kind" --seed "$at" |
        dd of="$out/crafted.ty" bs=$chunk seek=$at conv=notrunc status=none
    done
    run_cli -y "$out/crafted.ty" "$out/out.mpg"
    expect_status 0
    ends_done
    checks_clean "$out/out.mpg"
    out_v=$(count_frames "$out/out.mpg" v)
    run_cli -y -s "$out/crafted.ty" "$out/video.m2v" "$out/audio.mp2"
    expect_status 0
    ends_done
    sep_v=$(count_frames "$out/video.m2v" v -f mpegvideo)
    echo "$kind: $out_v pictures in one file, $sep_v in separate files; $expected without the crafted chunks"
    # Two chunks hold about half a second of pictures.
    in_range "pictures ($kind)" "$out_v" $((expected - 30)) "$expected"
    in_range "separate pictures ($kind)" "$sep_v" $((expected - 30)) "$expected"
  done
  ;;

part_headers)
  # Recorders write a part header chunk every 4096 chunks. The clean recording, dead chunks,
  # then a recording whose timestamps follow on and whose own part header is chunk 4096.
  "$TYBUILD" --duration 4 --first-pts 36010 "$out/next.ty" >/dev/null
  cp "$rec/clean.ty" "$out/long.ty"
  truncate -s $((4096 * chunk)) "$out/long.ty"
  cat "$out/next.ty" >>"$out/long.ty"
  [ "$(tail -c +$((4096 * chunk + 1)) "$out/long.ty" | head -c 4 | od -An -tx1 | tr -d ' \n')" = f5467abd ] ||
    fail "chunk 4096 is no part header"
  run_cli -y "$out/long.ty" "$out/out.mpg"
  rm -f "$out/long.ty"
  expect_status 0
  ends_done
  checks_clean "$out/out.mpg"
  decodes_cleanly -i "$out/out.mpg"
  # All of both recordings.
  first_v=$(count_frames "$rec/clean.ty" v)
  second_v=$(count_frames "$out/next.ty" v)
  out_v=$(count_frames "$out/out.mpg" v)
  echo "$out_v pictures; ffmpeg reads $first_v before the second part header and $second_v after it"
  in_range "pictures" "$out_v" $((first_v + second_v)) $((first_v + second_v))
  ;;

beyond_4gib)
  # A sparse recording of 5121 MiB: the clean recording at its start, dead chunks, and at
  # chunk 36866 (byte 4832100352, past 4 GiB) a recording of smaller pictures whose
  # timestamps follow on. Each start must land in the late recording: the output is the
  # one that the late recording converted alone from the same chunk begins with.
  late=36866
  "$TYBUILD" --duration 10 --size 352x240 --video-bitrate 2M --first-pts 36010 --keep-es \
    "$out/late.ty" >/dev/null
  big=$out/big.ty
  cp "$rec/clean.ty" "$big"
  dd if="$out/late.ty" of="$big" bs=$chunk seek=$late conv=notrunc status=none
  truncate -s $((5121 << 20)) "$big"
  trap 'rm -f "$big"' EXIT
  same_as_late() {  # same_as_late OUTPUT CHUNK
    run_cli -y --skip-chunks "$2" "$out/late.ty" "$out/alone.mpg"
    expect_status 0
    local size
    size=$(stat -c %s "$out/alone.mpg")
    in_range "output of the late recording alone" "$size" 100000 $((1 << 30))
    cmp -n $((size - 4)) "$out/alone.mpg" "$1" >/dev/null ||
      fail "$1 does not begin as the late recording converted from its chunk $2"
  }
  judge_late() {  # judge_late OUTPUT CHUNK
    ends_done
    checks_clean "$1"
    first_picture "$1" "$out/late.m2v"
    [ -n "$index" ] || fail "the first picture of $1 is not one of the late recording's"
    echo "$1: first picture is picture $index of the late recording, from its chunk $2"
    same_as_late "$1" "$2"
  }
  run_cli -y --skip-chunks $((late + 4)) "$big" "$out/chunks.mpg"
  expect_status 0
  judge_late "$out/chunks.mpg" 4
  # 90 percent of 5121 MiB is chunk 36871.2.
  run_cli -y --skip-percent 90 "$big" "$out/percent.mpg"
  expect_status 0
  judge_late "$out/percent.mpg" 5
  # 13 seconds after the first audio time (36000 s) lie 3 seconds into the late recording.
  run_cli -y --skip-time 0:13 "$big" "$out/time.mpg"
  expect_status 0
  has_line "Skipping 13 seconds which is:"
  found=$(sed -n 's/^\([0-9]*\) chunks$/\1/p' "$out/err.txt")
  in_range "chunk found" "${found:-0}" "$late" $((late + 40))
  cp "$out/err.txt" "$out/time.txt"
  judge_late "$out/time.mpg" $((found - late))
  in_range "first picture after 13 seconds" "$index" $((3 * 30000 / 1001 - 1)) $((4 * 30000 / 1001))
  rm -f "$big"
  ;;

unfinished)
  # Outputs take their names only when their conversions end: a batch killed or interrupted
  # leaves nothing under an output's name, so that -n finishes it later; two batches into one
  # folder never write one file between them.
  run_cli -y "$rec/clean.ty" "$out/single.mpg"
  expect_status 0
  names=(a b c d) inputs=("$out/a.ty" "$out/b.ty" "$out/c.ty" "$out/d.ty")
  grow() {  # each recording followed by a long sparse tail, so that it converts for a while
    for n in "${names[@]}"; do cp "$rec/clean.ty" "$out/$n.ty" && truncate -s 64G "$out/$n.ty"; done
  }
  started() {
    for _ in $(seq 200); do
      [ "$(ls "$out"/batch/*.part 2>/dev/null | wc -l)" -ge "$1" ] && return 0
      sleep 0.05
    done
    fail "the batch did not start $1 conversions"
  }
  for signal in KILL INT; do
    grow
    rm -rf "$out/batch"
    "$QUENBY_CLI" -j 4 -o "$out/batch" "${inputs[@]}" 2>"$out/err.txt" </dev/null &
    pid=$!
    started 4
    sleep 0.3
    kill -"$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    for n in "${names[@]}"; do
      [ ! -e "$out/batch/$n.mpg" ] || fail "$n.mpg stands under its name after SIG$signal"
      cp "$rec/clean.ty" "$out/$n.ty"
    done
    if [ "$signal" = INT ]; then
      expect_status 130
      for n in "${names[@]}"; do
        grep -qF "$out/$n.ty: failed: aborted; removed the unfinished output $out/batch/$n.mpg" "$out/err.txt" ||
          { cat "$out/err.txt" >&2; fail "no line says that $n.mpg was removed"; }
      done
      [ -z "$(ls "$out"/batch/*.part 2>/dev/null)" ] || fail "an interrupted batch left partial files"
    fi
    run_cli -n -j 4 -o "$out/batch" "${inputs[@]}"
    expect_status 0
    has_line "Converted 4 of 4 recordings into $out/batch"
    for n in "${names[@]}"; do
      cmp "$out/batch/$n.mpg" "$out/single.mpg" || fail "$n.mpg differs from a single run after SIG$signal"
    done
  done
  # Two batches at once into one folder, without -y: each file is one run's output whole.
  rm -rf "$out/batch"
  many=()
  for i in $(seq 8); do
    # A tail of zero chunks converts to nothing, slowly enough for the two runs to meet.
    cp "$rec/clean.ty" "$out/r$i.ty" && truncate -s 300M "$out/r$i.ty" && many+=("$out/r$i.ty")
  done
  run_cli -y "$out/r1.ty" "$out/single.mpg"
  expect_status 0
  "$QUENBY_CLI" -j 4 -o "$out/batch" "${many[@]}" 2>"$out/err1.txt" </dev/null &
  first=$!
  "$QUENBY_CLI" -j 4 -o "$out/batch" "${many[@]}" 2>"$out/err2.txt" </dev/null || true
  wait "$first" || true
  for i in $(seq 8); do
    cmp "$out/batch/r$i.mpg" "$out/single.mpg" || fail "r$i.mpg is no single run's output"
  done
  cat "$out/err1.txt" "$out/err2.txt"
  [ -z "$(ls "$out"/batch/*.part 2>/dev/null)" ] || fail "two batches left partial files"
  # Captions that cannot be written leave the whole video under its name, and no captions file.
  "$TYBUILD" --duration 10 --captions "$out/cc.ty" >/dev/null
  mkdir -p "$out/cc.srt"
  run_cli -y "$out/cc.ty" "$out/cc.mpg"
  expect_status 1
  no_done
  has_line "The video is complete and kept in $out/cc.mpg; its captions were not written"
  grep -qF "Error writing captions file: $out/cc.srt (Is a directory)" "$out/err.txt" ||
    { cat "$out/err.txt" >&2; fail "no reason for the captions"; }
  decodes_cleanly -i "$out/cc.mpg"
  [ -d "$out/cc.srt" ] && [ -z "$(ls "$out"/*.part 2>/dev/null)" ] || fail "a captions file was left"
  ;;

control_text)
  # Control bytes in a showing's description never reach the terminal, the JSON of info stays
  # JSON, and the names made of them hold none; UTF-8 titles are kept as they are.
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<showing><program><title>%b</title><episodeTitle>%b</episodeTitle></program><time>2006-01-02T03:04:05Z</time><station><callsign>%b</callsign></station></showing>\n' \
    'Evil\033]0;owned\007\033[2J\rDone.' 'Caf\303\251 \302\23331m \377' 'K\177QED' >"$out/evil.xml"
  "$TYBUILD" --duration 3 --size 352x240 --video-bitrate 1M --wrap tmf --showing "$out/evil.xml" \
    "$out/evil.tmf" >/dev/null
  # Nothing but printable UTF-8 and line ends: printable FILE
  printable() {
    python3 -c '
import sys, unicodedata
text = open(sys.argv[1], "rb").read().decode("utf-8")
bad = [c for c in text if c != "\n" and unicodedata.category(c) == "Cc"]
sys.exit("control characters: %r" % bad if bad else 0)' "$1" || fail "$1 holds more than printable text"
  }
  programme="Programme: Evil?]0;owned??[2J?Done. - Café ?31m ? (K?QED, 2006-01-02)"
  run_cli -y --name "{title} - {episode}" "$out/evil.tmf"
  expect_status 0
  ends_done
  printable "$out/err.txt"
  has_line "$programme"
  named="$out/Evil_]0;owned__[2J_Done. - Café _31m _.mpg"
  [ -s "$named" ] || { ls "$out" >&2; fail "no output named from the facts"; }
  has_line "Wrote $named ($(size_text "$named")), 0:00:03 of pictures"
  # In a batch, and in info's lines and JSON.
  run_cli -y -o "$out/batch" --name "{title}" "$out/evil.tmf"
  expect_status 0
  printable "$out/err.txt"
  "$QUENBY_CLI" info "$out/evil.tmf" >"$out/info.txt"
  printable "$out/info.txt"
  grep -qxF "$programme" "$out/info.txt" || { cat "$out/info.txt" >&2; fail "info gives no programme"; }
  "$QUENBY_CLI" info -q "$out/evil.tmf" >"$out/info.json"
  printable "$out/info.json"
  python3 -c 'import json,sys; json.load(sys.stdin)' <"$out/info.json" || fail "info -q gives no JSON"
  python3 -c '
import json, sys
p = json.load(sys.stdin)["programme"]
sys.exit(0 if (p["name"], p["episode"]) == ("Evil?]0;owned??[2J?Done.", "Café ?31m ?") else p)' \
    <"$out/info.json" || fail "info -q gives other facts"
  ;;

long_names)
  # A title far longer than a file name takes names outputs cut to fit (the extension kept, the
  # cut between characters), alone, in separate files with captions, and in a batch of two.
  for first in A B; do
    python3 -c '
import sys
title = sys.argv[1] + "\u00e9" * 4999 + "!" * 2
open(sys.argv[2], "w", encoding="utf-8").write(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<showing><program><title>" + title +
    "</title></program></showing>\n")' "$first" "$out/$first.xml"
    "$TYBUILD" --duration 9 --size 352x240 --video-bitrate 1M --captions --wrap tmf \
      --showing "$out/$first.xml" "$out/$first.tmf" >/dev/null
  done
  [ "$(stat -c %s "$out/A.xml")" -gt 10000 ] || fail "the title is short"
  # Every name in DIR fits NAME.XXXXXX.part in 255 bytes and is UTF-8: fitting DIR COUNT
  fitting() {
    python3 -c '
import os, sys
names = os.listdir(os.fsencode(sys.argv[1]))
for name in names:
    name.decode("utf-8")
    if len(name) + 12 > 255: sys.exit("%d bytes: %r" % (len(name), name))
sys.exit(0 if len(names) == int(sys.argv[2]) else "%d names" % len(names))' "$1" "$2" ||
      { ls "$1" >&2; fail "names in $1"; }
  }
  mkdir "$out/one" "$out/separate"
  run_cli -y -o "$out/one" --name "{title}" "$out/A.tmf"
  expect_status 0
  fitting "$out/one" 2
  compgen -G "$out/one/Aé*é.mpg" >/dev/null || { ls "$out/one" >&2; fail "no .mpg named from the title"; }
  compgen -G "$out/one/Aé*é.srt" >/dev/null || { ls "$out/one" >&2; fail "no captions beside"; }
  decodes_cleanly -i "$out/one/"*.mpg
  run_cli -y -s -o "$out/separate" --name "{title}" "$out/A.tmf"
  expect_status 0
  fitting "$out/separate" 3
  stems=$(for file in "$out/separate"/*; do echo "${file%.*}"; done | sort -u | wc -l)
  [ "$stems" -eq 1 ] || { ls "$out/separate" >&2; fail "the video, audio and captions differ in name"; }
  # A batch of two: both convert.
  run_cli -y -o "$out/batch" --name "{title}" "$out/A.tmf" "$out/B.tmf"
  expect_status 0
  has_line "Converted 2 of 2 recordings into $out/batch"
  fitting "$out/batch" 4
  compgen -G "$out/batch/Bé*é.mpg" >/dev/null || { ls "$out/batch" >&2; fail "B did not convert"; }
  # Beside the recording, without a folder.
  run_cli -y --name "{title}" "$out/B.tmf"
  expect_status 0
  ends_done
  ;;

words)
  # The command line's refusals name what is wrong and what to do, in one line, exit 2, and
  # create nothing; a failure is said once.
  cp "$SAMPLE" "$out/show.ty"
  usage_line() {  # usage_line LINE: the error, then where to read more, and nothing else
    [ "$(cat "$out/err.txt")" = "quenby-cli: error: $1"$'\n'"Try 'quenby-cli --help' for more information." ] ||
      { cat "$out/err.txt" >&2; fail "not the line '$1'"; }
  }
  run_cli -y --container mkv "$out/show.ty" "$out/x.mpg"
  refused 2 "$out/x.mpg"
  usage_line "--container mkv writes Matroska, but $out/x.mpg is named for a program stream: name it $out/x.mkv, or leave out --container"
  run_cli -y -s "$out/show.ty" "$out/v.ts"
  refused 2 "$out/v.ts" "$out/v.mp2" "$out/show.mp2"
  usage_line "--separate writes the video as an elementary stream, but $out/v.ts is named for a transport stream: name it $out/v.m2v"
  run_cli -y --skip-chunks "$out/show.ty" "$out/x.mpg"
  refused 2 "$out/x.mpg"
  usage_line "--skip-chunks needs a whole number of chunks before $out/show.ty: its value is missing"
  # A time past the end gives the recording's length, which is itself a time it takes.
  run_cli -y --skip-time 50:00 "$out/show.ty" "$out/x.mpg"
  refused 2 "$out/x.mpg"
  has_line "That time is not in the recording, which lasts 0:18."
  run_cli -y -q --skip-time 0:18 "$out/show.ty" "$out/x.mpg"
  expect_status 0
  # An output that is the input is a refused value; the recording stays as it was.
  run_cli -y "$out/show.ty" "$out/show.ty"
  expect_status 2
  has_line "Output file is the input file:"
  cmp "$out/show.ty" "$SAMPLE" || fail "the recording was touched"
  # -s with the video named: the audio beside it, after it, .ac3 for AC-3; never the recording's.
  mkdir -p "$out/sep"
  run_cli -y -s "$out/show.ty" "$out/sep/V.m2v"
  expect_status 0
  has_line "Wrote $out/sep/V.m2v ($(size_text "$out/sep/V.m2v")) and $out/sep/V.mp2 ($(size_text "$out/sep/V.mp2")), 0:00:20 of pictures"
  [ ! -e "$out/show.mp2" ] || fail "the audio is named after the recording"
  "$TYBUILD" --series 2 --unit directv --audio ac3 --duration 3 --size 352x240 --video-bitrate 1M \
    "$out/ac3.ty" >/dev/null
  run_cli -y -s "$out/ac3.ty" "$out/sep/A.m2v"
  expect_status 0
  [ -s "$out/sep/A.ac3" ] && [ ! -e "$out/sep/A.mp2" ] && [ ! -e "$out/ac3.ac3" ] ||
    { ls "$out" "$out/sep" >&2; fail "the AC-3 audio is not A.ac3 beside A.m2v"; }
  decodes_cleanly -f ac3 -i "$out/sep/A.ac3"
  # check: a file it cannot open is one line on stderr; Matroska and transport streams are named.
  status=0
  "$QUENBY_CLI" check "$out/missing.mpg" >"$out/report.txt" 2>"$out/err.txt" || status=$?
  expect_status 1
  [ ! -s "$out/report.txt" ] || fail "check reports: $(cat "$out/report.txt")"
  [ "$(cat "$out/err.txt")" = "quenby-cli: error: Failed to open input file: $out/missing.mpg (No such file or directory)" ] ||
    { cat "$out/err.txt" >&2; fail "check's error is not one line"; }
  for kind in mkv:"a Matroska file" ts:"an MPEG transport stream"; do
    ext=${kind%%:*}
    run_cli -y -q --container "$ext" "$out/show.ty" "$out/show.$ext"
    expect_status 0
    status=0
    "$QUENBY_CLI" check "$out/show.$ext" >"$out/report.txt" 2>"$out/err.txt" || status=$?
    expect_status 1
    [ "$(cat "$out/err.txt")" = "quenby-cli: error: Not a program stream: $out/show.$ext. It is ${kind#*:}; the check walks program streams only." ] ||
      { cat "$out/err.txt" >&2; fail "check does not name the $ext file"; }
    [ ! -s "$out/report.txt" ] || fail "check reports Done. on $ext: $(cat "$out/report.txt")"
  done
  # Standard output a terminal: refused, as compressors do; nothing is written there.
  status=0
  script -qec "'$QUENBY_CLI' -y '$out/show.ty' -" /dev/null </dev/null | tr -d '\r' >"$out/err.txt" || status=$?
  expect_status 2
  usage_line "the conversion is not written to a terminal: redirect standard output to a file or a pipe, or name the output file"
  ;;

claims)
  # In a batch a file that is no recording takes no recording's name, in either order; two
  # recordings of one name are numbered; excerpt refuses a file that is no recording.
  mkdir -p "$out/a" "$out/b"
  cp "$SAMPLE" "$out/a/show.ty"
  cp "$SAMPLE" "$out/b/show.ty"
  echo "Title: show" >"$out/a/show.nfo"
  run_cli -y "$out/a/show.ty" "$out/single.mpg"
  for order in "show.nfo show.ty" "show.ty show.nfo"; do
    rm -rf "$out/batch"
    read -ra names <<<"$order"
    run_cli -y -o "$out/batch" "$out/a/${names[0]}" "$out/a/${names[1]}" "$out/b/show.ty"
    expect_status 1
    cmp "$out/batch/show.mpg" "$out/single.mpg" || fail "[$order] show.mpg is not the recording's"
    cmp "$out/batch/show (2).mpg" "$out/single.mpg" || fail "[$order] no show (2).mpg"
    [ "$(find "$out/batch" -type f | wc -l)" -eq 2 ] || { ls "$out/batch" >&2; fail "[$order] other outputs"; }
    grep -qE "^\[[1-3]/3\] $out/b/show.ty: Wrote $out/batch/show \(2\)\.mpg " "$out/err.txt" ||
      { cat "$out/err.txt" >&2; fail "[$order] b/show.ty is not show (2).mpg"; }
    has_line "  $out/a/show.nfo: Not a TiVo recording: $out/a/show.nfo. Its first chunks hold no video and audio records of a recording of a known layout."
  done
  # Again with -n: the same names, so all is converted already.
  run_cli -n -o "$out/batch" "$out/a/show.ty" "$out/b/show.ty"
  expect_status 0
  has_line "Converted 0 of 2 recordings into $out/batch; 2 skipped (already converted)"
  run_cli -y excerpt "$out/a/show.nfo" "$out/part.ty"
  refused 1 "$out/part.ty"
  [ "$(cat "$out/err.txt")" = "quenby-cli: error: Not a TiVo recording: $out/a/show.nfo. Its first chunks hold no video and audio records of a recording of a known layout." ] ||
    { cat "$out/err.txt" >&2; fail "excerpt's refusal"; }
  ;;

library_lines)
  # libavformat's own lines never come raw ("[matroska @ 0x...]"): in words of ours, each once,
  # and none at all with -q. Timestamps kept as recorded jump back across glitches.
  for ext in mkv ts; do
    run_cli -y --dont-skip "$rec/glitch.ty" "$out/out.$ext"
    expect_status 0
    ends_done
    ! grep -qE '^\[[A-Za-z0-9_]+ @ 0x' "$out/err.txt" || { cat "$out/err.txt" >&2; fail "raw libavformat lines ($ext)"; }
    [ -z "$(grep -E '^(Matroska|Transport stream) writer: ' "$out/err.txt" | sort | uniq -d)" ] ||
      fail "a writer's line is repeated ($ext)"
    run_cli -y -q --dont-skip "$rec/glitch.ty" "$out/out.$ext"
    expect_status 0
    [ ! -s "$out/err.txt" ] || { cat "$out/err.txt" >&2; fail "-q prints lines ($ext)"; }
  done
  ;;

archives)
  # A .tmf whose first header is damaged converts whole, as tar lists it whole, and a line says
  # what was skipped; a .tmf on a pipe converts as the file does; info on a pipe gives no size
  # it does not know; an archive refused gives its reason.
  "$TYBUILD" --duration 6 --size 352x240 --video-bitrate 1M --parts 3 --wrap tmf "$out/a.tmf" >/dev/null
  run_cli -y "$out/a.tmf" "$out/file.mpg"
  expect_status 0
  cp "$out/a.tmf" "$out/bad.tmf"
  printf 'r' | dd of="$out/bad.tmf" bs=1 seek=0 conv=notrunc status=none  # "rhowing.xml"
  [ "$(tar -tf "$out/bad.tmf" 2>/dev/null | tr '\n' ' ')" = "part00.ty part01.ty part02.ty " ] ||
    fail "tar does not list the parts of the damaged archive"
  damage="The archive is damaged at byte 0: a member's header (rhowing.xml) does not hold up; the "
  for input in file pipe; do
    status=0
    if [ $input = file ]; then
      "$QUENBY_CLI" -y "$out/bad.tmf" "$out/bad.mpg" 2>"$out/err.txt" || status=$?
    else
      cat "$out/bad.tmf" | "$QUENBY_CLI" -y - "$out/bad.mpg" 2>"$out/err.txt" || status=$?
    fi
    expect_status 0
    grep -q "^${damage}[0-9]* bytes up to the next header, at byte [0-9]*, are skipped\.$" "$out/err.txt" ||
      { cat "$out/err.txt" >&2; fail "no line says what of the $input was skipped"; }
    cmp "$out/bad.mpg" "$out/file.mpg" || fail "the damaged archive ($input) converts otherwise"
  done
  status=0
  cat "$out/a.tmf" | "$QUENBY_CLI" -y - "$out/pipe.mpg" 2>"$out/err.txt" || status=$?
  expect_status 0
  has_line "Programme: Test Card - The Pattern Returns (TEST, 2005-03-14)"
  cmp "$out/pipe.mpg" "$out/file.mpg" || fail "a .tmf on a pipe converts otherwise than the file"
  "$QUENBY_CLI" info "$out/a.tmf" >"$out/info-file.txt"
  cat "$out/a.tmf" | "$QUENBY_CLI" info - >"$out/info-pipe.txt"
  diff <(tail -n +2 "$out/info-file.txt") <(tail -n +2 "$out/info-pipe.txt") ||
    fail "info of a .tmf on a pipe differs from the file's"
  head -c 5000 /dev/zero | "$QUENBY_CLI" info -q - >"$out/info.json" || true
  grep -qF '"bytes":null' "$out/info.json" || { cat "$out/info.json" >&2; fail "info -q - gives a size"; }
  ! grep -q 18446744073709551615 "$out"/info* || fail "info gives an unknown size as a number"
  # An archive whose only part's header does not hold up: its reason, from a file and a pipe.
  mkdir -p "$out/bare" && echo "<showing/>" >"$out/bare/showing.xml"
  head -c 5000 "$rec/clean.ty" >"$out/bare/part00.ty"
  tar --format=ustar -cf "$out/refused.tmf" -C "$out/bare" showing.xml part00.ty
  printf '9' | dd of="$out/refused.tmf" bs=1 seek=$((1024 + 150)) conv=notrunc status=none
  reason="The archive is damaged at byte 1024: a member's header (part00.ty) does not hold up, and no header after it does: the rest of the file is not read."
  run_cli -y "$out/refused.tmf" "$out/refused.mpg"
  refused 1 "$out/refused.mpg"
  grep -qF "$reason" "$out/err.txt" || { cat "$out/err.txt" >&2; fail "no reason for the refused archive"; }
  status=0
  cat "$out/refused.tmf" | "$QUENBY_CLI" -y - "$out/refused.mpg" 2>"$out/err.txt" || status=$?
  refused 1 "$out/refused.mpg"
  grep -qF "$reason" "$out/err.txt" || { cat "$out/err.txt" >&2; fail "no reason for the refused archive on a pipe"; }
  ;;

damaged_copies)
  # The first sequence header's start code gone, and header copies whose flag bytes lack their
  # marker bits, announce fields they have no room for or a header past the copy: the output
  # opens with a sequence header and every packet header parses.
  cp "$rec/clean.ty" "$out/bad.ty"
  patch_byte() { printf "\\x$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
  seq_at=$(LC_ALL=C grep -obUaP '\x00\x00\x01\xb3' "$out/bad.ty" | head -n1 | cut -d: -f1)
  patch_byte "$out/bad.ty" $((seq_at + 3)) 00
  n=0
  while IFS=: read -r at _; do
    n=$((n + 1))
    case $((n % 4)) in
      0) patch_byte "$out/bad.ty" $((at + 6)) 04 ;;
      1) patch_byte "$out/bad.ty" $((at + 7)) 40 ;;
      2) patch_byte "$out/bad.ty" $((at + 8)) ff ;;
    esac
  done < <(LC_ALL=C grep -obUaP '(?s)\x00\x00\x01[\xc0\xe0]..\x84\x80\x07' "$out/bad.ty")
  [ "$n" -gt 100 ] || fail "only $n header copies found"
  run_cli -y "$out/bad.ty" "$out/out.mpg"
  expect_status 0
  ends_done
  checks_clean "$out/out.mpg"
  decodes_cleanly -i "$out/out.mpg"
  # Pack header, system header, the first video packet's 16-byte header: then the sequence header.
  [ "$(od -An -tx1 -j 48 -N 4 "$out/out.mpg" | tr -d ' \n')" = "000001b3" ] ||
    fail "the first video packet does not open with a sequence header"
  run_cli -y -s "$out/bad.ty" "$out/out.m2v" "$out/out.mp2"
  expect_status 0
  [ "$(head -c 4 "$out/out.m2v" | od -An -tx1 | tr -d ' \n')" = "000001b3" ] ||
    fail "the video file does not open with a sequence header"
  decodes_cleanly -i "$out/out.m2v"
  ;;

chunk_boundary)
  # Recordings cut where a chunk ends: a picture that the cut divides is left out, as when the
  # cut falls inside a chunk, so that every output decodes cleanly.
  said=0
  for chunks in 8 9 10 11 12 13 14 15; do
    head -c $((chunks * chunk)) "$rec/clean.ty" >"$out/cut.ty"
    run_cli -y "$out/cut.ty" "$out/out.mpg"
    expect_status 0
    ends_done
    decodes_cleanly -i "$out/out.mpg"
    ! grep -qxF "The recording ends inside a picture: that picture is left out" "$out/err.txt" ||
      said=$((said + 1))
  done
  echo "$said of 8 cuts divide a picture"
  [ "$said" -gt 0 ] || fail "no cut at a chunk boundary left out a picture"
  ;;

shrinks)
  # Another program cuts the recording short while it converts: the conversion reads to the
  # cut, keeps what it converted, and stops with a line that says so. Its output goes through a
  # pipe that is read only after the cut, so that the conversion waits at its first write.
  cp "$rec/long.ty" "$out/shrink.ty"
  mkfifo "$out/pipe"
  "$QUENBY_CLI" -y "$out/shrink.ty" - >"$out/pipe" 2>"$out/err.txt" </dev/null &
  pid=$!
  exec 3<"$out/pipe"
  dd bs=1 count=1 <&3 >"$out/out.mpg" status=none
  truncate -s $((40 * chunk)) "$out/shrink.ty"
  cat <&3 >>"$out/out.mpg"
  exec 3<&-
  status=0
  wait "$pid" || status=$?
  expect_status 1
  no_done
  has_line "Conversion stopped: the recording became shorter while it was converted: its chunks from #00000028 on are gone"
  decodes_cleanly -i "$out/out.mpg"
  ;;

judge_user_data | judge_from_video | judge_player)
  # The judges on outputs with captions inside the video, as tyuserdata adds them to what
  # quenby-cli writes with none inside, and on what mpv shows.
  "$TYBUILD" --captions --cut 4:100 --duration 10 --size 352x240 --video-bitrate 2M \
    --audio-bitrate 96k --keep-es "$out/cap.ty" >/dev/null
  run_cli -y --captions beside "$out/cap.ty" "$out/cap.mpg"
  expect_status 0
  "$TYUSERDATA" --captions "$out/cap.mpg" "$out/ud.mpg"
  # Runs a judge, keeping its report in $out/NAME.txt: judged NAME STATUS COMMAND...
  judged() {
    local name=$1 want=$2 got=0
    shift 2
    "$@" >"$out/$name.txt" 2>&1 || got=$?
    [ "$got" = "$want" ] || { cat "$out/$name.txt" >&2; fail "$name: exit status $got, expected $want"; }
  }
  case $case_name in
  judge_user_data)
    # tysync finds every picture of an output whose pictures carry user data, in a program
    # stream (whose packets grew by it) and a video file, and not a picture with another byte.
    run_cli -y -s --captions beside "$out/cap.ty" "$out/sep.m2v" "$out/sep.mp2"
    expect_status 0
    "$TYUSERDATA" "$out/sep.m2v" "$out/ud.m2v"
    "$TYUSERDATA" --captions --damage 40 "$out/cap.mpg" "$out/damaged.mpg"
    src=(--video "$out/cap.m2v" --audio "$out/cap.mp2")
    judged sync 0 "$TYSYNC" "${src[@]}" "$out/ud.mpg"
    pictures=$(sed -n 's/^source: \([0-9]*\) pictures.*/\1/p' "$out/sync.txt")
    grep -qx "user data: $pictures of $pictures output pictures carry some, left out when pictures are matched" \
      "$out/sync.txt" || fail "tysync sees no user data in every picture"
    [ "$(stat -c %s "$out/ud.mpg")" -gt "$(stat -c %s "$out/cap.mpg")" ] || fail "no user data added"
    decodes_cleanly -i "$out/ud.mpg"
    judged sync_separate 0 "$TYSYNC" "${src[@]}" --separate "$out/ud.m2v" "$out/sep.mp2"
    judged sync_damaged 1 "$TYSYNC" "${src[@]}" "$out/damaged.mpg"
    [ "$(grep '^FAIL' "$out/sync_damaged.txt" | cut -d: -f1)" = "FAIL pictures" ] ||
      { cat "$out/sync_damaged.txt" >&2; fail "the damaged picture fails otherwise"; }
    grep -q "missing 1 .* extra 1 " "$out/sync_damaged.txt" || fail "not one picture is damaged"
    ;;
  judge_from_video)
    # ffmpeg's decoder reads the cues from the pictures (all but the two it reads otherwise: a
    # control code whose first byte fails parity shows as characters, and the first roll-up row
    # starts at its carriage return), however the file is named; a separate video file takes
    # the pictures' times from the program stream; a video without captions fails.
    run_cli -y -s --captions beside "$out/cap.ty" "$out/sep.m2v" "$out/sep.mp2"
    expect_status 0
    "$TYUSERDATA" --captions "$out/sep.m2v" "$out/ud.m2v"
    odd="$out/a b'c:d,e[f];g\\h=%.mpg"
    cp "$out/ud.mpg" "$odd"
    tycues=("$TYCUES" --ffprobe "$FFPROBE" --ffmpeg "$FFMPEG" --from-video --skip "3,4")
    for order in coding display; do
      judged "video_$order" 0 "${tycues[@]}" --order "$order" "$out/cap.cues" "$out/ud.mpg"
      grep -qx "All 6 cues are right" "$out/video_$order.txt" || fail "not 6 cues judged"
    done
    judged odd_name 0 "${tycues[@]}" --order display "$out/cap.cues" "$odd"
    judged separate 0 "${tycues[@]}" --order display --times "$out/cap.mpg" "$out/cap.cues" "$out/ud.m2v"
    judged none 1 "${tycues[@]}" "$out/cap.cues" "$out/cap.mpg"
    grep -qx "no captions inside the video of $out/cap.mpg" "$out/none.txt" || fail "captions found in cap.mpg"
    [ "$(grep -c 'never shown' "$out/none.txt")" = 6 ] || fail "cues found in cap.mpg"
    # Pairs a picture late in the stored order come out scrambled or late.
    "$TYUSERDATA" --captions --order coding "$out/cap.mpg" "$out/coding.mpg"
    judged scrambled 1 "${tycues[@]}" --order display --frames 0.5 "$out/cap.cues" "$out/coding.mpg"
    ;;
  judge_player)
    # mpv shows the SubRip file beside the program stream at its pictures, and the captions that
    # tyuserdata put inside the video; a SubRip file 0.2 s late fails, and so does a log that
    # stops before the end.
    play() { "$MPVSUBS" --mpv "$MPV" --timeout 120 "$@" || fail "mpv fails on $*"; }
    play "$out/srt.log" "$out/cap.mpg" --sub-file="$out/cap.srt"
    tycues=("$TYCUES" --ffprobe "$FFPROBE")
    judged player_srt 0 "${tycues[@]}" --frames 1 --player "$out/srt.log" "$out/cap.cues" "$out/cap.mpg"
    grep -qx "All 8 cues are right" "$out/player_srt.txt" || fail "not 8 cues judged"
    "$FFMPEG" -nostdin -v error -y -itsoffset 0.2 -i "$out/cap.srt" -c copy "$out/late.srt"
    play "$out/late.log" "$out/cap.mpg" --sub-file="$out/late.srt"
    judged player_late 1 "${tycues[@]}" --player "$out/late.log" "$out/cap.cues" "$out/cap.mpg"
    [ "$(grep -c '^PROBLEM: .* 6\.0[0-9] pictures off$' "$out/player_late.txt")" = 8 ] ||
      fail "the late cues are not 6 pictures late"
    head -n 3 "$out/srt.log" >"$out/short.log"
    judged player_short 1 "${tycues[@]}" --player "$out/short.log" "$out/cap.cues" "$out/cap.mpg"
    grep -qx "PROBLEM: the player did not play $out/cap.mpg to its end" "$out/player_short.txt" ||
      fail "a log cut short passes"
    # mpv's own decoder adds the second channel's rows above the roll-up (--rows-above) and
    # shows the parity-failing code as characters (cue 3).
    play "$out/cc.log" "$out/ud.mpg" --sub-create-cc-track=yes
    judged player_cc 0 "${tycues[@]}" --player "$out/cc.log" --order display --rows-above --skip 3 \
      "$out/cap.cues" "$out/ud.mpg"
    ;;
  esac
  ;;

captions_inside)
  # The captions inside the video of the captions recording, and of one with a cut and a
  # glitch, in every container: ffmpeg's decoder reads each cue from the pictures within two
  # pictures of its own (but those it reads otherwise: a control code failing parity shows
  # as characters, a roll-up row starts at its carriage return), and so does mpv; the pictures
  # are the recording's but for the user data, and every output decodes cleanly.
  tycues=("$TYCUES" --ffprobe "$FFPROBE" --ffmpeg "$FFMPEG")
  judged() {
    local name=$1 got=0
    shift
    "$@" >"$out/$name.txt" 2>&1 || got=$?
    [ "$got" = 0 ] || { cat "$out/$name.txt" >&2; fail "$name: exit status $got"; }
  }
  for rec in plain cut; do
    extra=()
    [ "$rec" = cut ] && extra=(--cut 4:100 --glitch-chunks 7)
    "$TYBUILD" --captions "${extra[@]}" --duration 10 --size 352x240 --video-bitrate 2M \
      --audio-bitrate 96k --keep-es "$out/$rec.ty" >/dev/null
    for kind in mpg ts; do
      run_cli -y "$out/$rec.ty" "$out/$rec.$kind"
      expect_status 0
      has_line "Captions: inside the video"
      has_line "Captions: 8 cues written to $out/$rec.srt"
    done
    run_cli -y --captions both "$out/$rec.ty" "$out/$rec.mkv"
    expect_status 0
    has_line "Captions: inside the video"
    has_line "Captions: 8 cues in track CC1"
    run_cli -y -s "$out/$rec.ty" "$out/$rec-sep.m2v" "$out/$rec-sep.mp2"
    expect_status 0
    has_line "Captions: inside the video"
    for file in "$rec.mpg" "$rec.ts" "$rec.mkv" "$rec-sep.m2v"; do
      decodes_cleanly -i "$out/$file"
      times=()
      [ "$file" = "$rec-sep.m2v" ] && times=(--times "$out/$rec.mpg")
      judged "video-$file" "${tycues[@]}" --from-video --skip 3,4 "${times[@]}" "$out/$rec.cues" \
        "$out/$file"
    done
    src=(--video "$out/$rec.m2v" --audio "$out/$rec.mp2")
    judged "sync-$rec" "$TYSYNC" "${src[@]}" "$out/$rec.mpg"
    judged "sync-$rec-sep" "$TYSYNC" "${src[@]}" --separate "$out/$rec-sep.m2v" "$out/$rec-sep.mp2"
    # A player's CC switch on the program stream and the transport stream; MediaInfo names them.
    for kind in mpg ts; do
      "$MEDIAINFO" "$out/$rec.$kind" >"$out/$rec-$kind.mediainfo"
      grep -q "^Format  *: EIA-608$" "$out/$rec-$kind.mediainfo" ||
        fail "MediaInfo finds no EIA-608 in $rec.$kind"
      "$MPVSUBS" --mpv "$MPV" --timeout 120 "$out/$rec-$kind.log" "$out/$rec.$kind" \
        --sub-create-cc-track=yes || fail "mpv fails on $rec.$kind"
      judged "player-$rec-$kind" "${tycues[@]}" --player "$out/$rec-$kind.log" --rows-above \
        --skip 3 "$out/$rec.cues" "$out/$rec.$kind"
    done
    # And Matroska's own track, as a player reading in order meets its blocks.
    "$MPVSUBS" --mpv "$MPV" --timeout 120 "$out/$rec-mkv.log" "$out/$rec.mkv" --sid=1 ||
      fail "mpv fails on $rec.mkv"
    judged "player-$rec-mkv" "${tycues[@]}" --player "$out/$rec-mkv.log" "$out/$rec.cues" \
      "$out/$rec.mkv"
    grep -qx "All 8 cues are right" "$out/player-$rec-mkv.txt" || fail "not every cue of the track shows"
  done
  # Captions beside only, or none: the pictures carry nothing.
  for where in beside none; do
    run_cli -y --captions "$where" "$out/plain.ty" "$out/$where.mpg"
    expect_status 0
    ! grep -q "Captions: inside the video" "$out/err.txt" || fail "--captions $where puts them inside"
    ! grep -qa "GA94" "$out/$where.mpg" || fail "--captions $where leaves user data"
  done
  run_cli -y --captions sideways "$out/plain.ty" "$out/x.mpg"
  expect_status 2
  has_line "quenby-cli: error: --captions takes auto, beside, video, both or none"
  ;;

broadcast_title)
  # A bare recording whose broadcast names the programme (XDS) has that name from the start: the
  # Matroska title, the transport stream's service, a name from --name, one programme line.
  "$TYBUILD" --captions --duration 10 --size 352x240 --video-bitrate 2M "$out/bare.ty" >/dev/null
  run_cli -y "$out/bare.ty" "$out/bare.mkv"
  expect_status 0
  [ "$(grep -c '^Programme: ' "$out/err.txt")" = 1 ] || fail "not one programme line"
  has_line "Programme: QUENBY CAPTIONS (30 min, TV-PG)"
  [ "$("$FFPROBE" -v error -show_entries format_tags=title -of csv=p=0 "$out/bare.mkv")" = "QUENBY CAPTIONS" ] ||
    fail "the Matroska file has no title"
  run_cli -y "$out/bare.ty" "$out/bare.ts"
  expect_status 0
  [ "$("$FFPROBE" -v error -show_entries program_tags=service_name -of default=nw=1:nk=1 "$out/bare.ts")" = "QUENBY CAPTIONS" ] ||
    fail "the transport stream's service is not named"
  run_cli -y --name "{title}" "$out/bare.ty"
  expect_status 0
  [ -s "$out/QUENBY CAPTIONS.mpg" ] || fail "--name takes no broadcast title"
  ;;

caption_blocks)
  # Matroska stores each caption block among the pictures of its start, where a player reading
  # in order meets it, and the writer says nothing of it; a cue on screen for most of a minute
  # goes out in pieces, each beside its pictures. The SubRip file beside a transport stream
  # counts from the stream's own start time, which libavformat moves. A recording with a cut
  # and a glitch, and a long one.
  # The picture stored just before each subtitle block shows within a second of its start.
  blocks_beside_pictures() {
    "$FFPROBE" -v error -show_entries packet=codec_type,pts_time,pos -of csv=p=0 "$1" |
      sort -t, -k3 -n | awk -F, '
        $1 == "video" { v = $2 }
        $1 == "subtitle" {
          n++
          if (v == "" || v - $2 > 1 || $2 - v > 1) { print "block at " $2 " s lies by the picture at " v " s"; bad = 1 }
        }
        END { if (!n) print "no blocks"; exit bad || !n }'
  }
  # A cue's pieces, one after another with one text, read as the one cue.
  join_pieces() {
    awk 'BEGIN { RS = ""; FS = "\n" }
      { split($2, t, " --> "); text = $3; for (i = 4; i <= NF; i++) text = text "\n" $i
        if (n && text == last && t[1] == end) { end = t[2]; next }
        if (n) printf "%d\n%s --> %s\n%s\n\n", n, start, end, last
        n++; start = t[1]; end = t[2]; last = text }
      END { if (n) printf "%d\n%s --> %s\n%s\n\n", n, start, end, last }' "$1"
  }
  common=(--size 352x240 --video-bitrate 2M --audio-bitrate 96k)
  "$TYBUILD" --captions --cut 4:100 --glitch-chunks 15 --duration 10 "${common[@]}" "$out/cut.ty" >/dev/null
  "$TYBUILD" --captions --duration 40 "${common[@]}" "$out/long.ty" >/dev/null
  for name in cut long; do
    run_cli -y "$out/$name.ty" "$out/$name.mkv"
    expect_status 0
    ends_done
    ! grep -E "writer: |^libavformat: " "$out/err.txt" || fail "libavformat warns ($name.mkv)"
    blocks_beside_pictures "$out/$name.mkv" >"$out/$name-blocks.txt" ||
      { cat "$out/$name-blocks.txt" >&2; fail "a block lies away from its pictures ($name.mkv)"; }
    "$FFMPEG" -nostdin -v error -y -i "$out/$name.mkv" -map 0:s -c copy "$out/$name-track.srt"
    join_pieces "$out/$name-track.srt" >"$out/$name-joined.srt"
    "$TYCUES" --ffprobe "$FFPROBE" "$out/$name.cues" "$out/$name-joined.srt" "$out/$name.mkv" \
      >"$out/$name-tycues-mkv.txt" || { cat "$out/$name-tycues-mkv.txt" >&2; fail "the track's cues are wrong ($name)"; }
    run_cli -y "$out/$name.ty" "$out/$name.ts"
    expect_status 0
    "$TYCUES" --ffprobe "$FFPROBE" --frames 2 "$out/$name.cues" "$out/$name.srt" "$out/$name.ts" \
      >"$out/$name-tycues-ts.txt" || { cat "$out/$name-tycues-ts.txt" >&2; fail "the cues beside the .ts are wrong ($name)"; }
  done
  # The long cue is in pieces, none of them longer than a few seconds.
  [ "$(grep -c "^THE END$" "$out/long-track.srt")" -ge 4 ] || fail "the last cue is not in pieces"
  ;;

sidecars)
  # --nfo, --thumbnail and --pytivo-meta: a table of showings whose .nfo and pyTivo text hold what
  # the showing tells and nothing more; a thumbnail of the display size that shows the picture;
  # each sidecar asked about, counted in the summary, and none left by a failed one.
  args=(--duration 4 --size 352x240 --video-bitrate 1M)
  show() {  # show NAME PROGRAM-ELEMENTS: a showing of KQED at 2010-05-01 20:00, 30 minutes
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<showing><time>2010-05-01T20:00:00Z</time><duration>PT30M</duration><program>%s</program><station><callsign>KQED</callsign></station></showing>\n' \
      "$2" >"$out/$1.xml"
    "$TYBUILD" "${args[@]}" --wrap tmf --showing "$out/$1.xml" "$out/$1.tmf" >/dev/null
  }
  show complete '<title>Show &amp; Tell</title><episodeTitle>Pilot &lt;1&gt;</episodeTitle><description>Said "hello"</description><seasonNumber>2</seasonNumber><episodeNumber>04</episodeNumber><isEpisode>true</isEpisode><originalAirDate>2009-09-09T00:00:00Z</originalAirDate><series><seriesTitle>Show &amp; Tell</seriesTitle></series><vProgramGenre><element>Drama</element><element>Comedy</element></vProgramGenre><vActor><element>Gray|Wren</element><element>Doe|Jane</element></vActor><vDirector><element>Lee|Ann</element></vDirector><tvRating>TV-PG</tvRating>'
  show no_episode '<title>News at Nine</title><description>The news.</description>'
  show odd_number '<title>Daily</title><episodeTitle>Tuesday</episodeTitle><episodeNumber>204</episodeNumber><isEpisode>true</isEpisode>'
  show movie '<title>The Film</title><description>A film.</description><isEpisode>false</isEpisode><movieYear>1999</movieYear><mpaaRating>PG</mpaaRating><vProgramGenre><element>Drama</element></vProgramGenre>'
  "$TYBUILD" "${args[@]}" "$out/none.ty" >/dev/null
  for name in complete no_episode odd_number movie none; do
    rec_file=$out/$name.tmf
    [ "$name" = none ] && rec_file=$out/none.ty
    run_cli -y --nfo --pytivo-meta "$rec_file" "$out/$name.mpg"
    expect_status 0
    has_line "Wrote $out/$name.mpg ($(size_text "$out/$name.mpg")) with $out/$name.nfo and $out/$name.mpg.txt, 0:00:04 of pictures"
  done
  python3 - "$out" <<'PY' || fail "the sidecars hold other facts"
import sys, xml.etree.ElementTree as ET
out = sys.argv[1]
expected = {
    "complete": ("episodedetails", [("title", "Pilot <1>"), ("showtitle", "Show & Tell"),
        ("season", "2"), ("episode", "4"), ("plot", 'Said "hello"'), ("runtime", "30"),
        ("aired", "2009-09-09"), ("premiered", "2009-09-09"), ("studio", "KQED"),
        ("mpaa", "TV-PG"), ("genre", "Drama"), ("genre", "Comedy"), ("director", "Ann Lee"),
        ("actor", "Wren Gray"), ("actor", "Jane Doe")],
        ["title : Show & Tell", "seriesTitle : Show & Tell", "episodeTitle : Pilot <1>",
         'description : Said "hello"', "isEpisode : true",
         "originalAirDate : 2009-09-09T00:00:00Z", "callsign : KQED", "episodeNumber : 04",
         "tvRating : TV-PG", "vProgramGenre : Drama", "vProgramGenre : Comedy",
         "vActor : Gray|Wren", "vActor : Doe|Jane", "vDirector : Lee|Ann"]),
    "no_episode": ("episodedetails", [("title", "News at Nine"), ("showtitle", "News at Nine"),
        ("plot", "The news."), ("runtime", "30"), ("studio", "KQED")],
        ["title : News at Nine", "seriesTitle : News at Nine", "description : The news.",
         "callsign : KQED"]),
    # "204" alone tells no season and no episode.
    "odd_number": ("episodedetails", [("title", "Tuesday"), ("showtitle", "Daily"),
        ("runtime", "30"), ("studio", "KQED")],
        ["title : Daily", "seriesTitle : Daily", "episodeTitle : Tuesday", "isEpisode : true",
         "callsign : KQED", "episodeNumber : 204"]),
    "movie": ("movie", [("title", "The Film"), ("year", "1999"), ("plot", "A film."),
        ("runtime", "30"), ("studio", "KQED"), ("mpaa", "PG"), ("genre", "Drama")],
        ["title : The Film", "seriesTitle : The Film", "description : A film.",
         "isEpisode : false", "movieYear : 1999", "callsign : KQED", "mpaaRating : PG",
         "vProgramGenre : Drama"]),
    "none": ("episodedetails", [], []),
}
bad = False
for name, (root_tag, fields, lines) in expected.items():
    raw = open(f"{out}/{name}.nfo", "rb").read()
    root = ET.fromstring(raw)
    got = [(c.tag, c.find("name").text if c.tag == "actor" else c.text) for c in root]
    text = open(f"{out}/{name}.mpg.txt", encoding="utf-8").read().splitlines()
    if root.tag != root_tag or sorted(got) != sorted(fields) or sorted(text) != sorted(lines):
        print(name, root.tag, got, text, file=sys.stderr)
        bad = True
sys.exit(1 if bad else 0)
PY
  # The thumbnail: a 4:3 picture of 720x480 is 640x480, and it shows the picture.
  "$TYBUILD" --duration 6 --aspect 4:3 --video-bitrate 2M "$out/wide.ty" >/dev/null
  run_cli -y --thumbnail "$out/wide.ty" "$out/wide.mkv"
  expect_status 0
  [ "$("$FFPROBE" -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$out/wide-thumb.jpg")" = "mjpeg,640,480" ] ||
    fail "the thumbnail is no JPEG of 640x480"
  "$FFMPEG" -nostdin -v error -i "$out/wide-thumb.jpg" -f rawvideo -pix_fmt gray - |
    python3 -c 'import sys, statistics; d = sys.stdin.buffer.read(); sys.exit(statistics.pvariance(d[::3]) < 100)' ||
    fail "the thumbnail is uniform"
  # An existing sidecar is asked about: -n keeps it and converts nothing; -y replaces it.
  echo old >"$out/complete.nfo"
  rm -f "$out/complete.mpg"
  run_cli -n --nfo "$out/complete.tmf" "$out/complete.mpg"
  refused 1 "$out/complete.mpg"
  has_line "quenby-cli: error: $out/complete.nfo already exists; not overwritten (-n)"
  [ "$(cat "$out/complete.nfo")" = old ] || fail "-n replaced the .nfo"
  run_cli -y --nfo "$out/complete.tmf" "$out/complete.mpg"
  expect_status 0
  grep -q "<episodedetails>" "$out/complete.nfo" || fail "-y kept the old .nfo"
  # A sidecar that cannot be written: the video stays whole, no other sidecar and no part is left.
  mkdir -p "$out/fail/f.nfo"
  run_cli -y --nfo --thumbnail "$out/complete.tmf" "$out/fail/f.mpg"
  expect_status 1
  no_done
  has_line "The video is complete and kept in $out/fail/f.mpg; $out/fail/f.nfo was not written"
  [ -s "$out/fail/f.mpg" ] || fail "the video is not kept"
  [ "$(find "$out/fail" -type f | wc -l)" = 1 ] || { find "$out/fail" >&2; fail "files are left beside"; }
  # Beside standard output nothing goes; a batch writes each recording's own.
  status=0
  "$QUENBY_CLI" -y --nfo "$out/movie.tmf" - >/dev/null 2>"$out/err.txt" </dev/null || status=$?
  expect_status 0
  has_line "Sidecars: not written: the output goes to standard output, with no file beside it for them"
  run_cli -y -o "$out/batch" --thumbnail --pytivo-meta "$out/movie.tmf" "$out/odd_number.tmf"
  expect_status 0
  for name in movie odd_number; do
    [ -s "$out/batch/$name-thumb.jpg" ] && [ -s "$out/batch/$name.mpg.txt" ] ||
      { ls "$out/batch" >&2; fail "the batch has no sidecars of $name"; }
  done
  ;;

drive_list | drive_variants | drive_batch | drive_damage | drive_refused)
  # Drive images that tydrive writes from tybuild recordings: what `list` says of each
  # recording is what the writer put there (OUT.expect), and each converts byte for byte as
  # its .ty does.
  "$TYBUILD" --duration 6 --part-interval 8 "$out/long.ty" >/dev/null
  "$TYBUILD" --duration 4 --series 2 "$out/short.ty" >/dev/null
  "$TYBUILD" --duration 3 --unit directv --audio ac3 --series 2 "$out/ac3.ty" >/dev/null
  for source in long short ac3; do
    "$QUENBY_CLI" -y "$out/$source.ty" "$out/$source.mpg" 2>/dev/null
  done
  # drive NAME DIRECTIVES...: NAME.img (and NAME.expect) from a manifest of those lines.
  drive() {
    local name=$1
    shift
    printf '%s\n' "$@" >"$out/$name.txt"
    "$TYDRIVE" "$out/$name.txt" "$out/$name.img" >/dev/null || fail "tydrive fails on $name"
  }
  # lists_as NAME [--second-drive B]: list -q gives every recording of NAME.expect with its facts.
  lists_as() {
    local name=$1
    shift
    run_cli list -q "$@" "$out/$name.img" >"$out/$name.json"
    expect_status 0
    python3 - "$out/$name.json" "$out/$name.expect" <<'PY' || fail "list of $name is not its expect"
import json, shlex, sys
got = {r["number"]: r for r in json.load(open(sys.argv[1]))["recordings"]}
want = [shlex.split(l) for l in open(sys.argv[2]) if l.startswith("recording ")]
assert len(got) == len(want), (sorted(got), len(want))
for w in want:
    fields = dict(x.split("=", 1) for x in w[2:])
    r = got[int(w[1])]
    for key, field in [("title", "title"), ("episode", "episode"), ("channel", "channel"),
                       ("recorded", "recorded"), ("aired", "aired")]:
        assert (r[field] or "") == fields[key], (w[1], key, r[field], fields[key])
    for key in ("seconds", "bytes", "parts"):
        assert r[key] == int(fields[key]), (w[1], key, r[key], fields[key])
    assert r["encrypted"] == (fields["encrypted"] == "1"), (w[1], "encrypted")
PY
  }
  # converts_as NAME N SOURCE [options]: recording N converts as SOURCE.ty did.
  converts_as() {
    local name=$1 n=$2 source=$3
    shift 3
    run_cli -y "$@" --recording "$n" "$out/$name.img" "$out/$name-$n.mpg"
    expect_status 0
    ends_done
    cmp "$out/$name-$n.mpg" "$out/$source.mpg" || fail "recording $n of $name differs from $source"
  }
  ;;&

drive_list)
  drive s2 "series 2" \
    'recording ty=long.ty parts=2 title="The Show" episode="Pilot" description="First one" channel=KQED recorded=2004-11-02T20:00:00Z aired=2004-10-01 seconds=1800 episode-number=101 actors="Doe|John;Roe|Jane"' \
    'recording ty=short.ty title="Café" episode="Épisode" channel=WGBH fragmented stale' \
    'recording ty=ac3.ty title="Sports" channel=ESPN' \
    'recording ty=short.ty title="Secret" episode="Hidden" encrypted' \
    'live ty=long.ty'
  lists_as s2
  run_cli list "$out/s2.img" >"$out/list.txt"
  expect_status 0
  grep -qxF "1: The Show - Pilot (KQED, 2004-11-02 20:00 UTC, 0:30:00, 3.8 MB, 2 parts)" \
    "$out/list.txt" || fail "no line of recording 1: $(cat "$out/list.txt")"
  grep -q "^4: Secret - Hidden (.*, encrypted)$" "$out/list.txt" || fail "recording 4 is not encrypted"
  [ "$(wc -l <"$out/list.txt")" = 4 ] || fail "the live-TV buffer is listed"
  converts_as s2 1 long
  has_line "Programme: The Show - Pilot (KQED, 2004-11-02)"
  converts_as s2 2 short
  converts_as s2 3 ac3
  # Matroska: the same pictures and audio, with the facts as tags.
  run_cli -y --recording 1 "$out/s2.img" "$out/drive.mkv"
  expect_status 0
  run_cli -y "$out/long.ty" "$out/plain.mkv"
  expect_status 0
  for file in drive plain; do
    "$FFMPEG" -nostdin -v error -i "$out/$file.mkv" -map 0 -c copy -f framemd5 "$out/$file.md5"
  done
  cmp "$out/drive.md5" "$out/plain.md5" || fail "the Matroska streams of recording 1 differ"
  grep -qi "The Show" <<<"$("$FFPROBE" -v error -show_entries format_tags -of flat "$out/drive.mkv")" ||
    fail "the Matroska file has no title tag"
  # The encrypted one: one plain line, no file.
  run_cli -y --recording 4 "$out/s2.img" "$out/secret.mpg"
  refused 1 "$out/secret.mpg"
  grep -q "^quenby-cli: error: .*Recording 4 is encrypted on the unit: it cannot be converted" \
    "$out/err.txt" || { cat "$out/err.txt" >&2; fail "no line for the encrypted recording"; }
  # info names the facts.
  run_cli info --recording 1 "$out/s2.img" >"$out/info.txt"
  expect_status 0
  grep -qxF "Actors: John Doe, Jane Roe" "$out/info.txt" || fail "info gives no actors"
  grep -qxF "Episode number: 101" "$out/info.txt" || fail "info gives no episode number"
  ;;

drive_variants)
  drive s1 "series 1" swapped 'recording ty=long.ty parts=3 title=One episode=E1' \
    'recording ty=short.ty title=Two fragmented'
  drive mfs "mfs-only" 'recording ty=short.ty title=Alone episode=E' 'recording ty=long.ty parts=2'
  drive mfs1 "mfs-only" "series 1" swapped 'recording ty=short.ty title=Swapped'
  drive two "second-drive $out/two-b.img" 'recording ty=long.ty title=OnB episode=B drive=b' \
    'recording ty=short.ty title=OnA'
  for name in s1 mfs mfs1; do lists_as "$name"; done
  converts_as s1 1 long
  converts_as s1 2 short
  converts_as mfs 1 short
  converts_as mfs 2 long
  converts_as mfs1 1 short
  lists_as two --second-drive "$out/two-b.img"
  converts_as two 1 long --second-drive "$out/two-b.img"
  converts_as two 2 short --second-drive "$out/two-b.img"
  # Drive A alone: one line says that drive B is needed; what lies on A still converts.
  grep -qx needs-second-drive "$out/two.expect" || fail "tydrive wrote no second drive"
  run_cli list "$out/two.img" >/dev/null
  expect_status 0
  grep -q "second drive.*--second-drive" "$out/err.txt" || { cat "$out/err.txt" >&2; fail "no line for drive B"; }
  converts_as two 2 short
  ;;

drive_batch)
  drive s2 'recording ty=long.ty parts=2 title="The Show" episode="Pilot"' \
    'recording ty=short.ty title="Secret" episode="Hidden" encrypted' \
    'recording ty=short.ty title="Café" episode="Épisode" stale' \
    'recording ty=short.ty title="No Episode" recorded=2005-03-14T20:00:00Z'
  run_cli -o "$out/dir" -j 2 "$out/s2.img"
  expect_status 0
  for name in "The Show - Pilot" "Café - Épisode"; do [ -f "$out/dir/$name.mpg" ] || fail "no $name.mpg"; done
  cmp "$out/dir/The Show - Pilot.mpg" "$out/long.mpg" || fail "the batch's recording 1 differs"
  cmp "$out/dir/Café - Épisode.mpg" "$out/short.mpg" || fail "the batch's recording 3 differs"
  [ "$(find "$out/dir" -name '*.mpg' | wc -l)" = 3 ] || fail "the batch wrote $(ls "$out/dir")"
  grep -q "Converted 3 of 4 recordings into $out/dir; 1 is encrypted on the unit" "$out/err.txt" ||
    { cat "$out/err.txt" >&2; fail "the summary does not count the encrypted one apart"; }
  # Again with -n: everything is there; a list of numbers; a template.
  run_cli -o "$out/dir" -n "$out/s2.img"
  expect_status 0
  grep -q "3 skipped (already converted)" "$out/err.txt" || fail "-n converts again"
  run_cli -o "$out/two" --recording 1,3-4 --name "{recording}" "$out/s2.img"
  expect_status 0
  [ "$(ls "$out/two" | tr '\n' '|')" = "Recording 1.mpg|Recording 3.mpg|Recording 4.mpg|" ] ||
    fail "--recording 1,3-4 wrote $(ls "$out/two")"
  run_cli --recording 1,3 "$out/s2.img" "$out/x.mpg"
  expect_status 2
  ;;

drive_damage)
  # Each kind of damage: lines say what is passed over; nothing crashes or hangs; the rest converts.
  for damage in "header-crc" "inode-loop 1" "run-past-end 1" "dir-length" "object-length 1" \
    "short-stream 1"; do
    name=${damage// /-}
    drive "$name" 'recording ty=long.ty parts=2 title=Hurt episode=One' \
      'recording ty=short.ty title=Whole episode=Two' "damage $damage"
    run_cli list "$out/$name.img" >"$out/$name.list"
    expect_status 0
    [ -s "$out/err.txt" ] || fail "$damage gives no line"
    grep -q "^2: Whole - Two" "$out/$name.list" || fail "$damage loses recording 2"
    converts_as "$name" 2 short
    for n in 1 2 3; do
      status=0
      timeout 60 "$QUENBY_CLI" -y --recording "$n" "$out/$name.img" "$out/$name-any.mpg" \
        2>"$out/err.txt" </dev/null || status=$?
      [ "$status" -le 2 ] || fail "$damage: recording $n ends with status $status"
    done
  done
  lists_as header-crc
  converts_as header-crc 1 long
  converts_as dir-length 1 long
  ;;

drive_refused)
  # No recorder's drive: refused with the reason; a drive given as one recording names --recording.
  run_cli list "$out/short.ty"
  expect_status 1
  grep -q "no recorder's drive" "$out/err.txt" || { cat "$out/err.txt" >&2; fail "no reason"; }
  drive s2 'recording ty=short.ty title=One'
  run_cli -y "$out/s2.img" "$out/x.mpg"
  refused 1 "$out/x.mpg"
  grep -q -- "--recording N" "$out/err.txt" || { cat "$out/err.txt" >&2; fail "no word of --recording"; }
  run_cli -y --recording 7 "$out/s2.img" "$out/x.mpg"
  refused 1 "$out/x.mpg"
  run_cli -y --recording 1 "$out/short.ty" "$out/x.mpg"
  refused 1 "$out/x.mpg"
  run_cli -y --recording x "$out/s2.img" "$out/x.mpg"
  expect_status 2
  ;;

library_tags)
  # Matroska as media libraries read it: the show at level 70, its season at 60, the episode at
  # 50 with the tag list's names, a tag for each value; the title "Show - Episode"; the tracks'
  # language as set, else the locale's; a bare recording titled by its broadcast's name.
  args=(--duration 4 --size 352x240 --video-bitrate 1M)
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<showing><time>2010-05-01T20:00:00Z</time><duration>PT30M</duration><program><title>Show &amp; Tell</title><episodeTitle>Pilot &lt;1&gt;</episodeTitle><description>Said "hello"</description><seasonNumber>2</seasonNumber><episodeNumber>04</episodeNumber><isEpisode>true</isEpisode><originalAirDate>2009-09-09T00:00:00Z</originalAirDate><series><seriesTitle>Show &amp; Tell</seriesTitle></series><vProgramGenre><element>Drama</element><element>Comedy</element></vProgramGenre><vActor><element>Gray|Wren</element><element>Doe|Jane</element></vActor><vDirector><element>Lee|Ann</element></vDirector><tvRating>TV-PG</tvRating></program><station><callsign>KQED</callsign></station></showing>\n' >"$out/complete.xml"
  "$TYBUILD" "${args[@]}" --wrap tmf --showing "$out/complete.xml" "$out/complete.tmf" >/dev/null
  run_cli -y --language eng "$out/complete.tmf" "$out/complete.mkv"
  expect_status 0
  mkvextract "$out/complete.mkv" tags "$out/tags.xml" >/dev/null || fail "mkvextract reads no tags"
  mkvmerge -J "$out/complete.mkv" >"$out/complete.json"
  python3 - "$out/tags.xml" "$out/complete.json" <<'PY' || fail "the tags, the title or the languages are wrong"
import json, sys, xml.etree.ElementTree as ET
levels = {}
for tag in ET.parse(sys.argv[1]).getroot():
    targets = tag.find("Targets")
    if targets.find("TrackUID") is not None:
        continue
    level = (targets.findtext("TargetTypeValue"), targets.findtext("TargetType"))
    levels[level] = [(s.findtext("Name"), s.findtext("String")) for s in tag.findall("Simple")]
want = {
    ("70", "COLLECTION"): [("TITLE", "Show & Tell")],
    ("60", "SEASON"): [("PART_NUMBER", "2")],
    ("50", "EPISODE"): [("TITLE", "Pilot <1>"), ("PART_NUMBER", "04"),
        ("DATE_RELEASED", "2009-09-09"), ("DATE_RECORDED", "2010-05-01"),
        ("SYNOPSIS", 'Said "hello"'), ("DESCRIPTION", 'Said "hello"'), ("GENRE", "Drama"),
        ("GENRE", "Comedy"), ("LAW_RATING", "TV-PG"), ("ACTOR", "Wren Gray"),
        ("ACTOR", "Jane Doe"), ("DIRECTOR", "Ann Lee"), ("DISTRIBUTED_BY", "KQED")],
}
info = json.load(open(sys.argv[2]))
languages = [t["properties"]["language"] for t in info["tracks"]]
ok = (levels == want and info["container"]["properties"]["title"] == "Show & Tell - Pilot <1>"
      and languages == ["eng"] * 3 and not info["errors"] and not info["warnings"])
if not ok:
    print(levels, info["container"]["properties"].get("title"), languages, info["errors"],
          info["warnings"], file=sys.stderr)
sys.exit(0 if ok else 1)
PY
  "$MEDIAINFO" "$out/complete.mkv" >"$out/complete.mediainfo"
  grep -q "^Released date *: 2009-09-09$" "$out/complete.mediainfo" &&
    grep -q "^Recorded date *: 2010-05-01$" "$out/complete.mediainfo" ||
    { cat "$out/complete.mediainfo" >&2; fail "mediainfo reads no dates"; }
  decodes_cleanly -i "$out/complete.mkv" -map 0 -c:s copy
  # A bare recording: the broadcast's name titles it; the language is the locale's, none for C.
  "$TYBUILD" --duration 10 --captions "$out/xds.ty" >/dev/null
  status=0
  LC_ALL= LC_MESSAGES= LANG=fr_FR.UTF-8 "$QUENBY_CLI" -y "$out/xds.ty" "$out/xds.mkv" 2>"$out/err.txt" </dev/null || status=$?
  expect_status 0
  mkvmerge -J "$out/xds.mkv" >"$out/xds.json"
  python3 -c 'import json, sys; i = json.load(open(sys.argv[1])); sys.exit(i["container"]["properties"].get("title") != "QUENBY CAPTIONS" or [t["properties"]["language"] for t in i["tracks"]] != ["fre"] * 3)' "$out/xds.json" ||
    { cat "$out/xds.json" >&2; fail "the bare recording has no title or not the locale's language"; }
  mkvextract "$out/xds.mkv" tags "$out/xds-tags.xml" >/dev/null
  grep -qF "<String>QUENBY CAPTIONS</String>" "$out/xds-tags.xml" || fail "no tag of the broadcast's name"
  status=0
  LC_ALL=C "$QUENBY_CLI" -y "$out/xds.ty" "$out/c.mkv" 2>"$out/err.txt" </dev/null || status=$?
  expect_status 0
  [ "$(mkvmerge -J "$out/c.mkv" | grep -c '"language": "und"')" = 3 ] || fail "the C locale names a language"
  # The transport stream names its service for the show and its audio's language.
  run_cli -y --language de "$out/complete.tmf" "$out/complete.ts"
  expect_status 0
  [ "$("$FFPROBE" -v error -select_streams a -show_entries stream_tags=language -of csv=p=0 "$out/complete.ts")" = ger ] ||
    fail "the transport stream's audio has no language"
  "$FFPROBE" -v error -show_programs -of json "$out/complete.ts" >"$out/programs.json"
  grep -qF '"service_name": "Show & Tell"' "$out/programs.json" ||
    fail "the transport stream's service is not the show"
  run_cli -y --language english "$out/complete.tmf" "$out/bad.mkv"
  expect_status 2
  has_line "quenby-cli: error: --language takes a language code such as eng (ISO 639-2) or en"
  [ ! -e "$out/bad.mkv" ] || fail "a refused language created the output"
  # Chapters a player uses: "Start" and "After a cut at ...", each a millisecond before its first
  # picture as the file stores it; mpv's seek to the second lands on that picture, inside it.
  "$TYBUILD" "${args[@]}" --duration 30 --cut 15.2:100 "$out/cut.ty" >/dev/null
  run_cli -y "$out/cut.ty" "$out/cut.mkv"
  expect_status 0
  "$FFPROBE" -v error -show_chapters -of csv=p=0 "$out/cut.mkv" >"$out/chapters.csv"
  "$FFPROBE" -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$out/cut.mkv" |
    sort -n >"$out/pictures.txt"
  start=$("$FFPROBE" -v error -show_entries format=start_time -of csv=p=0 "$out/cut.mkv")
  played=$("$MPV" --no-config --vo=null --ao=null --start='#2' --frames=1 \
    --term-playing-msg='PLAYED ${=chapter} ${=time-pos}' "$out/cut.mkv" 2>&1 | grep '^PLAYED')
  python3 - "$out/chapters.csv" "$out/pictures.txt" "$start" "$played" <<'PY' || fail "the chapters are not where their pictures are"
import sys
rows = [line.strip().split(",") for line in open(sys.argv[1]) if line.strip()]
names = [r[6] for r in rows]
starts = [int(r[2]) for r in rows]  # nanoseconds
pictures = [round(float(p) * 1000) for p in open(sys.argv[2]) if p.strip()]
start = float(sys.argv[3])
_, chapter, position = sys.argv[4].split()
ok = names == ["Start", "After a cut at 0:00:15"] and all(s % 1000000 == 0 for s in starts)
# A millisecond before a picture, with none between.
for s in starts:
    ms = s // 1000000
    ok = ok and ms + 1 in pictures and not any(ms - 30 < p <= ms for p in pictures)
second = starts[1] / 1e9
ok = ok and chapter == "1" and abs(float(position) + start - (second + 0.001)) < 0.0005
if not ok:
    print(names, starts, sys.argv[4], start, file=sys.stderr)
sys.exit(0 if ok else 1)
PY
  ;;

stop_points)
  # Each stop gives an output that decodes without a word, picture for picture the start of the
  # same conversion without the stop, with its last picture where the stop is, its last pictures
  # shown one picture apart, the audio ending with the pictures, and tysync's judgement of sync;
  # a stop past the end changes nothing.
  # Pictures: display index k shows at (k + 1) / 29.97 s after the first audio time.
  frames_of() {  # frames_of OUTPUT: the decoded pictures' lines, in order
    "$FFMPEG" -nostdin -v error -y -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' || true
  }
  # The index among the source's decoded pictures of the last picture of OUTPUT.
  last_picture() {
    local last
    last=$("$FFMPEG" -nostdin -v error -y -i "$1" -map 0:v:0 -f framemd5 - | awk -F', *' '!/^#/ {h = $NF} END {print h}')
    awk -F', *' -v h="$last" '!/^#/ && $NF == h && !f {print n + 0; f = 1} !/^#/ {n++}' "$out/source.md5"
  }
  ends_of() {  # ends_of OUTPUT: where the video's and the audio's last frames end, in seconds
    local kind
    for kind in v a; do
      "$FFPROBE" -v error -select_streams "$kind:0" -show_entries packet=pts_time,duration_time \
        -of csv=p=0 "$1" | awk -F, '{e = $1 + $2; if (e > m) m = e} END {print m}'
    done
  }
  "$FFMPEG" -nostdin -v error -i "$rec/long.m2v" -map 0:v:0 -f framemd5 "$out/source.md5"
  src=(--video "$rec/long.m2v" --audio "$rec/long.mp2")
  run_cli -y "$rec/long.ty" "$out/whole.mpg"
  run_cli -y --skip-time 0:30 "$rec/long.ty" "$out/from30.mpg"
  run_cli -y --skip-chunks 20 "$rec/long.ty" "$out/from20.mpg"
  frames_of "$out/whole.mpg" >"$out/whole.txt"
  frames_of "$out/from30.mpg" >"$out/from30.txt"
  frames_of "$out/from20.mpg" >"$out/from20.txt"
  # 50 chunks: the pictures ffmpeg reads from them, the last of which they may cut.
  head=$(head_frames "$rec/long.ty" 50)
  # 40 s: display index 1197 shows at 39.97 s; pictures decoded after the first one of 40 s
  # and later, in the recording's order, are left out with it.
  cases="time|--stop-time 0:40|whole|1194|1198|0.034|0:00:40
chunks|--stop-chunks 50|whole|$((head - 4))|$((head - 1))|0.034|0:00:4[0-9]
skip_time|--skip-time 0:30 --stop-time 0:40|from30|1194|1198|0.034|0:00:(09|10)
skip_chunks|--skip-chunks 20 --stop-chunks 50|from20|$((head - 4))|$((head - 1))|0.034|0:00:[23][0-9]
skip_chunks_time|--skip-chunks 20 --stop-time 0:40|from20|1194|1198|0.034|0:00:[23][0-9]"
  # A stop in chunks lands after an I or P picture, between its B pictures or after them: a
  # dozen stops in a row meet each. The picture whose B pictures the stop cuts off is left out
  # with them, and the pictures before it show without a gap. The audio of the last pictures
  # that lies in the stop chunk, before the next picture, is not converted: the audio may end
  # up to a few audio frames before the pictures, never after them.
  for n in $(seq 40 51) percent; do
    stop="chunks_$n|--stop-chunks $n"
    if [ "$n" = percent ]; then
      stop="percent_45|--stop-percent 45"
      run_cli -y --stop-percent 45 "$rec/long.ty" "$out/percent_45.mpg"
      n=$(sed -n 's/^Stopping at chunk \([0-9]*\)$/\1/p' "$out/err.txt")
    fi
    nhead=$(head_frames "$rec/long.ty" "$n")
    cases+=$'\n'"$stop|whole|$((nhead - 4))|$((nhead - 1))|0.1|0:00:[3-5][0-9]"
  done
  while IFS='|' read -r name args unstopped last_low last_high short duration; do
    read -ra words <<<"$args"
    run_cli -y "${words[@]}" "$rec/long.ty" "$out/$name.mpg"
    expect_status 0
    ends_done
    grep -qE "^Wrote .*, $duration of pictures$" "$out/err.txt" || { cat "$out/err.txt" >&2; fail "$name: not $duration of pictures"; }
    decodes_cleanly -i "$out/$name.mpg"
    checks_clean "$out/$name.mpg"
    frames_of "$out/$name.mpg" >"$out/$name.txt"
    n=$(wc -l <"$out/$name.txt")
    head -n "$n" "$out/$unstopped.txt" | cmp -s - "$out/$name.txt" ||
      fail "$name: its pictures are not the first $n of the conversion without the stop"
    last=$(last_picture "$out/$name.mpg")
    echo "$name: $n pictures, the last one source picture $last"
    in_range "$name: last picture" "${last:--1}" "$last_low" "$last_high"
    ends=$(ends_of "$out/$name.mpg" | paste -sd' ')
    read -r video_end audio_end <<<"$ends"
    echo "$name: the video ends at $video_end s, the audio at $audio_end s"
    awk -v v="$video_end" -v a="$audio_end" -v s="$short" 'BEGIN { d = v - a; exit !(d < s && d > -0.034) }' ||
      fail "$name: the audio ends at $audio_end s, the pictures at $video_end s"
    steps=$(tail_steps "$out/$name.mpg")
    echo "$name: the last pictures' display times step by $steps ticks"
    [ "$steps" = 3003 ] || fail "$name: the last pictures are not one picture apart: steps of $steps ticks"
    "$TYSYNC" "${src[@]}" "$out/$name.mpg" >"$out/$name.sync" || true
    for judgement in "program stream" "picture order" "picture timestamps" "audio timestamps" sync; do
      grep -q "^PASS $judgement:" "$out/$name.sync" || { cat "$out/$name.sync" >&2; fail "$name: tysync: $judgement"; }
    done
  done <<<"$cases"
  # Chunks count from the recording's start, as --skip-chunks counts them: the same stop
  # after two starts ends at the same picture.
  [ "$(tail -n1 "$out/chunks.txt" | awk -F', *' '{print $NF}')" = "$(tail -n1 "$out/skip_chunks.txt" | awk -F', *' '{print $NF}')" ] ||
    fail "--stop-chunks 50 ends at another picture after --skip-chunks 20"
  [ "$(tail -n1 "$out/time.txt" | awk -F', *' '{print $NF}')" = "$(tail -n1 "$out/skip_time.txt" | awk -F', *' '{print $NF}')" ] ||
    fail "--stop-time 0:40 ends at another picture after --skip-time 0:30"
  # A stop past the end converts to the end.
  for past in "--stop-chunks 100000" "--stop-time 99:00" "--stop-percent 100"; do
    # shellcheck disable=SC2086
    run_cli -y $past "$rec/long.ty" "$out/past.mpg"
    expect_status 0
    ends_done
    cmp "$out/past.mpg" "$out/whole.mpg" || fail "$past: not the whole conversion"
  done
  # A pipe is read in order: both stops work there as on the file.
  for stop in "--stop-chunks 50" "--stop-time 0:40"; do
    status=0
    # shellcheck disable=SC2086
    # The reader ends before the pipe does, which pipefail would take for a failure of cat's.
    "$QUENBY_CLI" -y $stop - "$out/pipe.mpg" 2>"$out/err.txt" < <(cat "$rec/long.ty") || status=$?
    expect_status 0
    ends_done
    file=$out/chunks.mpg
    [ "$stop" = "--stop-chunks 50" ] || file=$out/time.mpg
    cmp "$out/pipe.mpg" "$file" || fail "$stop on a pipe converts otherwise than on the file"
  done
  status=0
  "$QUENBY_CLI" -y --stop-percent 50 - "$out/no.mpg" 2>"$out/err.txt" < <(cat "$rec/long.ty") || status=$?
  expect_status 2
  has_line "Invalid stop amount: 50 (Stop at in percent needs a recording whose size is known: a pipe tells it only at its end)"
  [ ! -e "$out/no.mpg" ] || fail "a refused conversion created its output"
  ;;

stop_outputs)
  # Every container closes at the stop as at the end, its captions those up to there; a batch
  # stops each of its recordings.
  "$TYBUILD" --duration 20 --size 352x240 --video-bitrate 1M --captions "$out/cap.ty" >/dev/null
  for ext in mkv ts mpg; do
    run_cli -y --stop-time 0:08 "$out/cap.ty" "$out/cap.$ext"
    expect_status 0
    ends_done
    grep -qxE "Wrote $out/cap\.$ext \(.*\), 0:00:08 of pictures" "$out/err.txt" ||
      { cat "$out/err.txt" >&2; fail "cap.$ext: not 0:00:08 of pictures"; }
    decodes_cleanly -i "$out/cap.$ext"
    # Display index k shows at (k + 1) / 29.97 s: 8 s is the time of picture 239.
    pictures=$("$FFPROBE" -v error -i "$out/cap.$ext" -select_streams v:0 -count_frames \
      -show_entries stream=nb_read_frames -of csv=p=0 | awk -F, 'NR == 1 {print $1}')
    echo "$ext: $pictures pictures"
    in_range "pictures of cap.$ext" "$pictures" 236 239
  done
  # The cues beside the program stream end by its last picture.
  grep -q "^Captions: [0-9]* cues written to $out/cap.srt$" "$out/err.txt" ||
    { cat "$out/err.txt" >&2; fail "no captions beside the stopped output"; }
  last_end=$(grep -- '-->' "$out/cap.srt" | tail -n1 | sed 's/.*--> //; s/,/./' | awk -F: '{print $1 * 3600 + $2 * 60 + $3}')
  echo "the last cue ends at $last_end s"
  awk -v e="$last_end" 'BEGIN { exit !(e > 0 && e <= 8.1) }' || fail "a cue ends at $last_end s, after the stop"
  # AC-3 frames run across records: the one a stop cuts takes its rest from past the stop, also
  # where the stop leaves out a picture whose B pictures it cuts off.
  for series in 1 2; do
    "$TYBUILD" --series $series --unit directv --audio ac3 --duration 12 --size 352x240 \
      --video-bitrate 2M --keep-es "$out/ac3_$series.ty" >/dev/null
    mv "$out/ac3_$series.m2v" "$out/src_$series.m2v"
    mv "$out/ac3_$series.ac3" "$out/src_$series.ac3"
    for stop in "--stop-chunks "{4..9} "--stop-time 0:06"; do
      # shellcheck disable=SC2086
      run_cli -y $stop "$out/ac3_$series.ty" "$out/ac3.mpg"
      expect_status 0
      ends_done
      decodes_cleanly -i "$out/ac3.mpg"
      steps=$(tail_steps "$out/ac3.mpg")
      [ "$steps" = 3003 ] || fail "series $series $stop: the last pictures step by $steps ticks"
      "$TYSYNC" --video "$out/src_$series.m2v" --audio "$out/src_$series.ac3" "$out/ac3.mpg" >"$out/ac3.sync" || true
      for judgement in "program stream" "substream headers" "audio timestamps" sync; do
        grep -q "^PASS $judgement:" "$out/ac3.sync" || { cat "$out/ac3.sync" >&2; fail "series $series $stop: tysync: $judgement"; }
      done
    done
  done
  run_cli -j 2 -o "$out/batch" --stop-chunks 20 "$rec/clean.ty" "$rec/long.ty"
  expect_status 0
  run_cli -y --stop-chunks 20 "$rec/long.ty" "$out/long.mpg"
  cmp "$out/batch/long.mpg" "$out/long.mpg" || fail "the batch stops long.ty otherwise than alone"
  run_cli -y --stop-chunks 20 "$rec/clean.ty" "$out/clean.mpg"
  cmp "$out/batch/clean.mpg" "$out/clean.mpg" || fail "the batch stops clean.ty otherwise than alone"
  ;;

stop_refused)
  # A stop that cannot be is refused before anything is created, in one line; the command line
  # gives one place to stop.
  refused_each <<'CASES'
--stop-chunks abc|Invalid stop amount: abc (Stop at takes a whole number of chunks, more than the start's)
--stop-chunks 0|Invalid stop amount: 0 (Stop at must lie after the start, chunk 0)
--skip-chunks 5 --stop-chunks 5|Invalid stop amount: 5 (Stop at must lie after the start, chunk 5)
--stop-percent 0|Invalid stop amount: 0 (Stop at takes a whole percentage from 1 to 100)
--stop-percent 101|Invalid stop amount: 101 (Stop at takes a whole percentage from 1 to 100)
--stop-time 1:5|Invalid stop amount: 1:5 (Stop at takes minutes and seconds as M:SS, with seconds under 60)
--stop-time 0:00|Invalid stop amount: 0:00 (Stop at must lie after the start, at 0:00 of programme time)
CASES
  usage_refused_each <<'LINES'
--stop-chunks 1 --stop-time 0:05 in.ty out.mpg|--stop-chunks and --stop-time exclude each other: give one place to stop
--stop-percent 5 --stop-chunks 1 in.ty out.mpg|--stop-chunks and --stop-percent exclude each other: give one place to stop
in.ty --stop-time|--stop-time needs minutes and seconds as M:SS
--stop-chunks in.ty out.mpg|--stop-chunks needs a whole number of chunks before in.ty: its value is missing
info --stop-time 0:05 in.ty|--stop-time does not apply to info
LINES
  ;;

*)
  fail "unknown case"
  ;;
esac
echo "ok ($case_name)"
