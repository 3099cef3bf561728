#include "engine/StartPosition.h"

#include <algorithm>
#include <cstdlib>

#include "engine/ConversionEngine.h"
#include "platform/Text.h"
#include "tystream/Layout.h"

bool ConversionEngine::RefuseAmount(const std::string& why) {
  return RefuseValue("Invalid skip amount: " + session_.Options.SkipAmount + " (" + why + ")");
}

uint64_t ConversionEngine::RecordingChunks() const { return session_.Input->Chunks(); }

namespace {
TimeFound SearchTime(ChunkSource& input, TyChunk& chunk, int32_t seconds,
                     std::optional<uint32_t> untilChunk = std::nullopt);

constexpr char kPipeStart[] =
    "Skip first needs a recording it can seek in: a pipe is read once, in order";
}  // namespace

bool ConversionEngine::SetStart(int64_t chunk) {
  if (chunk != 0 && !session_.Input->Seekable()) return RefuseAmount(kPipeStart);
  if (chunk < 0 || static_cast<uint64_t>(chunk) >= RecordingChunks())
    return RefuseAmount("Skip first: the recording has " + std::to_string(RecordingChunks()) +
                        " chunks");
  session_.StartChunk = static_cast<uint32_t>(chunk);
  return true;
}

namespace {
// Minutes and seconds as M:SS, seconds under 60.
bool ParseMinutesAndSeconds(const std::string& text, int32_t& seconds) {
  const size_t colon = text.find(':');
  int32_t minutes = 0, secs = 0;
  if (colon == std::string::npos || text.size() - colon != 3 ||
      !TryStrToCount(text.substr(0, colon), minutes) ||
      !TryStrToCount(text.substr(colon + 1), secs) || secs >= 60 || minutes > INT32_MAX / 60 - 1)
    return false;
  seconds = minutes * 60 + secs;
  return true;
}
}  // namespace

int64_t PercentStartChunk(int32_t percent, uint32_t fileSizeMiB) {
  // 0.01 in a 64-bit significand is slightly below one hundredth, so 10 percent of
  // 100 MiB gives chunk 79; every product is rounded to 64 bits on the way.
  volatile long double step = static_cast<long double>(percent) * 0.01L;
  volatile long double size = step * static_cast<long double>(fileSizeMiB);
  const long double chunks = size * 8.0L;
  return static_cast<int64_t>(chunks);
}

bool ConversionEngine::ComputeStartChunk() {
  const std::string& text = session_.Options.SkipAmount;
  const StartUnit unit = session_.Options.Unit;
  session_.StartTicks = 0;
  int32_t amount = 0;
  if (unit == StartUnit::Chunks) {
    if (!TryStrToCount(text, amount))
      return RefuseAmount("Skip first takes a whole number of chunks, 0 or more");
    return SetStart(amount);
  }
  if (unit == StartUnit::Percent) {
    if (!TryStrToCount(text, amount) || amount > 99)
      return RefuseAmount("Skip first takes a whole percentage from 0 to 99");
    if (amount != 0 && !session_.Input->Seekable()) return RefuseAmount(kPipeStart);
    return SetStart(PercentStartChunk(amount, session_.FileSizeMiB));
  }
  if (unit != StartUnit::Time) return SetStart(0);

  int32_t s = 0;
  if (!ParseMinutesAndSeconds(text, s))
    return RefuseAmount("Skip first takes minutes and seconds as M:SS, with seconds under 60");
  if (!session_.Input->Seekable()) return s == 0 ? SetStart(0) : RefuseAmount(kPipeStart);
  events_.Status("Skipping " + IntToStr(s) + " seconds which is:");
  TimeFound found;
  if (!SearchProgramme(s, std::nullopt, found)) return false;
  // The length is the latest start the search can find, so that it is a time Skip first takes.
  if (!found.Chunk && found.Reached)
    return RefuseValue("That time is not in the recording, which lasts " +
                       TimeText(*found.Reached * 1000, ClockStyle::Minutes) + ".");
  if (!found.Chunk) return RefuseValue("That time is not in the recording.");
  events_.Status(IntToStr(*found.Chunk) + " chunks");
  session_.StartTicks = found.Ticks;
  return SetStart(*found.Chunk);
}

