// Batch conversion: several recordings into one folder, converted at once on worker threads,
// each on a window of its own, with one progress bar, a line per recording and a summary.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Console.h"
#include "engine/ConversionSession.h"
#include "engine/Jobs.h"

// One recording of a batch and how it ended.
struct BatchItem : PlannedConversion {
  std::string Wrote;  // the line that names the outputs of a conversion that is done
  // Not converted, its outputs kept at the user's word: every one of them there under -n, or
  // "no" answered at the terminal. A skip is no failure.
  // Encrypted: a drive's recording that the unit scrambled, counted apart.
  enum class Skip { None, AlreadyConverted, Kept, Encrypted };
  Skip Skipped = Skip::None;
  uint64_t Bytes = 0;  // of a drive's recording, as its drive lists it
};

// The batch's conversions, as PlanConversions plans them. A recorder's drive among the
// recordings stands for the recordings it holds (those of `held`, when given), its second
// drive `second`; what of it could not be read goes to `notes`.
std::vector<BatchItem> PlanBatch(const std::vector<std::string>& recordings, const std::string& dir,
                                 bool separate, Container container = DefaultContainer,
                                 const std::string& pattern = {},
                                 const std::vector<uint32_t>& held = {},
                                 const std::string& second = {},
                                 std::vector<std::string>* notes = nullptr);
// How a batch names one of its recordings: its path, or a drive's and its number.
std::string BatchName(const PlannedConversion& item);

struct BatchResult {
  std::vector<BatchItem> Items;
  size_t Failed = 0;
  size_t Skipped = 0;
  size_t Encrypted = 0;  // a drive's recordings left as the unit scrambled them
  bool Interrupted = false;
  bool AllBadValues = false;  // every recording was refused for a value an option does not take
};

// Converts every recording of `args` into args.OutputDir, args.Jobs at a time. Questions are
// answered by the overwrite policy, or asked on `in` one at a time when it is a terminal.
BatchResult RunBatch(const CliArguments& args, Console& console, std::istream& in,
                     bool interactive);
