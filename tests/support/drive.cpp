#include "drive.hpp"

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace tydrive {

namespace {

std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

// Splits a manifest line into words; a value in double quotes keeps its spaces.
std::vector<std::string> words(const std::string& line, int number) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : line) {
    if (quoted) {
      if (c == '"')
        quoted = false;
      else
        cur += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == '#') {
      break;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (any || !cur.empty()) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (quoted) throw Error("line " + std::to_string(number) + ": unclosed quote");
  if (any || !cur.empty()) out.push_back(cur);
  return out;
}

long long integer(const std::string& s, const std::string& what, long long lo, long long hi) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(s, &used);
    if (used == s.size() && v >= lo && v <= hi) return v;
  } catch (const std::exception&) {
  }
  throw Error("bad " + what + ": " + s);
}

}  // namespace

std::uint32_t structure_crc(const std::uint8_t* p, std::size_t n, std::size_t field) {
  static const auto table = crc_table();
  static const std::uint8_t dead[4] = {0xDE, 0xAD, 0xF0, 0x0D};
  std::uint32_t c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = (i >= field && i < field + 4) ? dead[i - field] : p[i];
    c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  }
  return c;
}

std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> parse_time(const std::string& t, bool with_time) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  char tail = 0;
  if (with_time) {
    if (t.size() != 20 ||
        std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 7 ||
        tail != 'Z')
      return std::nullopt;
  } else if (t.size() != 10 || std::sscanf(t.c_str(), "%4d-%2d-%2d", &y, &mo, &d) != 3) {
    return std::nullopt;
  }
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
    return std::nullopt;
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

std::vector<std::uint8_t> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string expect_path(const std::string& image) {
  fs::path p(image);
  if (p.extension() == ".img")
    p.replace_extension(".expect");
  else
    p += ".expect";
  return p.string();
}

std::string copy_title(const Recording& r, int copy) {
  return r.copies > 1 ? r.title + " " + std::to_string(copy) : r.title;
}

Manifest read_manifest(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw Error("cannot read " + path);
  const fs::path dir = fs::absolute(path).parent_path();
  auto resolve = [&](const std::string& p) { return (dir / p).lexically_normal().string(); };
  Manifest m;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const auto w = words(line, number);
    if (w.empty()) continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    try {
      const std::string& d = w[0];
      auto want = [&](std::size_t n) {
        if (w.size() != n) throw Error(d + " takes " + std::to_string(n - 1) + " value(s)");
      };
      if (d == "series") {
        want(2);
        m.series = static_cast<int>(integer(w[1], "series", 1, 2));
      } else if (d == "swapped") {
        want(1);
        m.swapped = true;
      } else if (d == "mfs-only") {
        want(1);
        m.mfs_only = true;
      } else if (d == "second-drive") {
        want(2);
        m.second_drive = resolve(w[1]);
      } else if (d == "recording" || d == "live") {
        Recording r;
        r.title = "Recording " + std::to_string(m.recordings.size() + 1);
        for (std::size_t i = 1; i < w.size(); ++i) {
          const std::string& kv = w[i];
          const auto eq = kv.find('=');
          const std::string key = kv.substr(0, eq);
          const std::string value = eq == std::string::npos ? "" : kv.substr(eq + 1);
          const bool has = eq != std::string::npos;
          if (d == "live" && key != "ty") throw Error("live takes ty= alone");
          if (key == "ty" && has) {
            r.source = resolve(value);
          } else if (key == "parts" && has) {
            r.parts = static_cast<int>(integer(value, "parts", 1, 40));
          } else if (key == "copies" && has) {
            r.copies = static_cast<int>(integer(value, "copies", 1, 5000));
          } else if (key == "title" && has) {
            r.title = value;
          } else if (key == "episode" && has) {
            r.episode = value;
          } else if (key == "description" && has) {
            r.description = value;
          } else if (key == "channel" && has) {
            if (value.empty() || value.find_first_of(" \t\"") != std::string::npos)
              throw Error("bad channel: " + value);
            r.channel = value;
          } else if (key == "recorded" && has) {
            if (!parse_time(value, true)) throw Error("bad recorded time: " + value);
            r.recorded = value;
          } else if (key == "aired" && has) {
            if (!parse_time(value, false)) throw Error("bad aired date: " + value);
            r.aired = value;
          } else if (key == "seconds" && has) {
            r.seconds = integer(value, "seconds", 0, 86400 * 7);
          } else if (key == "episode-number" && has) {
            r.episode_number = integer(value, "episode number", 0, 0x7FFFFFFF);
          } else if (key == "actors" && has) {
            std::stringstream ss(value);
            for (std::string a; std::getline(ss, a, ';');)
              if (!a.empty()) r.actors.push_back(a);
          } else if (!has && key == "encrypted") {
            r.encrypted = true;
          } else if (key == "drive" && value == "b") {
            r.drive_b = true;
          } else if (!has && key == "fragmented") {
            r.fragmented = true;
          } else if (!has && key == "stale") {
            r.stale = true;
          } else {
            throw Error("unknown " + d + " value: " + kv);
          }
        }
        if (r.source.empty()) throw Error(d + " needs ty=");
        (d == "live" ? m.lives : m.recordings).push_back(r);
      } else if (d == "damage") {
        if (w.size() < 2) throw Error("damage needs a kind");
        Damage dmg{w[1], 0};
        const bool numbered = dmg.kind == "inode-loop" || dmg.kind == "run-past-end" ||
                              dmg.kind == "object-length" || dmg.kind == "short-stream";
        if (!numbered && dmg.kind != "header-crc" && dmg.kind != "dir-length")
          throw Error("unknown damage: " + dmg.kind);
        want(numbered ? 3 : 2);
        if (numbered) dmg.recording = static_cast<int>(integer(w[2], "recording", 1, 1 << 20));
        m.damages.push_back(dmg);
      } else {
        throw Error("unknown directive: " + d);
      }
    } catch (const Error& e) {
      throw Error(path + ": " + at + e.what());
    }
  }
  int listed = 0;
  for (const auto& r : m.recordings) {
    listed += r.copies;
    if (r.drive_b && m.second_drive.empty())
      throw Error(path + ": drive=b needs a second-drive line");
  }
  for (const auto& dmg : m.damages)
    if (dmg.recording > listed)
      throw Error(path + ": damage " + dmg.kind + " names recording " +
                  std::to_string(dmg.recording) + " of " + std::to_string(listed));
  return m;
}

}  // namespace tydrive
