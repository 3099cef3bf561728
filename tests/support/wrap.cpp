#include "wrap.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "recording.hpp"

namespace fs = std::filesystem;

namespace tybuild {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kDelimiter = 512;
// tar writes its archives in records of 20 blocks.
constexpr std::size_t kRecord = 20 * kBlock;

void copy_bytes(std::ifstream& in, std::ofstream& out, std::uint64_t count) {
  std::vector<char> buffer(1 << 20);
  while (count > 0) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(count, buffer.size()));
    if (!in.read(buffer.data(), n)) throw std::runtime_error("cannot read the recording");
    out.write(buffer.data(), n);
    count -= static_cast<std::uint64_t>(n);
  }
}

void zeros(std::ofstream& out, std::uint64_t count) {
  const std::vector<char> none(kRecord, 0);
  for (; count > 0; count -= std::min<std::uint64_t>(count, none.size()))
    out.write(none.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(count, none.size())));
}

// A POSIX ustar header of a regular file; the fixed time and owner keep builds identical.
void tar_header(std::ofstream& out, const std::string& name, std::uint64_t size) {
  if (size >= (std::uint64_t{1} << 33)) throw std::runtime_error("a part of 8 GiB or more");
  char h[kBlock] = {};
  std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 99));
  std::memcpy(h + 100, "0000644", 7);
  std::memcpy(h + 108, "0000000", 7);
  std::memcpy(h + 116, "0000000", 7);
  std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::memcpy(h + 136, "10215152000", 11);  // 2005-03-14
  h[156] = '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  std::memcpy(h + 265, "tivo", 4);
  std::memcpy(h + 297, "tivo", 4);
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h + 148, 8, "%06o", sum);
  h[155] = ' ';
  out.write(h, kBlock);
}

void pad_to(std::ofstream& out, std::uint64_t written, std::uint64_t unit) {
  if (written % unit) zeros(out, unit - written % unit);
}

std::string two(int v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; }

}  // namespace

std::string default_showing(double duration_seconds) {
  const auto seconds = static_cast<long>(duration_seconds + 0.5);
  std::ostringstream x;
  x << R"(<?xml version="1.0" encoding="utf-8"?>
<TvBusMarshalledStruct:TvBusEnvelope xmlns:xs="http://www.w3.org/2001/XMLSchema-instance" xmlns:TvBusMarshalledStruct="http://tivo.com/developer/xml/idl/TvBusMarshalledStruct" xmlns:TvPgdRecording="http://tivo.com/developer/xml/idl/TvPgdRecording" xmlns:TvBusDuration="http://tivo.com/developer/xml/idl/TvBusDuration" xmlns:TvPgdShowing="http://tivo.com/developer/xml/idl/TvPgdShowing" xmlns:TvBusDateTime="http://tivo.com/developer/xml/idl/TvBusDateTime" xmlns:TvPgdProgram="http://tivo.com/developer/xml/idl/TvPgdProgram" xs:schemaLocation="http://tivo.com/developer/xml/idl/TvBusMarshalledStruct TvBusMarshalledStruct.xsd" xs:type="TvPgdRecording:TvPgdRecording">
  <recordedDuration>PT)"
    << seconds << R"(S</recordedDuration>
  <vActualShowing>
    <element>
      <showingBits value="4227"/>
      <time>2005-03-14T20:00:00Z</time>
      <duration>PT)"
    << seconds / 60 << "M" << two(static_cast<int>(seconds % 60)) << R"(S</duration>
      <program>
        <vActor>
          <element>Gray|Wren</element>
        </vActor>
        <description>Test card &amp; tone: a pattern that moves, and pink noise.</description>
        <episodeTitle>The Pattern Returns</episodeTitle>
        <isEpisode>true</isEpisode>
        <originalAirDate>2004-11-02T00:00:00Z</originalAirDate>
        <series>
          <isEpisodic>true</isEpisodic>
          <seriesTitle>Test Card</seriesTitle>
        </series>
        <title>Test Card</title>
      </program>
      <station>
        <callsign>TEST</callsign>
        <name>Test Channel</name>
      </station>
    </element>
  </vActualShowing>
</TvBusMarshalledStruct:TvBusEnvelope>
)";
  return x.str();
}

void wrap_typlus(const std::string& recording, const std::string& out, const std::string& xml) {
  const std::uint64_t size = fs::file_size(recording);
  std::ifstream in(recording, std::ios::binary);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  copy_bytes(in, file, size);
  pad_to(file, size, kChunkSize);
  const std::string delimiter(kDelimiter, '#');
  file << delimiter << xml << delimiter;
  if (!file.flush()) throw std::runtime_error("cannot write " + out);
}

void wrap_tmf(const std::string& recording, const std::string& out,
              const std::optional<std::string>& xml, const std::vector<std::int64_t>& part_starts) {
  const std::uint64_t size = fs::file_size(recording);
  std::ifstream in(recording, std::ios::binary);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  std::uint64_t written = 0;
  if (xml) {
    tar_header(file, "showing.xml", xml->size());
    file << *xml;
    written += kBlock + xml->size();
    pad_to(file, written, kBlock);
    written = (written + kBlock - 1) / kBlock * kBlock;
  }
  for (std::size_t i = 0; i < part_starts.size(); ++i) {
    const std::uint64_t from = std::min<std::uint64_t>(size, part_starts[i] * kChunkSize);
    const std::uint64_t to = i + 1 < part_starts.size()
                                 ? std::min<std::uint64_t>(size, part_starts[i + 1] * kChunkSize)
                                 : size;
    const std::string name = "part" + two(static_cast<int>(i % 100)) + ".ty";
    tar_header(file, i < 100 ? name : "part" + std::to_string(i) + ".ty", to - from);
    copy_bytes(in, file, to - from);
    written += kBlock + (to - from);
    pad_to(file, written, kBlock);
    written = (written + kBlock - 1) / kBlock * kBlock;
  }
  zeros(file, 2 * kBlock);
  written += 2 * kBlock;
  pad_to(file, written, kRecord);
  if (!file.flush()) throw std::runtime_error("cannot write " + out);
}

}  // namespace tybuild
