// tyuserdata: gives every picture of an MPEG-2 video stream, alone (.m2v) or in a program stream,
// a block of ATSC A/53 caption user data, as a writer of captions inside the video would, so that
// the judges can be tried on such outputs. Nothing else changes but the PES packet lengths.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "captions.hpp"
#include "elementary.hpp"

using namespace tybuild;

namespace {

const char kUsage[] = R"(usage: tyuserdata [options] IN OUT
  IN is a video elementary stream, or a program stream (it starts with a pack header); OUT is
  written in the same form, each picture with a user data block after its header and extensions:
  00 00 01 B2, "GA94", 0x03, cc_count, 0xFF, the byte pairs, 0xFF.
  --captions             the byte pairs of tybuild --captions (field 1, and field 2 where its
                         data services send a pair); without it two null pairs a picture
  --order display|coding which picture the k-th pair goes into: the k-th shown (display, the
                         default: decoders read them in that order) or the k-th stored (coding)
  --damage K             also changes one byte of the first slice of the K-th stored picture
Exit status: 0 written, 2 usage or an input it cannot rewrite.
)";

[[noreturn]] void fail(const std::string& msg) {
  std::cerr << "tyuserdata: " << msg << "\n";
  std::exit(2);
}

bool start_code_at(const Bytes& d, std::size_t i) {
  return i + 3 < d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}

std::size_t next_start_code(const Bytes& d, std::size_t i) {
  while (i < d.size() && !start_code_at(d, i)) ++i;
  return i;
}

// Offset of the first slice after each picture header, in coding order.
std::vector<std::size_t> first_slices(const Bytes& es) {
  std::vector<std::size_t> out;
  bool in_picture = false;
  for (std::size_t i = next_start_code(es, 0); i < es.size(); i = next_start_code(es, i + 3)) {
    const std::uint8_t code = es[i + 3];
    if (code == 0x00) {
      if (in_picture) fail("a picture without a slice at byte " + std::to_string(i));
      in_picture = true;
    } else if (code >= 0x01 && code <= 0xAF && in_picture) {
      out.push_back(i);
      in_picture = false;
    }
  }
  return out;
}

struct Triple {
  std::uint8_t field = 0;  // 0: field 1, 1: field 2
  std::uint8_t b1 = 0x80, b2 = 0x80;
};

Bytes user_data(const std::vector<Triple>& pairs) {
  Bytes b = {0x00, 0x00, 0x01, 0xB2, 'G', 'A', '9', '4', 0x03};
  b.push_back(static_cast<std::uint8_t>(0x40 | pairs.size()));
  b.push_back(0xFF);
  for (const Triple& t : pairs) {
    b.push_back(static_cast<std::uint8_t>(0xF8 | 0x04 | t.field));  // marker bits, cc_valid
    b.push_back(t.b1);
    b.push_back(t.b2);
  }
  b.push_back(0xFF);
  return b;
}

// Where each block goes in the video stream, and what it holds.
std::map<std::size_t, Bytes> blocks_for(const Bytes& es, bool captions, bool display) {
  const std::vector<std::size_t> slices = first_slices(es);
  const VideoStream vs = parse_video(es);
  if (slices.size() != vs.pictures.size()) fail("pictures and slices do not pair up");
  // The rank of each stored picture in display order.
  std::vector<std::size_t> rank(vs.pictures.size());
  {
    std::vector<std::size_t> by_display(vs.pictures.size());
    for (std::size_t i = 0; i < by_display.size(); ++i) by_display[i] = i;
    std::stable_sort(by_display.begin(), by_display.end(), [&](auto a, auto b) {
      return vs.pictures[a].display_index < vs.pictures[b].display_index;
    });
    for (std::size_t r = 0; r < by_display.size(); ++r) rank[by_display[r]] = r;
  }
  const CaptionScript script = captions ? caption_script() : CaptionScript{};
  std::map<std::size_t, Bytes> out;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const std::size_t k = display ? rank[i] : i;
    std::vector<Triple> pairs;
    if (captions) {
      const CaptionPair c = script.caption(k);
      pairs.push_back({0, c.b1, c.b2});
      if (const auto x = script.data_service(k)) pairs.push_back({1, x->b1, x->b2});
    } else {
      pairs = {{0, 0x80, 0x80}, {1, 0x80, 0x80}};
    }
    out[slices[i]] = user_data(pairs);
  }
  return out;
}

// One byte of the slice's data, changed so that no start code appears.
void damage(Bytes& es, std::size_t slice) {
  const std::size_t at = slice + 5;
  if (at >= es.size()) fail("the slice to damage is cut short");
  es[at] ^= es[at] == 0x80 ? 0x40 : 0x80;
}

Bytes with_blocks(const Bytes& es, const std::map<std::size_t, Bytes>& blocks) {
  Bytes out;
  std::size_t from = 0;
  for (const auto& [at, block] : blocks) {
    out.insert(out.end(), es.begin() + static_cast<std::ptrdiff_t>(from),
               es.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), block.begin(), block.end());
    from = at;
  }
  out.insert(out.end(), es.begin() + static_cast<std::ptrdiff_t>(from), es.end());
  return out;
}

// A video PES packet of a program stream: where it starts and where its payload lies.
struct Packet {
  std::size_t begin = 0, payload = 0, end = 0;
  std::size_t es = 0;  // the payload's offset in the video stream
};

