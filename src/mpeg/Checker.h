// The program stream checker: walks a file start code by start code and reports the
// first start code that a stream of our own shape cannot hold.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Byte 0 takes each byte of the search, bytes 1..2 a PES length, 3..16 the rest of a
// pack or system header.
inline constexpr uint32_t CheckBufferSize = 17;

// The line for each program end code the walk reaches with every start code accounted for.
inline constexpr char CheckPassedLine[] = "No errors found.";

using StatusSink = std::function<void(const std::string& line)>;

struct CheckResult {
  bool Opened = false;
  uint32_t EndCodes = 0;    // one "No errors found." line each
  bool Understood = true;   // false when the walk stopped at an unknown start code
  uint8_t Code = 0;         // that code
  uint64_t Position = 0;    // and the bytes up to and including it
  bool ReadFailed = false;  // a read failed before the end: "Error reading input file:"
  uint64_t Packets = 0;     // video and audio packets walked
  bool Empty = false;       // an end code with no packet before it
  // The first thing that makes the file no playable stream of ours, in one line; empty when
  // none was found (a file without an end code has none either).
  std::string Problem;
};

// Checks the file at `path`, reporting through `status`: "Failed to open input file:" and the
// path when it cannot be opened; "Not a program stream:", the path and what it is instead
// for a Matroska file, a transport stream or a TiVo recording, which are not walked; otherwise one
// "No errors found." per program end code, the first unknown code with its position, an end code
// with no packet before it, and "Done.". The search reads into `buffer`, so a read that delivers
// nothing leaves the walk looking at the bytes it held before.
CheckResult CheckProgramStream(const std::string& path, std::span<uint8_t, CheckBufferSize> buffer,
                               const StatusSink& status);
