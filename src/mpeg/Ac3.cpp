#include "mpeg/Ac3.h"

namespace {
// Bit rates in kbit/s by frmsizecod / 2 (A/52 Table 5.18), and sample rates by fscod.
constexpr uint32_t kRates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr uint32_t kSampleRates[] = {48000, 44100, 32000};
}  // namespace

uint32_t Ac3BitRate(const uint8_t* header) { return kRates[(header[4] & 0x3F) / 2] * 1000; }

uint32_t Ac3SampleRate(const uint8_t* header) { return kSampleRates[header[4] >> 6]; }

uint32_t Ac3FrameSize(const uint8_t* header) {
  if (header[0] != Ac3Sync0 || header[1] != Ac3Sync1) return 0;
  // Versions above 10 are E-AC-3, framed otherwise.
  if ((header[5] >> 3) > 10) return 0;
  const uint32_t fscod = header[4] >> 6, frmsizecod = header[4] & 0x3F;
  if (frmsizecod / 2 >= sizeof kRates / sizeof kRates[0]) return 0;
  const uint32_t rate = kRates[frmsizecod / 2];
  // 1536 samples a frame, in 16-bit words: 48 kHz and 32 kHz divide evenly, 44.1 kHz pads odd
  // codes by a word.
  switch (fscod) {
    case 0:
      return 4 * rate;
    case 1:
      return 2 * (rate * 96000 / 44100 + (frmsizecod & 1));
    case 2:
      return 6 * rate;
    default:
      return 0;
  }
}
