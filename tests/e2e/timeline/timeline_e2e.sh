#!/usr/bin/env bash
# One timeline case of quenby-cli: `timeline_e2e.sh CASE`. Each recording (built once by case
# "recordings") converts in both modes; ffmpeg must decode the outputs without a word and tysync
# must find every source picture and audio frame in them, in order and in sync. Case "judge"
# checks tysync itself on outputs that ffmpeg muxes from the source streams.
# Environment: QUENBY_CLI, TYBUILD, TYSYNC, FFMPEG, WORK.
# shellcheck disable=SC2016  # Perl expressions stay in single quotes
set -euo pipefail

case_name=$1
rec=$WORK/recordings
out=$WORK/$case_name
common=(--duration 16 --size 352x240 --video-bitrate 2M --keep-es)

# tybuild options of each recording; --audio-start also tells tysync where the audio starts.
options() {
  case $1 in
  clean) ;;
  cut_forward) echo --cut 6:100 ;;
  cut_backward) echo --cut 6:-100 ;;
  two_cuts) echo --cut 5:300 --cut 11:-7200 ;;
  cut_across_wrap) echo --first-pts-ticks 8589000000 --cut 3:20 ;;  # the wrap lies 10.4 s in
  glitch_1) echo --glitch-chunks 15 ;;
  glitch_3) echo --glitch-chunks 14,15,16 ;;
  audio_early) echo --audio-start -0.4 ;;
  audio_late) echo --audio-start 0.4 ;;
  # The layouts of other units, with a cut or a glitch on the way.
  series2) echo --series 2 --cut 6:100 ;;
  series2_zeros) echo --series 2 --seq-zeros -1 --split-headers --glitch-chunks 15 ;;
  directv) echo --unit directv --cut 6:-100 ;;
  series2_directv) echo --series 2 --unit directv --glitch-chunks 15 ;;
  old_count) echo --series 2 --old-count --max-record 3000 ;;
  audio_subtype_4) echo --audio-data-subtype 4 --audio-start -0.4 ;;
  # AC-3 (of DirecTV units, at 384k), with a glitch close behind the cut.
  series2_ac3) echo --series 2 --unit directv --audio ac3 --cut 4:100 --glitch-chunks 10 ;;
  series1_ac3) echo --unit directv --audio ac3 --cut 6:-100 --glitch-chunks 15 ;;
  *) return 1 ;;
  esac
}
recordings=(clean cut_forward cut_backward two_cuts cut_across_wrap glitch_1 glitch_3 audio_early audio_late
  series2 series2_zeros directv series2_directv old_count audio_subtype_4 series2_ac3 series1_ac3)

problems=()
problem() {
  echo "PROBLEM: $*"
  problems+=("$*")
}

# Prints what ffmpeg's decoders say about a file; nothing is the only good answer.
decode_errors() {
  "$FFMPEG" -nostdin -v error "$@" -f null - 2>&1 || echo "(ffmpeg exit status $?)"
}

# Runs tysync and keeps its report: judge NAME [tysync arguments...]; $judged holds its exit status.
judge() {
  local name=$1
  shift
  judged=0
  "$TYSYNC" "$@" >"$out/$name.sync" 2>&1 || judged=$?
  sed "s/^/  /" "$out/$name.sync"
}

# quenby-cli must exit 0 and end with "Done.": convert NAME [quenby-cli arguments...]
convert() {
  local name=$1 status=0
  shift
  "$QUENBY_CLI" -y "$@" 2>"$out/$name.err" </dev/null || status=$?
  [ "$status" -eq 0 ] || problem "$name: quenby-cli exits $status"
  [ "$(tail -n2 "$out/$name.err" | head -n1)" = "Done." ] && grep -q "^Wrote " <(tail -n1 "$out/$name.err") ||
    problem "$name: the status lines do not end with Done. and the outputs"
  local lines
  lines=$(wc -l <"$out/$name.err")
  echo "quenby-cli ($name), $lines status lines:"
  if [ "$lines" -le 12 ]; then
    sed "s/^/  /" "$out/$name.err"
  else
    head -n 8 "$out/$name.err" | sed "s/^/  /" && echo "  ..." && tail -n 3 "$out/$name.err" | sed "s/^/  /"
  fi
}

