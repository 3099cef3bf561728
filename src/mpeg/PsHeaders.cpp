#include "mpeg/PsHeaders.h"

#include <cstring>

namespace {
// Pack header (2.5.3.3): start code; '01', SCR base and extension with marker bits (5 bytes
// from byte 4, set per pack); program_mux_rate and two marker bits (bytes 10..12); reserved
// bits and pack_stuffing_length 0 (byte 13).
constexpr uint8_t kPackHeader[PackHeaderSize] = {0x00, 0x00, 0x01, PackStartCode, 0x44, 0x00, 0x04,
                                                 0x00, 0x0C, 0x01, 0x00,          0xE8, 0x03, 0xF8};
constexpr uint8_t kInitialScr[] = {0x44, 0x00, 0x04, 0x00, 0x0C};
constexpr uint32_t kScrOffset = 4;

// System header (2.5.3.5): start code, header_length 12; rate_bound between marker bits
// (bytes 6..8); audio_bound 1, fixed and CSPS flags (byte 9); the locks, video_bound 1
// (byte 10); then one entry per stream: stream_id, '11', buffer bound scale and size.
constexpr uint8_t kSystemHeader[SystemHeaderSize] = {
    0x00, 0x00, 0x01, SystemHeaderStartCode, 0x00, 0x0C, 0x80,          0x74, 0x01,
    0x04, 0xE1, 0x7F, VideoStreamId,         0xE1, 0x02, AudioStreamId, 0xC0, 0x20};

// A video PES header without optional fields; its length is set per packet.
constexpr uint8_t kContinuation[ContinuationPesHeaderSize] = {0x00, 0x00, 0x01, VideoStreamId, 0x00,
                                                              0x00, 0x8C, 0x00, 0x00};
}  // namespace

// A video PES header with a PTS field (PTS_DTS_flags '10', PES_header_data_length 7: five
// PTS bytes and two stuffing bytes).
const uint8_t VideoPesHeaderTemplate[VideoPesHeaderSize] = {
    0x00, 0x00, 0x01, VideoStreamId, 0x00, 0x00, 0x8C, 0x80,
    0x07, 0x21, 0x00, 0x07,          0x54, 0x29, 0xFF, 0xFF};
const uint8_t ProgramEndCode[ProgramEndCodeSize] = {0x00, 0x00, 0x01, ProgramEndStartCode};

StreamHeaders::StreamHeaders() {
  std::memcpy(Pack, kPackHeader, PackHeaderSize);
  std::memcpy(System, kSystemHeader, SystemHeaderSize);
  std::memcpy(Continuation, kContinuation, ContinuationPesHeaderSize);
}

void StreamHeaders::Prepare() {
  std::memcpy(Pack + kScrOffset, kInitialScr, sizeof kInitialScr);
  // program_mux_rate: 22 bits followed by two marker bits.
  Pack[10] = (MuxRate >> 14) & 0xFF;
  Pack[11] = (MuxRate >> 6) & 0xFF;
  Pack[12] = ((MuxRate << 2) | 3) & 0xFF;
  // rate_bound: a marker bit, 22 bits, a marker bit.
  System[6] = ((MuxRate >> 15) | 0x80) & 0xFF;
  System[7] = (MuxRate >> 7) & 0xFF;
  System[8] = ((MuxRate << 1) | 1) & 0xFF;
}

void StreamHeaders::SetAudioStream(uint8_t streamId) { System[15] = streamId; }

void StreamHeaders::SetPackScr(const uint8_t* copy) {
  // The PTS field shifted left by two bits: SCR base = PTS mod 2^31, extension 0.
  const uint8_t* pts = copy + PesPtsOffset;
  uint8_t* scr = Pack + kScrOffset;
  scr[0] = 0x40 | ((pts[0] << 2) & 0x0F) | (pts[1] >> 6);
  scr[1] = ((pts[1] << 2) | (pts[2] >> 6)) & 0xFF;
  scr[2] = ((pts[2] << 2) | (pts[3] >> 6)) & 0xFF;
  scr[3] = ((pts[3] << 2) | (pts[4] >> 6)) & 0xFF;
  scr[4] = (pts[4] << 2) & 0xFF;
}
