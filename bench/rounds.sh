# Alternating timed rounds of several commands, for the benchmarks that compare them on a
# machine shared with others: the order turns every round, so that each command runs first,
# second, ... in turn, and the figures are medians with their ranges.
# Each command is an array cmd_NAME; a function before_run NAME, when defined, runs untimed
# before each run (to remove the outputs of the run before).
#   rounds_run ROUNDS NAME...      one round that is not counted, then ROUNDS rounds
#   rounds_table BYTES NAME...     time (median, range), MB/s of BYTES, processor time (user
#                                  and system: less swayed by the others' load), peak memory
#   rounds_ratio NUM DEN           time of NUM / time of DEN: of the medians, and the range of
#                                  the ratios within each round (both ran close in time); the
#                                  same of the processor times
#   rounds_us NAME [FIELD]         the median time in microseconds (FIELD 4: processor time)
#   rounds_in_memory               makes $shm, a folder in memory (QUENBY_BENCH_SHM) that
#                                  goes when the script ends, like everything in rounds_remove
rounds_dir=$(mktemp -d)
rounds_remove=("$rounds_dir")
trap 'rm -rf "${rounds_remove[@]}"' EXIT

rounds_in_memory() {
  shm=${QUENBY_BENCH_SHM:-/dev/shm/quenby-bench-$(id -u)}
  mkdir -p "$shm"
  rounds_remove+=("$shm")
}

rounds_measure() {
  local name=$1 rc=0 start end
  local -n cmd="cmd_$name"
  if declare -F before_run >/dev/null; then before_run "$name"; fi
  start=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$rounds_dir/$name.rss" "${cmd[@]}" >/dev/null \
    2>"$rounds_dir/$name.err" || rc=$?
  end=$(date +%s%N)
  # microseconds, peak KiB, exit status, microseconds of processor time (user and system)
  tail -n1 "$rounds_dir/$name.rss" | awk -v us=$(((end - start) / 1000)) -v rc=$rc \
    '{printf "%d %d %d %d\n", us, $1, rc, ($2 + $3) * 1e6}' >>"$rounds_dir/$name.runs"
  if [ "$rc" != 0 ] && [ ! -f "$rounds_dir/$name.failed" ]; then
    echo "$name failed (exit $rc): $(head -c 300 "$rounds_dir/$name.err")" | tee "$rounds_dir/$name.failed"
  fi
}

rounds_run() {
  local rounds=$1 r k name line
  shift
  local names=("$@")
  for name in "${names[@]}"; do rounds_measure "$name"; done
  for name in "${names[@]}"; do : >"$rounds_dir/$name.runs"; done
  for ((r = 0; r < rounds; r++)); do
    line="round $((r + 1)):"
    for ((k = 0; k < ${#names[@]}; k++)); do
      name=${names[$(((r + k) % ${#names[@]}))]}
      rounds_measure "$name"
      line+=" $name $(tail -n1 "$rounds_dir/$name.runs" | awk '{printf $3 ? "failed" : "%.3f s", $1 / 1e6}')"
    done
    echo "$line"
  done
}

# rounds_column NAME FIELD: the field of the successful runs, sorted.
rounds_column() { awk -v f="$2" '$3 == 0 {print $f}' "$rounds_dir/$1.runs" | sort -n; }
rounds_median() { awk '{v[NR] = $1} END {if (NR) printf "%d\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; else print 0}'; }
rounds_us() { rounds_column "$1" "${2:-1}" | rounds_median; }

rounds_table() {
  local bytes=$1 name
  shift
  printf '%-12s %9s %17s %7s %6s %15s %21s %5s\n' "" "median s" "range s" "spread" "MB/s" \
    "cpu s (range)" "peak MiB (range)" "runs"
  for name in "$@"; do
    local us min max cpu cmin cmax kib kmin kmax ok all
    all=$(wc -l <"$rounds_dir/$name.runs")
    ok=$(rounds_column "$name" 1 | wc -l)
    if [ "$ok" = 0 ]; then
      printf '%-12s %9s %78s %2d/%d\n' "$name" failed "" 0 "$all"
      continue
    fi
    us=$(rounds_us "$name")
    min=$(rounds_column "$name" 1 | head -n1)
    max=$(rounds_column "$name" 1 | tail -n1)
    cpu=$(rounds_us "$name" 4)
    cmin=$(rounds_column "$name" 4 | head -n1)
    cmax=$(rounds_column "$name" 4 | tail -n1)
    kib=$(rounds_column "$name" 2 | rounds_median)
    kmin=$(rounds_column "$name" 2 | head -n1)
    kmax=$(rounds_column "$name" 2 | tail -n1)
    awk -v n="$name" -v us="$us" -v min="$min" -v max="$max" -v b="$bytes" -v k="$kib" \
      -v kmin="$kmin" -v kmax="$kmax" -v ok="$ok" -v all="$all" -v cpu="$cpu" -v cmin="$cmin" \
      -v cmax="$cmax" 'BEGIN {
        printf "%-12s %9.3f %8.3f-%-8.3f %6.0f%% %6s %5.2f (%.2f-%.2f) %7.1f (%5.1f-%5.1f) %2d/%d\n",
          n, us / 1e6, min / 1e6, max / 1e6, 100 * (max - min) / us,
          b ? sprintf("%.0f", b / us) : "", cpu / 1e6, cmin / 1e6, cmax / 1e6, k / 1024,
          kmin / 1024, kmax / 1024, ok, all}'
  done
}

rounds_ratio() {
  paste -d' ' "$rounds_dir/$1.runs" "$rounds_dir/$2.runs" |
    awk '$3 == 0 && $7 == 0 && $5 && $8 {print $1 / $5, $4 / $8}' >"$rounds_dir/ratio"
  local wall cpu
  wall=$(cut -d' ' -f1 "$rounds_dir/ratio" | sort -g | awk '{v[NR] = $1} END {if (NR) printf "%.2f-%.2f", v[1], v[NR]}')
  cpu=$(cut -d' ' -f2 "$rounds_dir/ratio" | sort -g | awk '{v[NR] = $1} END {if (NR) printf "%.2f-%.2f", v[1], v[NR]}')
  awk -v a="$(rounds_us "$1")" -v b="$(rounds_us "$2")" -v ca="$(rounds_us "$1" 4)" \
    -v cb="$(rounds_us "$2" 4)" -v wall="$wall" -v cpu="$cpu" 'BEGIN {
      if (b && cb) printf "%.2f (each round %s); processor time %.2f (%s)\n", a / b, wall, ca / cb, cpu
      else print "-"}'
}
