// The showing's XML over any bytes: a document parses or is refused with a reason; each field it
// gives is cut to its limit; the date and duration helpers take any text.
#include <string>
#include <string_view>

#include "tystream/Showing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const auto facts = ParseShowing(text, &problem);
  if (!facts && problem.empty()) __builtin_trap();
  if (facts) {
    if (const auto date = facts->Date(); date && date->size() != 10) __builtin_trap();
    if (const auto seconds = facts->DurationSeconds(); seconds && *seconds < 0) __builtin_trap();
    if (facts->Description && facts->Description->size() > ShowingTextLimit) __builtin_trap();
  }
  if (const auto seconds = DurationSeconds(text); seconds && *seconds < 0) __builtin_trap();
  ShowingDate(text);
  return 0;
}
