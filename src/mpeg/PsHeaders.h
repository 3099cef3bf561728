// The fixed headers of the program stream output (ISO/IEC 13818-1 pack header,
// system header, PES headers, end code) and the encodings of their fields.
#pragma once

#include <cstdint>

inline constexpr uint32_t PackHeaderSize = 14;
inline constexpr uint32_t SystemHeaderSize = 18;
inline constexpr uint32_t VideoPesHeaderSize = 16;
inline constexpr uint32_t ContinuationPesHeaderSize = 9;
inline constexpr uint32_t ProgramEndCodeSize = 4;

// program_mux_rate and rate_bound, in units of 50 bytes per second.
inline constexpr uint32_t MuxRate = 0x3A00;

extern uint8_t PackHeaderTemplate[PackHeaderSize];
extern uint8_t SystemHeaderTemplate[SystemHeaderSize];
extern const uint8_t VideoPesHeaderTemplate[VideoPesHeaderSize];
extern uint8_t ContinuationPesHeader[ContinuationPesHeaderSize];
extern const uint8_t ProgramEndCode[ProgramEndCodeSize];

// Resets the pack header's clock reference and stores MuxRate in both headers.
void PrepareStreamHeaders();
// Sets the pack header's SCR from the PTS bytes of a 16-byte PES header copy.
void SetPackScr(const uint8_t* copy);
// Writes a 32-bit timestamp as the PTS-only field of a PES header copy.
void WritePts(uint8_t* copy, uint32_t pts);
// Makes a PES header copy one without timestamps: no optional fields, the PTS bytes stuffing.
void ClearPts(uint8_t* copy);
// Stores the low 16 bits of `length` as the header's PES_packet_length.
void SetPesLength(uint8_t* header, uint32_t length);
uint32_t GetPesLength(const uint8_t* header);
