// What the chunk remuxer keeps between calls: the sizes of its output buffers, and its state,
// which keeps every written PES packet's length equal to the bytes that follow it.
#pragma once

#include <cstdint>

#include "engine/Timeline.h"
#include "mpeg/Ac3.h"
#include "tystream/TyStream.h"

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

struct RemuxState {
  uint32_t ChunksRemuxed = 0;
  bool VideoStarted = false;
  bool FirstPesPending = false;
  uint32_t LastVideoPesHeader = NoPosition;
  uint32_t PesRemaining = 0;
  uint32_t PesOverflow = 0;
  uint8_t CurVideoPesHeader[PesHeaderCopySize] = {};
  uint8_t CurAudioPesHeader[PesHeaderCopySize] = {};
  // The latest timestamps written, after rebasing; a packet without one leaves them.
  uint32_t VideoPts = 0, PrevVideoPts = 0;
  uint32_t AudioPts = 0, PrevAudioPts = 0;
  bool AudioUntimed = false;  // the latest audio header went out without a timestamp
  // How far the pictures' timestamps reach past the first one's.
  bool VideoTimed = false;
  uint32_t FirstVideoPts = 0, VideoSpan = 0;
  // The origin is the output's first timestamp: the first picture's own when it has one.
  bool OriginPending = false;
  uint32_t RebaseOrigin = 0;
  bool RebaseActive = false;
  // Before the start of video: the latest video PES header record and its timing, while no
  // video data has followed it, so that it introduces the picture that starts the video.
  bool IntroPesValid = false;
  uint8_t IntroPes[PesHeaderCopySize] = {};
  PesTiming IntroTiming;
  int32_t AudioDropCount = 0;
  bool AudioDiscard = false;
  bool AudioHeaderSeen = false;  // an audio PES header since the start of video
  // AC-3: the frames of the audio as it arrives (what lies between them goes), and for the
  // substream header of each packet, how many frames start in it and where the first does.
  Ac3Framer Ac3Arriving;
  uint32_t Ac3Frames = 0;
  uint32_t Ac3First = NoPosition;

  // One-file mode: the header of the video packet that receives payload now. Its length
  // is set from the bytes it really holds when it is closed.
  uint32_t OpenPesPos = NoPosition;
  uint32_t OpenPesTail = 0;
  uint32_t OpenPesPayload = 0;
  bool OpenPesFixed = false;  // the first packet's length chosen by "Corrupt file"
  bool FirstPesSized = false;
  // One-file mode: the audio packet that receives payload now, in AudioOutBuffer. Its
  // length too is set from what it holds when it is closed.
  uint32_t AudioPesPos = NoPosition;
  uint32_t AudioPesTail = 0;
  uint32_t AudioPesPayload = 0;
  // The video buffer holds more than the picture in progress: part of it went out early,
  // or audio was placed in it.
  bool GroupMixed = false;
  bool LastWalkCut = false;  // the latest chunk remuxed ended in a record cut off
};
