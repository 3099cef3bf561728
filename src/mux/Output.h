// What a conversion hands to what it writes: whole timed units (a picture, a piece of audio, a
// caption cue, a chapter, the programme's facts), and the small interface of an output that
// takes them. A conversion writes a list of outputs, its main one first; a file beside the main
// one, or a decorator of what reaches it, is one more entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "captions/Captions.h"
#include "mpeg/PictureClock.h"
#include "mpeg/StreamFacts.h"
#include "platform/OutputFile.h"

// A write that failed: what failed ("Error writing video file") and the file.
using MuxErrorSink = std::function<void(const std::string& text, const std::string& path)>;

struct MuxerSettings {
  // The program stream's first video packet gets a fixed length of 256 bytes.
  bool FixedFirstPacket = false;
  MuxErrorSink Error;
};

// The streams an output opens with.
struct OutputStreams {
  AudioCodec Audio = AudioCodec::Mpeg;
  // The caption cues: a container with a subtitle track keeps them as a SubRip track named for
  // their channel.
  bool Captions = true;
  // The tracks' language, ISO 639-2 ("eng"; "und": not told).
  std::string Language = "und";
};

// The programme's facts, for containers that keep them; empty ones are left out. Matroska keeps
// the collection (a series) and the item (an episode, a film) at their own levels and titles
// the file "Collection - Item"; a transport stream names its service for the collection.
struct MuxTags {
  std::string Collection;  // a series' title
  std::string Season;      // the collection's part the item belongs to, as given
  std::string Title;       // the item's own title: the episode's
  std::string PartNumber;  // the item's number, as given
  bool Movie = false;      // the item is a film, no episode
  std::string Released;    // YYYY-MM-DD (or a year) of its first showing
  std::string Recorded;    // YYYY-MM-DD of the showing recorded
  std::string Description, Channel, Rating;
  std::vector<std::string> Genres, Actors, Directors;
};

// Bytes of a unit as the recording gives them: in one or more pieces, in order.
using UnitBytes = std::span<const std::span<const uint8_t>>;

// Bytes of the recording that the stream leaves out: where in the unit's bytes they lay.
struct SkippedBytes {
  uint32_t At = 0, Count = 0;
};

// One picture: the video the recording gives between two video PES headers, on the output's
// timeline.
struct PictureUnit {
  UnitBytes Bytes;
  uint32_t Size = 0;
  // The recording's PES header copy (16 bytes), its timestamp stamped in it when there is one.
  const uint8_t* PesHeader = nullptr;
  std::optional<uint32_t> Pts;  // as the recording gave it, rebased
  // Display and decode time, the display time inferred from the group of pictures when the
  // recording gave none; Decodable is false for bytes without a picture header to read.
  bool Decodable = false;
  int64_t DisplayTime = 0, DecodeTime = 0;
  bool Key = false;  // an I picture after a sequence header
  std::span<const CaptionPair> Captions;
  // The cue on screen once the picture's pairs are read (captions on), for an output that
  // stores a cue beside its start: the cue itself comes when it has ended.
  std::optional<ShownCue> Caption;
  // The first picture of the conversion, and bytes of its records that are no part of it.
  bool First = false;
  std::span<const SkippedBytes> Skipped;
  // Whether the next picture's header lay among the chunks read ahead when this one began (a
  // program stream plans its packets by it).
  bool EndInSight = false;
  // The latest audio time read when the picture ended, taken or left out.
  std::optional<uint32_t> AudioClock;
  // The recording ends inside this picture.
  bool CutShort = false;
  // A picture too long to hold goes out in parts: more of it follows this one, or this one
  // goes on from the one before (no header, no time of its own).
  bool Continues = false, Continuation = false;
};

// Audio as the recording's packets give it: a packet's header copy with its bytes, or the rest
// of a packet after a picture began (no header). Bytes between AC-3 frames are left out.
struct AudioUnit {
  const uint8_t* PesHeader = nullptr;  // 16 bytes, stamped; none: the rest of a packet
  std::optional<uint32_t> Pts;
  std::span<const uint8_t> Bytes;
  // AC-3: where frames start in the bytes.
  std::span<const uint32_t> FrameStarts;
  // The latest audio time read with this unit's header, taken or left out.
  std::optional<uint32_t> Clock;
};

// A chapter from the next picture handed over (the first of its stretch) to the next chapter
// or the end; Pts, on the output's timeline, is where it begins when no picture follows.
struct ChapterUnit {
  uint32_t Pts = 0;
  std::string Title;
};

// How a conversion ends for its outputs. Complete: what was converted stays as a playable whole
// (every conversion that reaches the end, an Abort, a read that fails); Broken: a write failed.
enum class MuxEnd { Complete, Broken };

