// The checker on a 1 GiB program stream laid out as a conversion writes one: per picture an
// audio group (pack header, audio packets) and a video packet. The stream is built once in
// the working folder (or QUENBY_BENCH_DIR) and kept for later runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mpeg/Checker.h"
#include "mpeg/PsHeaders.h"

namespace {

constexpr uint64_t StreamSize = uint64_t{1} << 30;
constexpr uint16_t VideoPayload = 25000;  // a picture at about 6 Mbit/s
constexpr uint16_t AudioPayload = 592;    // an MPEG audio frame with its header copy

void AppendPes(std::vector<char>& out, uint8_t streamId, uint16_t payload) {
  const char header[] = {0,
                         0,
                         1,
                         static_cast<char>(streamId),
                         static_cast<char>(payload >> 8),
                         static_cast<char>(payload & 0xFF)};
  out.insert(out.end(), header, header + sizeof header);
  out.resize(out.size() + payload, static_cast<char>(0x5A));
}

std::string BenchStream() {
  const char* dir = std::getenv("QUENBY_BENCH_DIR");
  const std::filesystem::path path =
      std::filesystem::path(dir ? dir : ".") / "checker-bench-1g.mpg";
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) >= StreamSize && !ec) return path.string();

  StreamHeaders headers;
  headers.Prepare();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> group;
  AppendPes(group, 0xE0, VideoPayload);
  group.insert(group.end(), headers.Pack, headers.Pack + PackHeaderSize);
  AppendPes(group, 0xC0, AudioPayload);
  AppendPes(group, 0xC0, AudioPayload);
  out.write(reinterpret_cast<const char*>(headers.Pack), PackHeaderSize);
  out.write(reinterpret_cast<const char*>(headers.System), SystemHeaderSize);
  for (uint64_t written = 0; written < StreamSize; written += group.size())
    out.write(group.data(), static_cast<std::streamsize>(group.size()));
  out.write(reinterpret_cast<const char*>(ProgramEndCode), ProgramEndCodeSize);
  return path.string();
}

void CheckOneGiBStream(benchmark::State& state) {
  const std::string path = BenchStream();
  uint8_t buffer[CheckBufferSize] = {};
  for (auto _ : state) {
    const CheckResult result = CheckProgramStream(path, buffer, [](const std::string&) {});
    if (result.EndCodes != 1 || !result.Understood) state.SkipWithError("the stream is not clean");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(CheckOneGiBStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