// The search reads a few hundred bytes of each chunk: read-ahead would read them all. A read
// that fails refuses the conversion with the "File error" box.
bool ConversionEngine::SearchProgramme(int32_t seconds, std::optional<uint32_t> untilChunk,
                                       TimeFound& found) {
  ChunkSource& input = *session_.Input;
  input.ExpectRandomReads(true);
  found = SearchTime(input, session_.ScratchChunk, seconds, untilChunk);
  input.ExpectRandomReads(false);
  if (!found.ReadFailed) return true;
  FileErrorBox("Error reading input file", session_.Options.Recording);
  return RefuseFile(session_.LastFileError, session_.Options.Recording);
}

bool ConversionEngine::RefuseStop(const std::string& why) {
  return RefuseValue("Invalid stop amount: " + session_.Options.StopAmount + " (" + why + ")");
}

bool ConversionEngine::ComputeStopPoint() {
  session_.StopChunk.reset();
  session_.StopAfter.reset();
  const std::string& text = session_.Options.StopAmount;
  const StartUnit unit = session_.Options.StopUnit;
  if (unit == StartUnit::None || text.empty()) return true;
  const uint32_t start = session_.StartChunk;
  int32_t amount = 0;
  if (unit == StartUnit::Chunks || unit == StartUnit::Percent) {
    const bool percent = unit == StartUnit::Percent;
    if (percent && (!TryStrToCount(text, amount) || amount < 1 || amount > 100))
      return RefuseStop("Stop at takes a whole percentage from 1 to 100");
    if (!percent && !TryStrToCount(text, amount))
      return RefuseStop("Stop at takes a whole number of chunks, more than the start's");
    // A pipe's size is known only at its end, and a percentage of it with it.
    if (percent && !session_.Input->BytesKnown())
      return RefuseStop(
          "Stop at in percent needs a recording whose size is known: a pipe tells "
          "it only at its end");
    // The percentage meets the start of the same percentage; all of the recording is its end.
    if (percent && amount == 100) return true;
    const int64_t chunk = percent ? PercentStartChunk(amount, session_.FileSizeMiB) : amount;
    if (chunk <= start)
      return RefuseStop("Stop at must lie after the start, chunk " + IntToStr(start) +
                        (percent ? "; " + text + " percent is chunk " + IntToStr(chunk) : ""));
    // A stop past the end converts to the end.
    session_.StopChunk = static_cast<uint32_t>(std::min<int64_t>(chunk, UINT32_MAX));
    events_.Status("Stopping at chunk " + IntToStr(*session_.StopChunk));
    return true;
  }
  if (!ParseMinutesAndSeconds(text, amount))
    return RefuseStop("Stop at takes minutes and seconds as M:SS, with seconds under 60");
  // The programme time of the start: where the time search found it, or the search's time of
  // the chunk the start names.
  const StartUnit from = session_.Options.Unit;
  if (from != StartUnit::Time && start > 0) {
    TimeFound found;
    if (!SearchProgramme(INT32_MAX, start, found)) return false;
    session_.StartTicks = found.Ticks;
  }
  // A start in time lies at least as far in as it was asked to.
  int64_t startAt = session_.StartTicks;
  if (int32_t skip = 0;
      from == StartUnit::Time && ParseMinutesAndSeconds(session_.Options.SkipAmount, skip))
    startAt = std::max(startAt, int64_t{skip} * PtsClock);
  const int64_t stop = int64_t{amount} * PtsClock;
  if (stop <= startAt)
    return RefuseStop("Stop at must lie after the start, at " +
                      TimeText(startAt / PtsClock * 1000, ClockStyle::Minutes) +
                      " of programme time");
  session_.StopAfter = stop - session_.StartTicks;
  events_.Status("Stopping at " + TimeText(int64_t{amount} * 1000, ClockStyle::Minutes) +
                 " of programme time");
  return true;
}

std::optional<uint32_t> ConversionEngine::FindChunkAtTime(ChunkSource& input, TyChunk& chunk,
                                                          int32_t seconds, bool* readFailed) {
  const TimeFound found = SearchTime(input, chunk, seconds);
  if (readFailed) *readFailed = found.ReadFailed;
  return found.Chunk;
}

