// The command line's words as the program receives them, parsed.
#pragma once

#include <string>
#include <vector>

#include "cli/Arguments.h"

inline ParsedArguments Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quenby-cli");
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  return ParseArguments(static_cast<int>(argv.size()), argv.data());
}