std::size_t pes_payload(const Bytes& d, std::size_t pos, std::size_t end) {
  std::size_t p = pos + 6;
  if (p < end && (d[p] & 0xC0) == 0x80) return p + 3 + (p + 2 < end ? d[p + 2] : 0);
  while (p < end && d[p] == 0xFF) ++p;  // MPEG-1: stuffing, buffer size, timestamps
  if (p < end && (d[p] & 0xC0) == 0x40) p += 2;
  if (p < end && (d[p] & 0xE0) == 0x20) return p + ((d[p] & 0x10) ? 10 : 5);
  return p + 1;
}

std::vector<Packet> video_packets(const Bytes& d) {
  std::vector<Packet> out;
  std::size_t pos = 0, es = 0;
  while (pos < d.size()) {
    if (!start_code_at(d, pos) || d[pos + 3] < 0xB9)
      fail("no start code at byte " + std::to_string(pos) + " of the program stream");
    const std::uint8_t code = d[pos + 3];
    std::size_t size = 4;
    if (code == 0xBA) {
      const bool mpeg2 = pos + 13 < d.size() && (d[pos + 4] & 0xC0) == 0x40;
      size = mpeg2 ? 14 + (d[pos + 13] & 7) : 12;
    } else if (code != 0xB9) {
      if (pos + 6 > d.size()) fail("a packet header is cut short");
      size = 6 + (std::size_t{d[pos + 4]} << 8 | d[pos + 5]);
    }
    if (pos + size > d.size()) fail("a packet runs past the end at byte " + std::to_string(pos));
    if (code == 0xE0) {
      const std::size_t payload = pes_payload(d, pos, pos + size);
      if (payload > pos + size) fail("a PES header runs past its packet");
      out.push_back({pos, payload, pos + size, es});
      es += pos + size - payload;
    }
    pos += size;
  }
  return out;
}

Bytes rewrite_program_stream(const Bytes& d, bool captions, bool display, long damaged) {
  const std::vector<Packet> packets = video_packets(d);
  Bytes es;
  for (const Packet& p : packets)
    es.insert(es.end(), d.begin() + static_cast<std::ptrdiff_t>(p.payload),
              d.begin() + static_cast<std::ptrdiff_t>(p.end));
  const std::map<std::size_t, Bytes> blocks = blocks_for(es, captions, display);
  Bytes changed = d;
  if (damaged >= 0) {
    const std::vector<std::size_t> slices = first_slices(es);
    if (static_cast<std::size_t>(damaged) >= slices.size()) fail("no picture to damage");
    // The byte as the file holds it: its packet's payload, at its offset in the stream.
    const std::size_t at = slices[static_cast<std::size_t>(damaged)] + 5;
    for (const Packet& p : packets) {
      if (at >= p.es && at < p.es + (p.end - p.payload)) {
        const std::size_t file_at = p.payload + (at - p.es);
        changed[file_at] ^= changed[file_at] == 0x80 ? 0x40 : 0x80;
      }
    }
  }
  // Each block goes into the packet that holds the first byte of its slice's start code.
  Bytes out;
  std::size_t from = 0;
  auto block = blocks.begin();
  for (const Packet& p : packets) {
    const std::size_t es_end = p.es + (p.end - p.payload);
    std::size_t grown = 0;
    auto first = block;
    while (block != blocks.end() && block->first < es_end) grown += (block++)->second.size();
    if (!grown) continue;
    const std::size_t length = p.end - p.begin - 6 + grown;
    if (length > 0xFFFF)
      fail("a packet would grow past 65535 bytes at byte " + std::to_string(p.begin));
    out.insert(out.end(), changed.begin() + static_cast<std::ptrdiff_t>(from),
               changed.begin() + static_cast<std::ptrdiff_t>(p.begin + 4));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    from = p.begin + 6;
    for (auto b = first; b != block; ++b) {
      const std::size_t at = p.payload + (b->first - p.es);
      out.insert(out.end(), changed.begin() + static_cast<std::ptrdiff_t>(from),
                 changed.begin() + static_cast<std::ptrdiff_t>(at));
      out.insert(out.end(), b->second.begin(), b->second.end());
      from = at;
    }
  }
  out.insert(out.end(), changed.begin() + static_cast<std::ptrdiff_t>(from), changed.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool captions = false, display = true;
  long damaged = -1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value\n" + kUsage);
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--captions") {
      captions = true;
    } else if (a == "--order") {
      const std::string v = value();
      if (v != "display" && v != "coding") fail("--order wants display or coding");
      display = v == "display";
    } else if (a == "--damage") {
      const std::string v = value();
      char* end = nullptr;
      damaged = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || damaged < 0) fail("--damage wants a picture's index");
    } else if (!a.empty() && a[0] == '-') {
      fail("unknown option " + a + "\n" + kUsage);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) fail(std::string("two files wanted\n") + kUsage);
  try {
    Bytes in = read_file(files[0]);
    Bytes out;
    if (in.size() >= 4 && start_code_at(in, 0) && in[3] == 0xBA) {
      out = rewrite_program_stream(in, captions, display, damaged);
    } else {
      const std::map<std::size_t, Bytes> blocks = blocks_for(in, captions, display);
      if (damaged >= 0) {
        const std::vector<std::size_t> slices = first_slices(in);
        if (static_cast<std::size_t>(damaged) >= slices.size()) fail("no picture to damage");
        damage(in, slices[static_cast<std::size_t>(damaged)]);
      }
      out = with_blocks(in, blocks);
    }
    std::ofstream file(files[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) fail("cannot write " + files[1]);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}