rm -rf "$out" && mkdir -p "$out"
case $case_name in
recordings)
  rm -rf "$rec" && mkdir -p "$rec"
  pids=()
  for name in "${recordings[@]}"; do
    # shellcheck disable=SC2046
    bitrate=(--audio-bitrate 96k)
    [[ "$(options "$name")" != *"--audio ac3"* ]] || bitrate=()
    "$TYBUILD" "${common[@]}" "${bitrate[@]}" $(options "$name") "$rec/$name.ty" &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  [ "$failed" -eq 0 ] || { echo "FAIL: $failed tybuild runs failed" >&2; exit 1; }
  ;;

judge)
  # Outputs right by construction pass, and each kind of fault fails the judgement it belongs to.
  # expect WANT NAME [tysync arguments...]: WANT is "pass" or the judgements that must fail, comma-separated
  expect() {
    local want=$1 name=$2 failed
    shift 2
    echo "$name:"
    judge "$name" "$@"
    failed=$(sed -n 's/^FAIL \([^:]*\):.*/\1/p' "$out/$name.sync" | paste -sd, -)
    if [ "$want" = pass ]; then
      [ "$judged" -eq 0 ] || problem "$name: tysync fails a right output"
    else
      [ "$judged" -eq 1 ] || problem "$name: tysync exits $judged, expected 1"
      [ "$failed" = "$want" ] || problem "$name: failed judgements '$failed', expected '$want'"
    fi
  }
  # mux OUT.mpg RECORDING AUDIO_INPUT_OPTIONS OUTPUT_OPTIONS...: ffmpeg muxes the source streams
  mux() {
    local to=$1 from=$2 audio_options=$3
    shift 3
    # shellcheck disable=SC2086
    "$FFMPEG" -nostdin -v error -y -i "$rec/$from.m2v" $audio_options -i "$rec/$from.mp2" -c copy "$@" "$to"
  }
  src=(--video "$rec/clean.m2v" --audio "$rec/clean.mp2")
  mux "$out/vob.mpg" clean "" -f vob
  expect pass vob "${src[@]}" "$out/vob.mpg"
  mux "$out/mpeg1.mpg" clean "" -f mpeg
  expect pass mpeg1_packs "${src[@]}" "$out/mpeg1.mpg"
  # AC-3 as ffmpeg puts it in private stream 1; a substream header that miscounts fails.
  ac3=(--video "$rec/series2_ac3.m2v" --audio "$rec/series2_ac3.ac3")
  "$FFMPEG" -nostdin -v error -y -i "$rec/series2_ac3.m2v" -i "$rec/series2_ac3.ac3" -c copy -f vob "$out/ac3.mpg"
  expect pass ac3 "${ac3[@]}" "$out/ac3.mpg"
  perl -e 'local $/; my $d = <STDIN>; my $p = index($d, "\x00\x00\x01\xBD");
    my $h = $p + 9 + ord substr($d, $p + 8, 1); substr($d, $h + 1, 1) = chr(ord(substr($d, $h + 1, 1)) + 1);
    print $d' <"$out/ac3.mpg" >"$out/ac3_miscounted.mpg"
  expect "substream headers" ac3_miscounted "${ac3[@]}" "$out/ac3_miscounted.mpg"
  mux "$out/wrap.mpg" clean "" -output_ts_offset 95440 -f vob
  expect pass across_wrap "${src[@]}" "$out/wrap.mpg"
  for name in audio_early audio_late; do
    start=$(options "$name" | awk '{print $2}')
    mux "$out/$name.mpg" "$name" "-itsoffset $start" -f vob
    expect pass "$name" --video "$rec/$name.m2v" --audio "$rec/$name.mp2" --audio-start "$start" "$out/$name.mpg"
    expect sync "${name}_unsaid" --video "$rec/$name.m2v" --audio "$rec/$name.mp2" "$out/$name.mpg"
  done
  mux "$out/late.mpg" clean "-itsoffset 0.03" -f vob  # 2700 ticks, more than one audio frame
  expect sync audio_behind "${src[@]}" "$out/late.mpg"
  # restamp IN OUT EXPR: rewrites the PTS of each MPEG-2 PES packet of ffmpeg's output to what the
  # Perl expression EXPR gives from $id (stream id), $n (count of earlier stamped packets of that
  # stream) and $pts; undef takes the PTS away.
  restamp() {
    EXPR=$3 perl -e '
      local $/; my $d = <STDIN>; my ($p, %n) = (0);
      my $f = eval "sub { my (\$id, \$n, \$pts) = \@_; $ENV{EXPR} }" or die $@;
      while ($p + 6 <= length $d) {
        my $id = ord substr($d, $p + 3, 1);
        if ($id == 0xBA) { $p += 14 + (ord(substr($d, $p + 13, 1)) & 7); next }
        if ($id == 0xB9) { $p += 4; next }
        my $len = 6 + unpack("n", substr($d, $p + 4, 2));
        my $flags = ord substr($d, $p + 7, 1);
        if (($id == 0xE0 || $id == 0xC0) && ($flags & 0x80)) {
          my @b = map { ord } split //, substr($d, $p + 9, 5);
          my $pts = (($b[0] & 0x0E) << 29) | ($b[1] << 22) | (($b[2] >> 1) << 15) | ($b[3] << 7) | ($b[4] >> 1);
          my $new = $f->($id, $n{$id}++, $pts);
          if (!defined $new) {
            my $fields = ($flags & 0x40) ? 10 : 5;
            substr($d, $p + 7, 1) = chr($flags & 0x3F);
            substr($d, $p + 9, $fields) = "\xFF" x $fields;
          } else {
            my $v = $new % 2**33;
            substr($d, $p + 9, 5) = pack("C5", ($b[0] & 0xF0) | (($v >> 29) & 0x0E) | 1, ($v >> 22) & 0xFF,
                                         (($v >> 14) & 0xFE) | 1, ($v >> 7) & 0xFF, (($v << 1) & 0xFE) | 1);
          }
        }
        $p += $len;
      }
      print $d;' <"$1" >"$2"
  }
  # Every second timestamp goes, so that the judge infers them as a player does.
  restamp "$out/vob.mpg" "$out/sparse.mpg" '$n % 2 ? undef : $pts'
  expect pass inferred_timestamps "${src[@]}" "$out/sparse.mpg"
  # The first picture shows 0.71 s late, as in older conversions.
  restamp "$out/vob.mpg" "$out/first_late.mpg" '$id == 0xE0 && $n == 0 ? $pts + 64000 : $pts'
  expect "picture order,sync" first_late "${src[@]}" "$out/first_late.mpg"
  # Both streams skip 0.1 s from 8 s on: a hole in the timeline, still in sync.
  restamp "$out/vob.mpg" "$out/hole.mpg" '$pts >= 720000 ? $pts + 9000 : $pts'
  expect "picture timestamps,audio timestamps" hole "${src[@]}" "$out/hole.mpg"
  mux "$out/short.mpg" clean "" -t 10 -f vob
  expect "pictures,audio frames" cut_short "${src[@]}" "$out/short.mpg"
  # Bytes between two packs belong to no packet; inside a packet they would damage a picture too.
  head -c $((150 * 2048)) "$out/vob.mpg" >"$out/damaged.mpg"
  printf 'QUENBY' >>"$out/damaged.mpg"
  tail -c +$((150 * 2048 + 1)) "$out/vob.mpg" >>"$out/damaged.mpg"
  expect "program stream" stray_bytes "${src[@]}" "$out/damaged.mpg"
  expect pass separate "${src[@]}" --separate "$rec/clean.m2v" "$rec/clean.mp2"
  cat "$rec/clean.mp2" "$rec/clean.mp2" >"$out/twice.mp2"
  expect "audio frames" separate_twice "${src[@]}" --separate "$rec/clean.m2v" "$out/twice.mp2"
  grep -q "extra 667 " "$out/separate_twice.sync" || problem "separate_twice: the second copy is not extra"
  judge usage --video "$rec/clean.m2v" "$out/vob.mpg"
  [ "$judged" -eq 2 ] || problem "usage: tysync exits $judged without --audio, expected 2"
  judge unreadable "${src[@]}" "$out/none.mpg"
  [ "$judged" -eq 2 ] || problem "unreadable: tysync exits $judged on a missing file, expected 2"
  # The source streams repeat nothing, so every match is unambiguous.
  grep -q "^source: 480 pictures (0 repeated), 667 audio frames (0 repeated)$" "$out/vob.sync" ||
    problem "the source repeats pictures or audio frames"
  ;;