// What became of a picture: written, left out (a picture the recording cut short, none of
// which had reached a file), or a write failed (reported).
enum class PictureWrite { Written, LeftOut, Failed };

class Output {
 public:
  virtual ~Output() = default;

  // The files it writes, the main one first, under temporary names until each is committed;
  // each is asked about before it is replaced.
  virtual std::vector<OutputFile*> Files() = 0;
  // Creates the files and writes what leads them. False when a file cannot be created (`failed`
  // names it, LastFileErrorText() says why, no file it created is left behind) or a write failed
  // (reported; `failed` empty).
  virtual bool Open(const OutputStreams& streams, std::string& failed) = 0;

  virtual PictureWrite Write(const PictureUnit& picture) = 0;
  virtual bool Write(const AudioUnit& audio) = 0;
  // A caption cue that has ended, on the output's timeline.
  virtual void Write(const CaptionCue&) {}
  virtual void Write(const ChapterUnit&) {}
  // The programme's facts; a container that writes them in its header keeps those given before
  // its first picture.
  virtual void Write(const MuxTags&) {}

  // Writes every byte taken, with Complete what ends the container, and closes the files.
  // False after a failed write.
  virtual bool Close(MuxEnd end) = 0;
  // Closes the files and removes what was written: nothing of the conversion is kept.
  virtual void Remove() = 0;
  // Writes every byte taken so far, ending nothing, so that the files can be read while a
  // conversion is paused. False after a failed write.
  virtual bool Sync() = 0;
  virtual bool FilesOpen() const = 0;
  // Where players count the output's time from: the smallest timestamp it holds (none before
  // one is written, or for a container that does not tell).
  virtual std::optional<uint32_t> StartTime() const { return start_; }

 protected:
  // Keeps the smallest timestamp written, read as a signed step from the first one.
  void NoteTime(std::optional<uint32_t> pts) {
    if (pts && (!start_ || static_cast<int32_t>(*pts - *start_) < 0)) start_ = pts;
  }

 private:
  std::optional<uint32_t> start_;
};

// The outputs of one conversion, the main one first: every unit goes to each in turn, and
// what becomes of a picture is the main one's.
// An output that writes no file: it only looks at what passes (the pictures, say); a reader
// runs the conversion's pipeline into one.
class FilelessOutput : public Output {
 public:
  std::vector<OutputFile*> Files() override { return {}; }
  bool Open(const OutputStreams&, std::string&) override { return true; }
  PictureWrite Write(const PictureUnit&) override { return PictureWrite::Written; }
  bool Write(const AudioUnit&) override { return true; }
  using Output::Write;
  bool Close(MuxEnd) override { return true; }
  void Remove() override {}
  bool Sync() override { return true; }
  bool FilesOpen() const override { return false; }
};

class OutputList final : public Output {
 public:
  explicit OutputList(std::unique_ptr<Output> main) { outputs_.push_back(std::move(main)); }
  void Add(std::unique_ptr<Output> side) { outputs_.push_back(std::move(side)); }
  Output& Main() { return *outputs_.front(); }
  const std::vector<std::unique_ptr<Output>>& All() const { return outputs_; }

  std::vector<OutputFile*> Files() override;
  // Opens the main output only: each side output opens when it has something to write.
  bool Open(const OutputStreams& streams, std::string& failed) override {
    return Main().Open(streams, failed);
  }
  PictureWrite Write(const PictureUnit& picture) override;
  bool Write(const AudioUnit& audio) override;
  void Write(const CaptionCue& cue) override;
  void Write(const ChapterUnit& chapter) override;
  void Write(const MuxTags& tags) override;
  // Closes the main output; the side outputs close when the conversion settles them.
  bool Close(MuxEnd end) override { return Main().Close(end); }
  void Remove() override;
  bool Sync() override;
  bool FilesOpen() const override;
  std::optional<uint32_t> StartTime() const override { return outputs_.front()->StartTime(); }

 private:
  std::vector<std::unique_ptr<Output>> outputs_;
};

// Copies a unit's pieces into `to` (room for Size bytes).
void CopyUnitBytes(UnitBytes bytes, uint8_t* to);
// The bytes at a picture's start in one piece, its headers among them: its first piece when that
// holds them, else their copy in `scratch`.
std::span<const uint8_t> PictureHead(const PictureUnit& picture, std::vector<uint8_t>& scratch);
// Times a picture by the headers at its start: its display and decode time, whether it is a
// key, whether it decodes at all. `scratch` holds its start when the first piece is short.
void TimePicture(mpeg::PictureClock& clock, PictureUnit& picture, std::vector<uint8_t>& scratch);
