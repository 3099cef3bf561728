// Times the minutes-and-seconds search on one recording and counts what it reads:
//   time_search_bench RECORDING SECONDS
// The search reads each chunk's record table and one PES header copy, never the
// payloads, so its cost follows the number of chunks rather than the bytes.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/ConversionEngine.h"
#include "engine/StartPosition.h"
#include "platform/Files.h"
#include "ui/Unit1.h"

namespace {
// Bytes this process has read so far, from the kernel's own count.
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: time_search_bench RECORDING SECONDS\n");
    return 2;
  }
  const auto input = OpenChunkSource(argv[1]);
  if (!input) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  auto scratch = std::make_unique<TyChunk>();
  const uint64_t bytes = input->Bytes();
  const int32_t seconds = std::stoi(argv[2]);

  const uint64_t before = BytesRead();
  const auto start = std::chrono::steady_clock::now();
  input->ExpectRandomReads(true);  // as the window does
  const auto found = ConversionEngine::FindChunkAtTime(*input, *scratch, seconds);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint64_t read = BytesRead() - before;

  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  const uint64_t chunks = (bytes + ChunkSize - 1) / ChunkSize;
  std::printf(
      "recording %.2f GiB (%llu chunks); %d s is %s; search %.1f ms, read %.2f MiB (%.3f%%)\n",
      static_cast<double>(bytes) / (1u << 30), static_cast<unsigned long long>(chunks), seconds,
      found ? ("chunk " + std::to_string(*found)).c_str() : "not found", ms,
      static_cast<double>(read) / (1 << 20),
      100.0 * static_cast<double>(read) / static_cast<double>(bytes));
  return found ? 0 : 1;
}
