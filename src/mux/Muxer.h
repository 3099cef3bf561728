// What a conversion hands to the container it writes: the pictures' packets with their
// timestamps, the audio with its own, the caption cues, and the end. A muxer is the only thing
// that writes an output container; each kind owns its files and their names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "captions/Captions.h"
#include "mpeg/StreamFacts.h"
#include "platform/OutputFile.h"

// A write that failed: what failed ("Error writing video file") and the file.
using MuxErrorSink = std::function<void(const std::string& text, const std::string& path)>;

struct MuxerSettings {
  AudioCodec Audio = AudioCodec::Mpeg;
  // The program stream's first video packet gets a fixed length of 256 bytes.
  bool FixedFirstPacket = false;
  // Matroska: the caption cues as a SubRip track named for their channel.
  bool Captions = true;
  MuxErrorSink Error;
};

// The programme's facts, for containers that keep them; empty ones are left out.
struct MuxTags {
  std::string Title, Episode, Description, Channel, Date;
};

// How a conversion ends for its muxer. Complete: what was converted stays as a playable whole
// (every conversion that reaches the end, an Abort, a read that fails); Broken: a write failed.
enum class MuxEnd { Complete, Broken };

class Muxer {
 public:
  virtual ~Muxer() = default;

  // The files the muxer writes, the main one first; each is asked about before it is replaced.
  virtual std::vector<std::string> Files() const = 0;
  // The same files as they are written: under temporary names until each is committed.
  virtual std::vector<OutputFile*> Outputs() = 0;
  // Creates the files. False when one cannot be: `failed` names it, LastFileErrorText() says
  // why, and no file it created is left behind.
  virtual bool Create(std::string& failed) = 0;
  // Writes what leads the files. False when a write failed (reported).
  virtual bool Begin() = 0;

  // The first picture of the conversion: a video PES header (16 bytes, timestamp already
  // stamped in it when there is one) and the video bytes the look-ahead found before the next
  // picture's header; none when the recording ends first.
  virtual bool StartVideo(const uint8_t* header, std::optional<uint32_t> pts,
                          std::optional<uint32_t> planned) = 0;
  // Every later picture, likewise.
  virtual bool VideoPacket(const uint8_t* header, std::optional<uint32_t> pts,
                           std::optional<uint32_t> planned) = 0;
  // Video bytes of the current picture. `skipped`: bytes of the record before these that are
  // not part of the stream, though the plan counted them.
  virtual bool VideoData(const uint8_t* bytes, uint32_t count, uint32_t skipped = 0) = 0;
  // Every audio PES header read after the start of video, taken or left out: the latest audio
  // time (none: the header had no timestamp).
  virtual void AudioTime(std::optional<uint32_t> pts) = 0;
  // An audio packet taken: its PES header (16 bytes, stamped) and its timestamp.
  virtual bool AudioPacket(const uint8_t* header, std::optional<uint32_t> pts) = 0;
  // Audio bytes; `frameStarts`: they open an AC-3 frame.
  virtual bool AudioData(const uint8_t* bytes, uint32_t count, bool frameStarts = false) = 0;
  // A caption cue that has ended, on the output's timeline; containers without a subtitle
  // track leave the captions to a file beside them.
  virtual bool TakesCaptions() const { return false; }
  virtual void Cue(const CaptionCue&) {}
  // A chapter from `pts` (the output's timeline) to the next chapter or the end.
  virtual void Chapter(uint32_t /*pts*/, const std::string& /*title*/) {}
  // The programme's facts; a container that writes them in its header keeps those given
  // before the first picture's packet is written.
  virtual void Tags(const MuxTags&) {}

  // Whether the picture in progress can still be left out (none of it has gone to a file);
  // if so it is.
  virtual bool DropOpenPicture() = 0;
  // Closes the packets in progress and hands over what they hold. False after a failed write.
  virtual bool Flush() = 0;
  // Writes every byte handed over, with Complete what ends the container, and closes the
  // files. False after a failed write.
  virtual bool Finish(MuxEnd end) = 0;
  // Closes the files and removes what was written: nothing of the conversion is kept.
  virtual void Remove() = 0;
  // Writes every byte handed over so far, ending nothing, so that the files can be read while
  // a conversion is paused. False after a failed write.
  virtual bool Sync() = 0;
  // Where players count the output's time from: the smallest timestamp it holds (none before
  // one is written).
  virtual std::optional<uint32_t> StartTime() const { return start_; }
  virtual bool FilesOpen() const = 0;

 protected:
  // Keeps the smallest timestamp written, read as a signed step from the first one.
  void NoteTime(std::optional<uint32_t> pts) {
    if (pts && (!start_ || static_cast<int32_t>(*pts - *start_) < 0)) start_ = pts;
  }

 private:
  std::optional<uint32_t> start_;
};
