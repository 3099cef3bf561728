// The MPEG-2 systems layer as the program uses it (ISO/IEC 13818-1): start codes, stream ids,
// PES header fields, and the encoding and decoding of timestamps.
#pragma once

#include <cstdint>

// Start codes are 00 00 01 and a code byte (2.5.3.1, 2.4.3.6).
inline constexpr uint8_t ProgramEndStartCode = 0xB9;
inline constexpr uint8_t PackStartCode = 0xBA;
inline constexpr uint8_t SystemHeaderStartCode = 0xBB;
inline constexpr uint8_t PrivateStream1Id = 0xBD;
inline constexpr uint8_t AudioStreamId = 0xC0;  // MPEG audio stream number 0
inline constexpr uint8_t VideoStreamId = 0xE0;  // MPEG video stream number 0
// The video elementary stream's sequence header (ISO/IEC 13818-2, 6.2.2.1).
inline constexpr uint8_t SequenceHeaderCode = 0xB3;
inline constexpr uint32_t StartCodeSize = 4;

// PES packet header (2.4.3.6, 2.4.3.7): bytes 4..5 PES_packet_length, counting the bytes that
// follow it; byte 7 PTS_DTS_flags and the other flags; byte 8 PES_header_data_length;
// from byte 9 the 5-byte PTS field when PTS_DTS_flags is '10'.
inline constexpr uint32_t PesLengthOffset = 4;
inline constexpr uint32_t PesFlagsOffset = 7;
inline constexpr uint32_t PesPtsOffset = 9;
inline constexpr uint32_t PtsFieldSize = 5;

// Timestamps count a 90 kHz clock in 33 bits; the program keeps their low 32 bits.
inline constexpr uint32_t PtsClock = 90000;

// The 5-byte PTS field: '0010', PTS[32..30], marker, PTS[29..15], marker, PTS[14..0], marker.
// Bit 32 is taken as 0.
inline void EncodePts(uint8_t* field, uint32_t pts) {
  field[0] = 0x21 | ((pts >> 29) & 0x06);
  field[1] = (pts >> 22) & 0xFF;
  field[2] = ((pts >> 14) & 0xFE) | 0x01;
  field[3] = (pts >> 7) & 0xFF;
  field[4] = ((pts << 1) & 0xFE) | 0x01;
}

// The low 32 bits of the 33-bit timestamp of a PTS field.
inline uint32_t DecodePts(const uint8_t* field) {
  return (static_cast<uint32_t>(field[0] & 0x06) << 29) | (static_cast<uint32_t>(field[1]) << 22) |
         (static_cast<uint32_t>(field[2] >> 1) << 15) | (static_cast<uint32_t>(field[3]) << 7) |
         (field[4] >> 1);
}

// A PES header copy's timestamp and PES_packet_length, at their places in the header.
inline void WritePts(uint8_t* header, uint32_t pts) { EncodePts(header + PesPtsOffset, pts); }
inline uint32_t ReadPts(const uint8_t* header) { return DecodePts(header + PesPtsOffset); }
inline void SetPesLength(uint8_t* header, uint32_t length) {
  header[PesLengthOffset] = (length >> 8) & 0xFF;
  header[PesLengthOffset + 1] = length & 0xFF;
}
inline uint32_t GetPesLength(const uint8_t* header) {
  return uint32_t{header[PesLengthOffset]} << 8 | header[PesLengthOffset + 1];
}
// PES_header_data_length of a 16-byte header: the payload follows it.
inline constexpr uint8_t PesCopyHeaderDataLength = 7;

// The bytes the optional fields that the flags of byte 7 announce take (2.4.3.6), or none when
// they cannot be told: DTS without a PTS, or an extension, whose size its own flags give.
inline int PesOptionalFieldsSize(uint8_t flags) {
  const int timestamps = flags >> 6;
  if (timestamps == 1 || (flags & 0x01)) return -1;
  return (timestamps == 2   ? 5
          : timestamps == 3 ? 10
                            : 0) +
         ((flags & 0x20) ? 6 : 0) + ((flags & 0x10) ? 3 : 0) + ((flags & 0x08) ? 1 : 0) +
         ((flags & 0x04) ? 1 : 0) + ((flags & 0x02) ? 2 : 0);
}

// Makes a 16-byte PES header copy one that parses as it is written: '10' and no scrambling in
// byte 6, optional fields that fit its header data, header data that ends within the 16 bytes.
// A copy that is one stays as it is; a damaged one becomes a header with a PTS field and
// stuffing. True when the copy was damaged.
inline bool MendPesHeaderCopy(uint8_t* header) {
  const uint8_t marks = header[PesFlagsOffset - 1];
  const int fields = PesOptionalFieldsSize(header[PesFlagsOffset]);
  const uint8_t length = header[PesFlagsOffset + 1];
  if ((marks & 0xF0) == 0x80 && fields >= 0 && fields <= length &&
      length <= PesCopyHeaderDataLength)
    return false;
  // Priority, alignment, copyright and original carry no structure: they stay.
  header[PesFlagsOffset - 1] = 0x80 | (marks & 0x0F);
  header[PesFlagsOffset] = 0x80;
  header[PesFlagsOffset + 1] = PesCopyHeaderDataLength;
  for (uint32_t i = PesPtsOffset + PtsFieldSize; i < 16; ++i) header[i] = 0xFF;
  return true;
}

// Makes a PES header copy one without timestamps: no optional fields, the PTS bytes stuffing.
inline void ClearPts(uint8_t* header) {
  header[PesFlagsOffset] = 0x00;
  for (uint32_t i = 0; i < PtsFieldSize; ++i) header[PesPtsOffset + i] = 0xFF;
}
