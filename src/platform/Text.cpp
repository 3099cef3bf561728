#include "platform/Text.h"

#include <cstdio>
#include <limits>

int32_t StrToInt(const std::string& text) {
  auto fail = [&]() -> int32_t {
    throw EConvertError("'" + text + "' is not a valid integer value");
  };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return fail();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fail();
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return fail();
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return fail();
  return static_cast<int32_t>(value);
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string IntToHex(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(out.size()) < digits) out.insert(0, digits - out.size(), '0');
  return out;
}

std::string Copy(const std::string& text, int64_t index, int64_t count) {
  const auto size = static_cast<int64_t>(text.size());
  if (index < 1 || index > size || count < 0) return {};
  const int64_t available = size - (index - 1);
  return text.substr(static_cast<size_t>(index - 1),
                     static_cast<size_t>(count < available ? count : available));
}

int32_t Length(const std::string& text) { return static_cast<int32_t>(text.size()); }

bool TryStrToCount(const std::string& text, int32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

size_t Utf8CharAt(std::string_view text, size_t at, char32_t* c) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  char32_t value = 0;
  // The range the second byte must lie in: it rules out overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0x80) {
    if (c) *c = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (c) *c = value;
  return length;
}

bool IsControlChar(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const size_t length = Utf8CharAt(text, at, &c);
    if (length == 0 || IsControlChar(c)) {
      out += '?';
      at += length == 0 ? 1 : length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string Utf8Prefix(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  size_t end = bytes;
  // A continuation byte at the cut means the character before it would be split; a character
  // has at most three of them.
  while (end > 0 && bytes - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end));
}

std::string TimeText(int64_t milliseconds, ClockStyle style) {
  const bool negative = milliseconds < 0;
  const uint64_t ms = negative ? 0 - static_cast<uint64_t>(milliseconds) : milliseconds;
  const auto h = static_cast<unsigned long long>(ms / 3'600'000);
  const auto m = static_cast<unsigned long long>(ms / 60'000 % 60);
  const auto s = static_cast<unsigned long long>(ms / 1000 % 60);
  const auto f = static_cast<unsigned long long>(ms % 1000);
  char text[64];
  switch (style) {
    case ClockStyle::Hours:
      std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", h, m, s);
      break;
    case ClockStyle::HoursMillis:
      std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu.%03llu", negative ? "-" : "", h, m, s,
                    f);
      break;
    case ClockStyle::Minutes:
      std::snprintf(text, sizeof text, "%llu:%02llu", h * 60 + m, s);
      break;
    case ClockStyle::Short:
      if (h > 0)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", h, m, s);
      else
        std::snprintf(text, sizeof text, "%llu:%02llu", m, s);
      break;
    case ClockStyle::SubRip:
      std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu,%03llu", h, m, s, f);
      break;
  }
  return text;
}

std::string SizeText(uint64_t bytes) {
  // In integers: a double's printf rounds ties to even, and a tie of tenths is common.
  const auto tenths = [bytes](uint64_t unit) {
    return bytes / unit + (bytes % unit >= unit / 2 ? 1 : 0);
  };
  const auto text = [](uint64_t tenths, const char* unit) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + unit;
  };
  if (bytes < 100'000) return std::to_string(bytes / 1000 + (bytes % 1000 ? 1 : 0)) + " kB";
  if (const uint64_t mb = tenths(100'000); mb < 10'000) return text(mb, "MB");
  return text(tenths(100'000'000), "GB");
}
