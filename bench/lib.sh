# The release build under build/bench and its large recording, shared by the benchmarks.
# Sets dir, rec and cli; QUENBY_BENCH_BUILD names another build folder (default build/bench).
minutes=${QUENBY_BENCH_MINUTES:-20}
dir=${QUENBY_BENCH_BUILD:-build/bench}
# GCC 12 at -O3 takes an std::optional member for "maybe uninitialized" (a false report).
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQUENBY_GUI=OFF \
  -DCMAKE_CXX_FLAGS=-Wno-error=maybe-uninitialized >/dev/null
cmake --build "$dir" -j"$(nproc)" --target quenby-cli tybuild >/dev/null
cli="$dir/apps/quenby-cli/quenby-cli"

# 8 Mbit/s with noise: 20 minutes make about 1.15 GiB. Built once, then reused.
rec="$dir/rec-${minutes}min-8M.ty"
if [ ! -f "$rec" ]; then
  echo "Building a ${minutes}-minute 8 Mbit/s recording (once, several minutes)..."
  "$dir/tests/support/tybuild" --duration $((minutes * 60)) --video-bitrate 8M --noise 20 \
    "$rec.part" >/dev/null
  mv "$rec.part" "$rec"
fi