*)
  options "$case_name" >/dev/null || { echo "FAIL: no case $case_name" >&2; exit 2; }
  audio=mp2 audio_format=mp3
  [[ "$(options "$case_name")" != *"--audio ac3"* ]] || audio=ac3 audio_format=ac3
  src=(--video "$rec/$case_name.m2v" --audio "$rec/$case_name.$audio")
  start=$(options "$case_name" | sed -n 's/.*--audio-start \([^ ]*\).*/\1/p')
  [ -z "$start" ] || src+=(--audio-start "$start")

  convert one_file "$rec/$case_name.ty" "$out/out.mpg"
  # One line per cut with its jump; one pair per glitched chunk and stream; nothing else.
  case $case_name in
  cut_forward) jumps="+100.000" ;;
  cut_backward) jumps="-100.000" ;;
  two_cuts) jumps="+300.000 -7200.000" ;;
  cut_across_wrap) jumps="+20.000" ;;
  series2 | series2_ac3) jumps="+100.000" ;;
  directv | series1_ac3) jumps="-100.000" ;;
  *) jumps="" ;;
  esac
  found=$(sed -n 's/^Cut in chunk #[0-9A-F]\{8\} at [0-9]:[0-9][0-9]:[0-9][0-9]: the timestamps jump by \([-+0-9.]*\) seconds; the timeline goes on without a gap$/\1/p' \
    "$out/one_file.err" | paste -sd' ' -)
  [ "$found" = "$jumps" ] || problem "cut lines give jumps '$found', expected '$jumps'"
  glitched=$(options "$case_name" | sed -n 's/.*--glitch-chunks \([0-9,]*\).*/\1/p' | tr ',' ' ')
  want=""
  for n in $glitched; do
    for kind in video audio; do want+="chunk #$(printf '%08X' "$n") kept without its wrong $kind timestamps"$'\n'; done
  done
  got=$(grep ' kept without its wrong ' "$out/one_file.err" | sort || true)
  [ "$got" = "$(printf '%s' "$want" | sort)" ] || problem "glitch lines: '$got'"
  errors=$(decode_errors -i "$out/out.mpg")
  [ -z "$errors" ] || problem "one_file: ffmpeg reports: $(head -3 <<<"$errors")"
  echo "tysync (one file):"
  judge one_file "${src[@]}" "$out/out.mpg"
  [ "$judged" -eq 0 ] || problem "one_file: tysync: $(grep -c '^FAIL' "$out/one_file.sync") judgements fail"

  # Matroska and the transport stream carry the same timeline: ffmpeg decodes them without a word,
  # and tysync judges what ffmpeg copies out of them into a program stream.
  for container in mkv ts; do
    convert "$container" "$rec/$case_name.ty" "$out/out.$container"
    errors=$(decode_errors -i "$out/out.$container")
    [ -z "$errors" ] || problem "$container: ffmpeg reports: $(head -3 <<<"$errors")"
    "$FFMPEG" -nostdin -v error -y -copyts -i "$out/out.$container" -map 0:v -map 0:a -c copy -f vob \
      "$out/from_$container.mpg" || problem "$container: ffmpeg cannot copy the streams out"
    echo "tysync ($container):"
    judge "$container" "${src[@]}" "$out/from_$container.mpg"
    [ "$judged" -eq 0 ] || problem "$container: tysync: $(grep -c '^FAIL' "$out/$container.sync") judgements fail"
  done

  convert separate -s "$rec/$case_name.ty" "$out/out.m2v" "$out/out.$audio"
  errors=$(decode_errors -f mpegvideo -i "$out/out.m2v")$(decode_errors -f $audio_format -i "$out/out.$audio")
  [ -z "$errors" ] || problem "separate: ffmpeg reports: $(head -3 <<<"$errors")"
  echo "tysync (separate files):"
  judge separate "${src[@]}" --separate "$out/out.m2v" "$out/out.$audio"
  [ "$judged" -eq 0 ] || problem "separate: tysync: $(grep -c '^FAIL' "$out/separate.sync") judgements fail"
  ;;
esac

if [ "${#problems[@]}" -gt 0 ]; then
  echo "FAIL ($case_name): ${#problems[@]} problems" >&2
  exit 1
fi
echo "PASS ($case_name)"
