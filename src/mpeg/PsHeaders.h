// The fixed headers of the program stream output (ISO/IEC 13818-1 pack header,
// system header, PES headers, end code) and the fields a conversion sets in them.
#pragma once

#include <cstdint>

#include "mpeg/SystemsLayer.h"

inline constexpr uint32_t PackHeaderSize = 14;
inline constexpr uint32_t SystemHeaderSize = 18;
inline constexpr uint32_t VideoPesHeaderSize = 16;
inline constexpr uint32_t ContinuationPesHeaderSize = 9;
inline constexpr uint32_t ProgramEndCodeSize = 4;

// program_mux_rate and rate_bound, in units of 50 bytes per second.
inline constexpr uint32_t MuxRate = 0x3A00;

extern const uint8_t VideoPesHeaderTemplate[VideoPesHeaderSize];
extern const uint8_t ProgramEndCode[ProgramEndCodeSize];

// The headers one conversion writes and changes as it goes.
struct StreamHeaders {
  StreamHeaders();
  uint8_t Pack[PackHeaderSize];
  uint8_t System[SystemHeaderSize];
  uint8_t Continuation[ContinuationPesHeaderSize];  // video, PES_packet_length set per packet

  // Resets the pack header's clock reference and stores MuxRate in both headers.
  void Prepare();
  // The system header's audio entry: MPEG audio, or private stream 1 for AC-3.
  void SetAudioStream(uint8_t streamId);
  // Sets the pack header's SCR from the PTS bytes of a 16-byte PES header copy.
  void SetPackScr(const uint8_t* copy);
};
