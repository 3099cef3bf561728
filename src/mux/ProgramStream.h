// The MPEG-2 program stream output: every video PES packet keeps the recording's header copy and
// its length equals the bytes that follow it; audio packets are collected and placed behind a
// pack header between the pictures' packets.
#pragma once

#include <cstdint>

#include "mpeg/PsHeaders.h"
#include "mux/BatchedFile.h"
#include "mux/Output.h"

inline constexpr uint32_t VideoOutBufferSize = 0x40000;
inline constexpr uint32_t AudioOutBufferSize = 0x20000;
inline constexpr uint32_t NoPosition = UINT32_MAX;

// The largest PES_packet_length of a video packet that starts with a 16-byte header,
// and the largest payload of any video packet.
inline constexpr uint32_t MaxPesLength = 0xFFFE;
inline constexpr uint32_t MaxContinuationPayload = 0xFFF4;
// Header bytes after the length field: a 16-byte PES header, and a continuation header.
inline constexpr uint32_t VideoPesHeaderTail = 10;
inline constexpr uint32_t ContinuationHeaderTail = 3;

class ProgramStreamMuxer : public Output {
 public:
  ProgramStreamMuxer(const std::string& path, const MuxerSettings& settings);

  std::vector<OutputFile*> Files() override { return {&video_.File()}; }
  bool Open(const OutputStreams& streams, std::string& failed) override;
  PictureWrite Write(const PictureUnit& picture) override;
  bool Write(const AudioUnit& audio) override;
  using Output::Write;
  bool Close(MuxEnd end) override;
  void Remove() override { video_.Remove(); }
  bool Sync() override { return video_.Flush(settings_.Error); }
  bool FilesOpen() const override { return video_.IsOpen(); }

 private:
  uint8_t AudioStreamId() const;
  void StartVideo(const uint8_t* header, std::optional<uint32_t> planned);
  void VideoPacket(const uint8_t* header, std::optional<uint32_t> planned);
  bool VideoData(const uint8_t* bytes, uint32_t count, uint32_t skipped);
  bool AudioData(const uint8_t* bytes, uint32_t count, bool frameStarts);
  bool DropOpenPicture();
  // Closes the picture's packets and places the audio read with it behind them.
  bool EndPicture();
  void PlanPacket(uint32_t length);
  void PlanUnsizedPacket();
  void CloseFirstVideoPes();
  void OpenVideoPes(uint32_t pos, uint32_t tail);
  void CloseVideoPes();
  void InterruptVideoPes();
  bool FlushVideoEarly();
  bool EnsureVideoRoom(uint32_t count);
  bool StartContinuation();
  void CloseAudioPes();
  bool OpenAudioPes(const uint8_t* header, uint32_t size);
  bool PlaceAudio(uint32_t count);
  bool PlaceAudioGroup();
  bool FlushAudioEarly();

  MuxerSettings settings_;
  bool firstOpen_ = false;  // the first picture is in progress
  BatchedFile video_{VideoOutBufferSize, "Error writing video file"};
  // Audio collects here until it is placed in the video file's window.
  BatchedFile audio_{AudioOutBufferSize, "Error writing audio file"};
  StreamHeaders headers_;
  bool ac3_ = false;
  // The audio time the packs' clock takes: a header without a timestamp leaves it.
  uint32_t audioClock_ = 0;

  bool firstPesPending_ = true;
  uint32_t lastVideoPesHeader_ = NoPosition;
  uint32_t pesRemaining_ = 0;
  uint32_t pesOverflow_ = 0;
  // The video packet that receives payload now. Its length is set from the bytes it really
  // holds when it is closed.
  uint32_t openPesPos_ = NoPosition;
  uint32_t openPesTail_ = 0;
  uint32_t openPesPayload_ = 0;
  bool openPesFixed_ = false;  // the first packet's length chosen by the fixed-length option
  bool firstPesSized_ = false;
  // The audio packet that receives payload now; its length too is set when it is closed.
  uint32_t audioPesPos_ = NoPosition;
  uint32_t audioPesTail_ = 0;
  uint32_t audioPesPayload_ = 0;
  // AC-3: how many frames start in the audio packet, and where the first does.
  uint32_t ac3Frames_ = 0;
  uint32_t ac3First_ = NoPosition;
  // The window holds more than the picture in progress: part of it went out early, or audio
  // was placed in it.
  bool groupMixed_ = false;
  uint32_t pictureStart_ = 0;  // where the picture in progress begins in the window
};
