// Text and integer conversions, and the exception kinds the handlers raise.
// Integers in texts are decimal; hexadecimal output is uppercase and zero-padded.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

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
