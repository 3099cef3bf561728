// What a fuzz target's output descriptor holds, read back whole for the oracle.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

inline std::vector<uint8_t> ReadBack(int fd) {
  std::vector<uint8_t> out(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
  if (!out.empty() && ::pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) {
    std::fprintf(stderr, "fuzz: cannot read an output back\n");
    std::abort();
  }
  return out;
}
