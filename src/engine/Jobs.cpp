/*
 * Plans a batch before anything is converted: each input becomes a PlannedConversion, either with
 * output names or with the reason it is refused. PlanConversions works in two passes. The first
 * goes through the entries in order, refuses duplicates and files that are no recordings, and lets
 * the others claim their names. The second gives numbered names to those whose claim failed. Names
 * are compared as resolved places, so two spellings of one path count as the same.
 */
#include "engine/Jobs.h"

#include <filesystem>
#include <memory>
#include <set>

#include "engine/Programme.h"
#include "platform/Files.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"

std::string NotARecording(const std::string& path) {
  // A pipe stops here, unopened, since reading it for the check would use up its data.
  if (!IsRegularFile(path)) return "";
  const auto source = OpenChunkSource(path);
  if (!source) return "";
  bool failed = false;
  // Two cases return nothing: a layout was found, or reading failed and nothing can be said about
  // the file.
  if (DetectLayout(*source, &failed) || failed) return "";
  // A size that is not known is not taken for an empty file.
  const bool empty = source->BytesKnown() && source->Bytes() == 0;
  return "Not a TiVo recording: " + path + ". " +
         (empty ? std::string("The file is empty.") : std::string(UnknownLayoutText));
}

namespace fs = std::filesystem;

namespace {
// The place a path names, however it is spelled; a path that cannot be resolved is taken as given.
std::string PlaceOf(const std::string& path) {
  std::error_code error;
  // The weak form also resolves a path whose last parts do not exist yet, as is usual for outputs.
  // "a/../show.mpg" and "show.mpg" give the same place.
  const fs::path place = fs::weakly_canonical(path, error);
  return error ? fs::absolute(path, error).lexically_normal().string() : place.string();
}

// Gives the item its outputs' names unless an earlier one holds one of them.
bool Claim(std::set<std::string>& taken, const PlannedConversion& item) {
  std::vector<std::string> places = {PlaceOf(item.Video)};
  if (!item.Audio.empty()) places.push_back(PlaceOf(item.Audio));
  // All places are checked before one is added, so a failed claim leaves the set unchanged and the
  // item can try again under another name.
  for (const std::string& place : places)
    if (taken.count(place)) return false;
  taken.insert(places.begin(), places.end());
  return true;
}

// "show (2).mpg" for "show.mpg".
std::string Numbered(const std::string& path, unsigned n) {
  const std::string stem = PathStem(path);
  // What follows the stem is the extension with its dot, or nothing.
  return stem + " (" + std::to_string(n) + ")" + path.substr(stem.size());
}
}  // namespace

std::string HeldRecordingName(uint32_t number) { return "Recording " + std::to_string(number); }

namespace {
constexpr char kGivenTwice[] = "given twice in the batch: it converts once, as the earlier one";
}  // namespace

std::vector<PlannedConversion> PlanConversions(const std::vector<std::string>& recordings,
                                               const std::string& dir, bool separate,
                                               Container container, const std::string& pattern) {
  std::vector<PlanEntry> entries;
  // Held is 0: each path is a recording itself, not one inside a drive.
  for (const std::string& recording : recordings) entries.push_back({recording, 0, {}, {}});
  return PlanConversions(entries, dir, separate, container, pattern);
}

std::vector<PlannedConversion> PlanConversions(const std::vector<PlanEntry>& entries,
                                               const std::string& dir, bool separate,
                                               Container container, const std::string& pattern) {
  std::vector<PlannedConversion> items;
  std::set<std::string> taken;
  // Indexes into items rather than pointers, which would not survive the vector's growth.
  std::vector<size_t> numbered;
  std::set<std::string> given;
  // A recording refused claims no output's name: it is planned with its reason.
  const auto refuse = [&items](PlannedConversion& item, ConvertRefusal why, std::string reason) {
    item.Outcome.End = ConversionEnd::Refused;
    item.Outcome.Refusal = why;
    item.Outcome.Reason = std::move(reason);
    item.Outcome.File = item.Recording;
    // The item is moved away here, so each caller goes straight on to the next entry.
    items.push_back(std::move(item));
  };
  for (const PlanEntry& entry : entries) {
    const std::string& recording = entry.Recording;
    PlannedConversion item;
    item.Recording = recording;
    item.Held = entry.Held;
    if (entry.Held && !entry.Refusal.empty()) {
      refuse(item, ConvertRefusal::File, entry.Refusal);
      continue;
    }
    if (entry.Held) {
      // A held recording has no file name of its own, so one is made up in the output folder:
      // number 3 with an empty dir gives "Recording 3" in the current folder.
      const std::string own =
          (std::filesystem::path(dir.empty() ? "." : dir) / HeldRecordingName(entry.Held)).string();
      const HeldFacts facts{entry.Showing, false};
      const DerivedOutputs outputs =
          DeriveOutputsOf(own, &facts, dir.empty() ? "." : dir, separate, container,
                          pattern.empty() ? HeldNameTemplate : pattern);
      item.Video = outputs.Video;
      item.Audio = outputs.Audio;
      item.Note = outputs.Note;
      item.Folders = outputs.Folders;
      // The number is part of the key, so two recordings of one drive differ while the same one
      // given again is found.
      if (!given.insert(PlaceOf(recording) + "#" + std::to_string(entry.Held)).second) {
        refuse(item, ConvertRefusal::File, kGivenTwice);
        continue;
      }
      // The size before push_back is the index the item is about to get. It keeps its unnumbered
      // name until the second pass.
      if (!Claim(taken, item)) numbered.push_back(items.size());
      items.push_back(std::move(item));
      continue;
    }
    // One recording given twice (globs that overlap) converts once.
    if (!given.insert(PlaceOf(recording)).second) {
      refuse(item, ConvertRefusal::File, kGivenTwice);
      continue;
    }
    // A file that is no recording converts to nothing, so it claims no output's name.
    if (std::string refused = NotARecording(recording); !refused.empty()) {
      refuse(item, ConvertRefusal::NotARecording, std::move(refused));
      continue;
    }
    const DerivedOutputs outputs = DeriveOutputs(recording, dir, separate, container, pattern);
    item.Video = outputs.Video;
    item.Audio = outputs.Audio;
    item.Note = outputs.Note;
    item.Folders = outputs.Folders;
    if (!Claim(taken, item)) numbered.push_back(items.size());
    items.push_back(std::move(item));
  }
  // Two recordings of one name: the later ones take numbered names, past every name that the
  // recordings' own names hold.
  for (const size_t i : numbered) {
    PlannedConversion& item = items[i];
    // Each try numbers these copies, or the second would give "show (2) (3)". Video and audio
    // share one number, and both names must be free.
    const std::string video = item.Video, audio = item.Audio;
    for (unsigned n = 2;; ++n) {
      item.Video = Numbered(video, n);
      if (!audio.empty()) item.Audio = Numbered(audio, n);
      if (Claim(taken, item)) break;
    }
  }
  return items;
}
