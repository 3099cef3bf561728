// Text and integer conversions, and the exception kinds the handlers raise.
// Integers in texts are decimal; hexadecimal output is uppercase and zero-padded.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// Raised for text that must be an integer but is not.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Decimal text (optional sign, digits) to a signed 32-bit integer.
// Throws EConvertError "'<text>' is not a valid integer value" otherwise.
int32_t StrToInt(const std::string& text);
// A count as a user types it: decimal digits only, up to 2^31 - 1. False otherwise.
bool TryStrToCount(const std::string& text, int32_t& value);

std::string IntToStr(int64_t value);

// Uppercase hexadecimal, zero-padded to at least `digits` characters.
std::string IntToHex(uint64_t value, int digits);

// The piece of `text` that starts at the 1-based `index` and is `count` characters long.
// A start below 1 or past the end, or a negative count, gives the empty text;
// a count past the end is cut at the end.
std::string Copy(const std::string& text, int64_t index, int64_t count);

int32_t Length(const std::string& text);

// Bytes of the well-formed UTF-8 character that starts at `at` (1 to 4), its code point in
// `c`; 0 when none starts there (a stray or truncated byte, an overlong form, a surrogate).
size_t Utf8CharAt(std::string_view text, size_t at, char32_t* c = nullptr);
// Whether a code point is a control character: C0, DEL or C1 (U+0080..U+009F).
bool IsControlChar(char32_t c);

// Text from a file as it may be shown: every control character and every byte that is no
// part of well-formed UTF-8 becomes '?', so that no file can move the cursor, retitle or clear
// a terminal, or make a line look like another. Other characters are kept as they are.
std::string PrintableText(std::string_view text);

// The longest start of `text` of at most `bytes` bytes that does not end inside a UTF-8
// character.
std::string Utf8Prefix(std::string_view text, size_t bytes);

// A span of time, from milliseconds, as a clock shows it. Hours: "1:02:03" (hours as many as
// there are); HoursMillis: "1:02:03.004", signed; Minutes: "62:03" (as Skip first takes a time);
// Short: "2:03" under an hour, "1:02:03" from one; SubRip: "01:02:03,004".
enum class ClockStyle { Hours, HoursMillis, Minutes, Short, SubRip };
std::string TimeText(int64_t milliseconds, ClockStyle style);

// A size as the desktop's file manager shows one: decimal megabytes with one decimal ("0.8 MB",
// "12.3 MB"), gigabytes from what would read 1000.0 MB on ("1.2 GB"). Under 0.1 MB, where that
// reads 0.0, whole kilobytes rounded up, so that only an empty file reads "0 kB" ("45 kB").
// Tenths round half up.
std::string SizeText(uint64_t bytes);