namespace {
// The search of FindChunkAtTime, which stops at `untilChunk` when it gets there first.
TimeFound SearchTime(ChunkSource& input, TyChunk& chunk, int32_t seconds,
                     std::optional<uint32_t> untilChunk) {
  TimeFound result;
  const uint32_t fileSizeMiB = static_cast<uint32_t>(input.Bytes() >> 20);
  // Programme time counts the steps between chunks. A jump that the next chunk's time agrees
  // with is a cut, across which the programme goes on; one it does not agree with is a glitch.
  bool found = false, jumped = false;
  uint32_t last = 0, t = 0, jumpedTo = 0;
  int64_t elapsed = 0;
  const auto near = [](uint32_t a, uint32_t b) {
    return std::abs(static_cast<int64_t>(static_cast<int32_t>(a - b))) < SearchJumpLimit;
  };
  // The same steps in ticks, for the programme time of the chunk found.
  uint32_t lastPts = 0, pts = 0, jumpedToPts = 0;
  int64_t ticks = 0;
  // The chunks searched lie wholly inside the file, so every read must deliver all it asks
  // for; one that does not (a failure, or a file cut short meanwhile) ends the search
  // rather than leave stale bytes in the buffer to be walked.
  const auto readAll = [&](uint64_t c, uint32_t offset, uint8_t* to, uint32_t count) {
    bool failed = false;
    const bool whole = input.ReadPart(c, offset, to, count, &failed) == count && !failed;
    if (failed) result.ReadFailed = true;
    return whole;
  };
  // The heads of the chunks ahead are asked for early, so that their reads overlap.
  constexpr uint32_t kPrefetchAhead = 32, kPrefetchBytes = 8192;
  for (uint32_t k = 0; k < kPrefetchAhead; ++k) input.Prefetch(k, kPrefetchBytes);
  for (int32_t c = 0; static_cast<uint32_t>(c) / 8 < fileSizeMiB; ++c) {
    input.Prefetch(uint64_t{static_cast<uint32_t>(c)} + kPrefetchAhead, kPrefetchBytes);
    if (!readAll(c, 0, chunk.Bytes, TyChunkHeaderSize)) return result;
    // Only the one PES header copy that counts is read, into its place in the buffer.
    chunk.Length = ChunkSize;
    const uint32_t table =
        std::min<uint32_t>(TyRecordHeaderSize * chunk.RecordCount(), ChunkSize - TyChunkHeaderSize);
    if (!readAll(c, TyChunkHeaderSize, chunk.Bytes + TyChunkHeaderSize, table)) return result;
    TyRecordWalk walk(chunk);
    TyRecord r;
    while (walk.Next(r)) {
      const bool header = r.Header.Kind() == TyRecordKind::AudioPesHeader;
      if (!header && !(r.Header.Type == TyAudioType && r.Header.Subtype == TyAc3Subtype)) continue;
      // The layouts put the header in the record's first bytes; a header record is whole.
      const uint32_t held = std::min(r.Header.Size, AudioHeaderReach);
      const uint32_t size = header ? std::max(held, PesHeaderCopySize) : held;
      const auto offset = static_cast<uint32_t>(r.Payload - chunk.Bytes);
      if (!readAll(c, offset, chunk.Bytes + offset, size)) return result;
      const auto read = AudioRecordPts(r.Payload, size);
      if (!read) continue;
      pts = *read;
      t = pts / PtsClock;
      if (!found) {
        found = true;
        last = t;
        lastPts = pts;
      }
      break;
    }
    const bool until = untilChunk && static_cast<uint32_t>(c) == *untilChunk;
    if (!found && until) {
      result.Chunk = static_cast<uint32_t>(c);
      return result;
    }
    if (!found) continue;
    if (jumped && near(t, jumpedTo)) {
      last = jumpedTo;
      lastPts = jumpedToPts;
    }
    jumped = false;
    if (near(t, last)) {
      elapsed += static_cast<int32_t>(t - last);
      ticks += static_cast<int32_t>(pts - lastPts);
      last = t;
      lastPts = pts;
      result.Ticks = ticks;
      if (elapsed >= seconds || until) {
        result.Chunk = static_cast<uint32_t>(c);
        return result;
      }
    } else {
      jumped = true;
      jumpedTo = t;
      jumpedToPts = pts;
      if (until) {
        result.Chunk = static_cast<uint32_t>(c);
        return result;
      }
    }
  }
  if (found) result.Reached = elapsed;
  return result;
}
}  // namespace
