#!/usr/bin/env bash
# One end-to-end case of quenby-cli: `cli_e2e.sh CASE`. Recordings come from tybuild
# (case "recordings" builds them once); ffmpeg and ffprobe judge what quenby-cli writes.
# Environment: QUENBY_CLI, TYBUILD, FFMPEG, FFPROBE, SAMPLE, WORK.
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

# The design drops the last two chunks and the group still open at the end, so the judge of
# a clean conversion is ffmpeg's own reading of the recording without its last two chunks.
head_counts() {
  local chunks=$(($(stat -c %s "$rec/clean.ty") / chunk))
  head -c $(((chunks - 2) * chunk)) "$rec/clean.ty" >"$out/head.ty"
  src_v=$(count_frames "$rec/clean.m2v" v) src_a=$(count_frames "$rec/clean.mp2" a -f mp3)
  head_v=$(count_frames "$out/head.ty" v) head_a=$(count_frames "$out/head.ty" a)
}

# The open group is one picture (ffmpeg also counts the cut one) and the audio beside it.
judge_counts() {
  echo "video: source $src_v, without the last two chunks $head_v, output $out_v"
  echo "audio: source $src_a, without the last two chunks $head_a, output $out_a"
  in_range "video frames" "$out_v" $((head_v - 2)) "$head_v"
  in_range "audio frames" "$out_a" $((head_a - 3)) "$head_a"
}

rm -rf "$out" && mkdir -p "$out"
case $case_name in
recordings)
  rm -rf "$rec" && mkdir -p "$rec"
  "$TYBUILD" --duration 10 --keep-es "$rec/clean.ty" >/dev/null
  "$TYBUILD" --duration 100 --size 352x240 --video-bitrate 1M --audio-bitrate 64k --keep-es \
    "$rec/long.ty" >/dev/null
  "$TYBUILD" --duration 10 --glitch-chunks 10,20,21 "$rec/glitch.ty" >/dev/null
  ;;

clean)
  run_cli -y "$rec/clean.ty" "$out/out.mpg"
  expect_status 0
  [ "$(tail -n1 "$out/err.txt")" = "Done." ] || fail "last status line is not Done."
  decodes_cleanly -i "$out/out.mpg"
  head_counts
  out_v=$(count_frames "$out/out.mpg" v) out_a=$(count_frames "$out/out.mpg" a)
  judge_counts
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
  head_counts
  out_v=$(count_frames "$out/video.m2v" v -f mpegvideo) out_a=$(count_frames "$out/audio.mp2" a -f mp3)
  judge_counts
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
  index=$(grep -v '^#' "$out/source.md5" | awk -F', *' -v h="$first" '$NF == h {print NR - 1; exit}')
  [ -n "$index" ] || fail "the first output picture is not a source picture"
  echo "first output picture is source picture $index"
  in_range "start picture" "$index" $((88 * 30000 / 1001)) $((93 * 30000 / 1001))
  ;;

glitch)
  # Chunks 10, 20 and 21 carry timestamps an hour off: they are dropped, the rest converts.
  run_cli -y "$rec/glitch.ty" "$out/out.mpg"
  expect_status 0
  for n in 0000000A 00000014 00000015; do has_line "skipping chunk #$n"; done
  [ "$(grep -c '^skipping chunk #' "$out/err.txt")" -eq 3 ] || fail "other chunks skipped"
  [ "$(tail -n1 "$out/err.txt")" = "Done." ] || fail "last status line is not Done."
  duration=$("$FFPROBE" -v error -show_entries format=duration -of csv=p=0 "$out/out.mpg")
  echo "duration $duration s of a 10 s recording"
  awk -v d="$duration" 'BEGIN { exit !(d >= 9) }' || fail "the output stops early ($duration s)"
  ;;

check)
  run_cli -y "$rec/clean.ty" "$out/out.mpg"
  expect_status 0
  status=0
  "$QUENBY_CLI" check "$out/out.mpg" >"$out/report.txt" 2>"$out/err.txt" || status=$?
  expect_status 0
  [ "$(cat "$out/report.txt")" = $'No errors found.\nDone.' ] || fail "report: $(cat "$out/report.txt")"
  # A video elementary stream starts with a sequence header, which no program stream holds.
  "$QUENBY_CLI" check "$rec/clean.m2v" >"$out/report.txt" 2>"$out/err.txt" || status=$?
  expect_status 1
  grep -qxF "I don't understand B3" "$out/report.txt" || fail "report: $(cat "$out/report.txt")"
  grep -qF "error: I don't understand B3 at byte 00000004" "$out/err.txt" || fail "no reason"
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
  for args in "--skip-chunks abc" "--audio-offset x1"; do
    read -ra words <<<"$args"
    run_cli -y "${words[@]}" "$SAMPLE" "$out/out.mpg"
    expect_status 1
    grep -qF "is not a valid integer value." "$out/err.txt" || fail "no conversion error ($args)"
  done
  ;;

usage)
  status=0
  "$QUENBY_CLI" --help >"$out/help.txt" || status=$?
  expect_status 0
  grep -q "^Usage: quenby-cli" "$out/help.txt" || fail "help has no usage line"
  [ "$("$QUENBY_CLI" --version)" = "quenby-cli 0.32" ] || fail "version"
  while IFS= read -r line; do
    read -ra words <<<"$line"
    run_cli "${words[@]}"
    [ "$status" -eq 2 ] || fail "'$line' exits $status, expected 2"
    grep -q "^quenby-cli: " "$out/err.txt" || fail "'$line' gives no message"
  done <<'LINES'

in.ty
-s in.ty out.m2v
-y -n in.ty out.mpg
--skip-chunks 1 --skip-percent 2 in.ty out.mpg
--no-such-option in.ty out.mpg
check
excerpt in.ty
LINES
  ;;

*)
  fail "unknown case"
  ;;
esac
echo "ok ($case_name)"
