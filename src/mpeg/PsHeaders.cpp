#include "mpeg/PsHeaders.h"

uint8_t PackHeaderTemplate[PackHeaderSize] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                              0x00, 0x0C, 0x01, 0x00, 0xE8, 0x03, 0xF8};
uint8_t SystemHeaderTemplate[SystemHeaderSize] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C,
                                                  0x80, 0x74, 0x01, 0x04, 0xE1, 0x7F,
                                                  0xE0, 0xE1, 0x02, 0xC0, 0xC0, 0x20};
const uint8_t VideoPesHeaderTemplate[VideoPesHeaderSize] = {
    0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x8C, 0x80, 0x07, 0x21, 0x00, 0x07, 0x54, 0x29, 0xFF, 0xFF};
uint8_t ContinuationPesHeader[ContinuationPesHeaderSize] = {0x00, 0x00, 0x01, 0xE0, 0x00,
                                                            0x00, 0x8C, 0x00, 0x00};
const uint8_t ProgramEndCode[ProgramEndCodeSize] = {0x00, 0x00, 0x01, 0xB9};

void PrepareStreamHeaders() {
  static const uint8_t kInitialScr[] = {0x44, 0x00, 0x04, 0x00, 0x0C};
  for (int i = 0; i < 5; ++i) PackHeaderTemplate[4 + i] = kInitialScr[i];
  // program_mux_rate: 22 bits followed by two marker bits.
  PackHeaderTemplate[10] = (MuxRate >> 14) & 0xFF;
  PackHeaderTemplate[11] = (MuxRate >> 6) & 0xFF;
  PackHeaderTemplate[12] = ((MuxRate << 2) | 3) & 0xFF;
  // rate_bound: a marker bit, 22 bits, a marker bit.
  SystemHeaderTemplate[6] = ((MuxRate >> 15) | 0x80) & 0xFF;
  SystemHeaderTemplate[7] = (MuxRate >> 7) & 0xFF;
  SystemHeaderTemplate[8] = ((MuxRate << 1) | 1) & 0xFF;
}

void SetPackScr(const uint8_t* copy) {
  // The PTS field shifted left by two bits: SCR base = PTS mod 2^31, extension 0.
  const uint8_t b9 = copy[9], b10 = copy[10], b11 = copy[11], b12 = copy[12], b13 = copy[13];
  PackHeaderTemplate[4] = 0x40 | ((b9 << 2) & 0x0F) | (b10 >> 6);
  PackHeaderTemplate[5] = ((b10 << 2) | (b11 >> 6)) & 0xFF;
  PackHeaderTemplate[6] = ((b11 << 2) | (b12 >> 6)) & 0xFF;
  PackHeaderTemplate[7] = ((b12 << 2) | (b13 >> 6)) & 0xFF;
  PackHeaderTemplate[8] = (b13 << 2) & 0xFF;
}

void WritePts(uint8_t* copy, uint32_t pts) {
  copy[9] = 0x21 | ((pts >> 29) & 0x06);
  copy[10] = (pts >> 22) & 0xFF;
  copy[11] = ((pts >> 14) & 0xFE) | 0x01;
  copy[12] = (pts >> 7) & 0xFF;
  copy[13] = ((pts << 1) & 0xFE) | 0x01;
}

void ClearPts(uint8_t* copy) {
  copy[7] = 0x00;  // PTS_DTS_flags and every other flag of the optional fields
  for (int i = 9; i < 14; ++i) copy[i] = 0xFF;
}

void SetPesLength(uint8_t* header, uint32_t length) {
  header[4] = (length >> 8) & 0xFF;
  header[5] = length & 0xFF;
}

uint32_t GetPesLength(const uint8_t* header) { return uint32_t{header[4]} << 8 | header[5]; }
