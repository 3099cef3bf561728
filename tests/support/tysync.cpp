// tysync: judges a conversion against the streams tybuild made a recording from.
// It finds every output picture and audio frame in the source by its bytes, and in
// a program stream compares their timestamps with the time they have in the source.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "elementary.hpp"

using namespace tybuild;

namespace {

const char kUsage[] = R"(usage: tysync --video SRC.m2v --audio SRC.mp2 [--audio-start S] OUTPUT.mpg
       tysync --video SRC.m2v --audio SRC.mp2 [--audio-start S] --separate OUT.m2v OUT.mp2
  --audio SRC      MPEG audio, or AC-3 (SRC.ac3, then in private stream 1 in OUTPUT.mpg, with the
                   substream headers judged too)
  --audio-start S  the source audio starts S seconds from the first picture's decode time
                   (as given to tybuild; default 0)
Exit status: 0 every judgement passes, 1 one fails, 2 usage or unreadable input.
)";

constexpr std::int64_t kWrap = std::int64_t{1} << 33;
constexpr std::int64_t kPictureTicks = 3003;  // 29.97 fps
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

// A PES packet's share of its elementary stream.
struct Packet {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::int64_t pts = kNone;  // unwrapped
  // AC-3 in private stream 1: the substream header's count of frames that start in the packet
  // and its pointer to the first of them.
  int ac3_frames = -1;
  std::size_t ac3_pointer = 0;
};

struct Elementary {
  Bytes data;
  std::vector<Packet> packets;
};

struct ProgramStream {
  Elementary video, audio;
  std::int64_t packs = 0, packets = 0, other = 0, ac3_packets = 0;
  std::size_t stray = 0;  // bytes where a start code belongs
  bool end_code = false;
  std::string error;
};

// One picture or audio frame of a stream.
struct Unit {
  std::size_t start = 0;      // its picture start code or frame header in the stream
  std::string key;            // the bytes it is known by
  std::int64_t order = 0;     // display order (video) or stream order (audio)
  std::int64_t time = kNone;  // source: true time; output: timestamp, given or inferred
  std::int64_t source = -1;   // output: the source unit with the same bytes
};

std::int64_t wrap_delta(std::int64_t a, std::int64_t b) {  // a - b on the 33-bit circle
  const std::int64_t d = ((a - b) % kWrap + kWrap) % kWrap;
  return d >= kWrap / 2 ? d - kWrap : d;
}

std::int64_t read_pts(const std::uint8_t* p) {
  return (std::int64_t{p[0] & 0x0E} << 29) | (std::int64_t{p[1]} << 22) |
         (std::int64_t{p[2] >> 1} << 15) | (std::int64_t{p[3]} << 7) | (p[4] >> 1);
}

// MPEG audio in 0xC0 packets, or AC-3 in private stream 1 (0xBD) behind substream 0x80 headers.
ProgramStream parse_program_stream(const Bytes& d, bool ac3) {
  ProgramStream ps;
  std::int64_t last_pts = kNone;
  std::size_t pos = 0;
  auto at = [&](std::size_t i) { return i < d.size() ? d[i] : 0; };
  while (pos < d.size()) {
    if (pos + 4 > d.size() || d[pos] != 0 || d[pos + 1] != 0 || d[pos + 2] != 1 ||
        d[pos + 3] < 0xB9) {
      ++ps.stray;
      ++pos;
      continue;
    }
    const std::uint8_t code = d[pos + 3];
    std::size_t size = 0;
    if (code == 0xB9) {
      ps.end_code = pos + 4 == d.size();
      pos += 4;
      continue;
    }
    if (code == 0xBA) {
      const bool mpeg2 = (at(pos + 4) & 0xC0) == 0x40;  // else MPEG-1, whose packs have no stuffing
      if (!mpeg2 && (at(pos + 4) & 0xF0) != 0x20) {
        ++ps.stray;
        ++pos;
        continue;
      }
      size = mpeg2 ? 14 + (at(pos + 13) & 7) : 12;
      ++ps.packs;
    } else {  // system header or PES packet: a length follows
      size = 6 + (at(pos + 4) << 8 | at(pos + 5));
    }
    if (pos + size > d.size()) {
      ps.error = "a packet runs past the end of the file at byte " + std::to_string(pos);
      ps.stray += d.size() - pos;
      break;
    }
    if (code >= 0xBC) ++ps.packets;
    const std::uint8_t audio_id = ac3 ? 0xBD : 0xC0;
    if (code != 0xE0 && code != audio_id) {
      if (code >= 0xBC) ++ps.other;
      pos += size;
      continue;
    }
    // PES header: MPEG-2 form ('10' marker, flags, header data length) or MPEG-1 form.
    std::size_t payload = pos + 6;
    std::int64_t pts = kNone;
    const std::size_t end = pos + size;
    if ((at(payload) & 0xC0) == 0x80) {
      if ((at(payload + 1) & 0x80) && payload + 8 <= end) pts = read_pts(&d[payload + 3]);
      payload += 3 + at(payload + 2);
    } else {
      while (payload < end && d[payload] == 0xFF) ++payload;
      if ((at(payload) & 0xC0) == 0x40) payload += 2;  // buffer size
      if ((at(payload) & 0xE0) == 0x20) {
        if (payload + 5 <= end) pts = read_pts(&d[payload]);
        payload += (at(payload) & 0x10) ? 10 : 5;
      } else {
        payload += 1;  // 0x0F: no timestamps
      }
    }
    if (payload > end) {
      ps.error = "a PES header runs past its packet at byte " + std::to_string(pos);
      pos = end;
      continue;
    }
    int ac3_frames = -1;
    std::size_t ac3_pointer = 0;
    if (code == 0xBD) {
      if (payload + 4 > end || d[payload] != 0x80) {  // another substream
        ++ps.other;
        pos = end;
        continue;
      }
      ac3_frames = d[payload + 1];
      ac3_pointer = std::size_t{d[payload + 2]} << 8 | d[payload + 3];
      payload += 4;
      ++ps.ac3_packets;
    }
    // Timestamps of both streams unwrap together, in file order.
    if (pts != kNone) pts = last_pts == kNone ? pts : last_pts + wrap_delta(pts, last_pts);
    if (pts != kNone) last_pts = pts;
    Elementary& es = code == 0xE0 ? ps.video : ps.audio;
    es.packets.push_back(
        {es.data.size(), es.data.size() + (end - payload), pts, ac3_frames, ac3_pointer});
    es.data.insert(es.data.end(), d.begin() + static_cast<std::ptrdiff_t>(payload),
                   d.begin() + static_cast<std::ptrdiff_t>(end));
    pos = end;
  }
  return ps;
}

// A picture is known by its own bytes from its start code on: the headers before it
// may be rewritten, zero stuffing or a sequence end code may follow it, and user data (captions
// inside the video) may be added or left out.
std::string picture_key(const Bytes& d, std::size_t start, std::size_t end) {
  for (;;) {
    while (end > start && d[end - 1] == 0) --end;
    if (end >= start + 4 && d[end - 4] == 0 && d[end - 3] == 0 && d[end - 2] == 1 &&
        d[end - 1] == 0xB7) {
      end -= 4;
      continue;
    }
    break;
  }
  return without_user_data(d, start, end);
}

std::vector<Unit> pictures_of(const VideoStream& vs) {
  std::vector<Unit> out;
  for (const Picture& p : vs.pictures) {
    const std::size_t start = p.begin + p.sequence_header + p.gop_header;
    out.push_back({start, picture_key(vs.data, start, p.end), p.display_index, kNone, -1});
  }
  return out;
}

std::vector<Unit> frames_of(const AudioStream& as) {
  std::vector<Unit> out;
  for (std::size_t i = 0; i < as.frames.size(); ++i) {
    const AudioFrame& f = as.frames[i];
    const auto b = as.data.begin() + static_cast<std::ptrdiff_t>(f.begin);
    out.push_back({f.begin, std::string(b, b + static_cast<std::ptrdiff_t>(f.size)),
                   static_cast<std::int64_t>(i), kNone, -1});
  }
  return out;
}

// Gives each unit the PTS of the packet its start begins in, the first such unit only.
void take_timestamps(std::vector<Unit>& units, const std::vector<Packet>& packets) {
  std::size_t p = 0;
  std::size_t claimed = SIZE_MAX;
  for (Unit& u : units) {
    while (p < packets.size() && packets[p].end <= u.start) ++p;
    if (p == packets.size()) break;
    if (packets[p].begin <= u.start && packets[p].pts != kNone && claimed != p) {
      u.time = packets[p].pts;
      claimed = p;
    }
  }
}

// What a player infers for units without a timestamp: one period after the previous
// unit in `order`, or one before the next for those ahead of the first timestamp.
bool infer_times(std::vector<Unit>& units, std::int64_t period) {
  std::vector<std::size_t> idx(units.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(),
                   [&](auto a, auto b) { return units[a].order < units[b].order; });
  const auto first =
      std::find_if(idx.begin(), idx.end(), [&](auto i) { return units[i].time != kNone; });
  if (first == idx.end()) return units.empty();
  for (auto it = first; it != idx.begin(); --it) units[*(it - 1)].time = units[*it].time - period;
  for (auto it = first + 1; it != idx.end(); ++it) {
    if (units[*it].time == kNone) units[*it].time = units[*(it - 1)].time + period;
  }
  return true;
}

// Finds each output unit in the source; repeated bytes match their occurrences in order.
void match(std::vector<Unit>& output, const std::vector<Unit>& source) {
  std::unordered_map<std::string_view, std::vector<std::int64_t>> where;
  for (std::size_t i = 0; i < source.size(); ++i)
    where[source[i].key].push_back(static_cast<std::int64_t>(i));
  std::unordered_map<std::string_view, std::size_t> used;
  for (Unit& u : output) {
    const auto it = where.find(u.key);
    if (it == where.end()) continue;
    std::size_t& n = used[it->first];
    if (n < it->second.size()) u.source = it->second[n++];
  }
}

std::int64_t repeats(const std::vector<Unit>& units) {
  std::unordered_map<std::string_view, int> seen;
  std::int64_t n = 0;
  for (const Unit& u : units) n += seen[u.key]++ > 0;
  return n;
}

// "3, 7-9, 12" with at most a few ranges.
std::string ranges(const std::vector<std::int64_t>& sorted) {
  std::ostringstream out;
  int shown = 0;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (shown++ == 6) {
      out << ", ...";
      break;
    }
    out << (i ? ", " : "") << sorted[i];
    if (j > i) out << '-' << sorted[j];
    i = j + 1;
  }
  return out.str();
}

std::string seconds(std::int64_t ticks) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(ticks) / 90000);
  return buf;
}

bool all_passed = true;

void judge(bool pass, const std::string& name, const std::string& figures) {
  std::cout << (pass ? "PASS " : "FAIL ") << name << ": " << figures << "\n";
  all_passed = all_passed && pass;
}

// Missing and extra units of one kind; `exempt` tells which missing source units need not be there,
// and `order` names the numbers they are listed by.
void judge_presence(const std::string& name, const std::string& order,
                    const std::vector<Unit>& source, const std::vector<Unit>& output,
                    const std::function<bool(const Unit&)>& exempt) {
  std::vector<bool> found(source.size());
  std::vector<std::int64_t> missing, excused, extra;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i].source >= 0)
      found[static_cast<std::size_t>(output[i].source)] = true;
    else
      extra.push_back(static_cast<std::int64_t>(i));
  }
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (found[i]) continue;
    (exempt(source[i]) ? excused : missing).push_back(source[i].order);
  }
  std::sort(missing.begin(), missing.end());
  std::ostringstream f;
  f << "source " << source.size() << ", output " << output.size() << ", missing " << missing.size();
  if (!missing.empty()) f << " (" << order << " " << ranges(missing) << ")";
  if (!excused.empty()) f << ", " << excused.size() << " before the first picture left out";
  f << ", extra " << extra.size();
  if (!extra.empty()) f << " (output stream " << ranges(extra) << ")";
  judge(missing.empty() && extra.empty(), name, f.str());
}

// Steps between consecutive times must lie in 1..limit.
void judge_steps(const std::string& name, const std::vector<std::int64_t>& times,
                 std::int64_t limit, std::int64_t origin) {
  std::int64_t lo = 0, hi = 0, bad = 0, first_bad = kNone;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const std::int64_t step = times[i] - times[i - 1];
    if (i == 1 || step < lo) lo = step;
    if (i == 1 || step > hi) hi = step;
    if (step <= 0 || step > limit) {
      if (!bad++) first_bad = times[i - 1];
    }
  }
  std::ostringstream f;
  if (times.size() < 2)
    f << "fewer than two timestamps";
  else
    f << "steps " << lo << ".." << hi << " ticks (allowed 1.." << limit << ")";
  if (bad) f << ", " << bad << " outside, the first after output " << seconds(first_bad - origin);
  judge(bad == 0, name, f.str());
}

// Each AC-3 packet's substream header: the frames that start in it, and the first one's offset
// counted from the pointer's last byte (the byte before the payload).
void judge_substream_headers(const std::vector<Packet>& packets, const std::vector<Unit>& frames) {
  std::int64_t bad = 0, first_bad = -1;
  std::size_t f = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    while (f < frames.size() && frames[f].start < p.begin) ++f;
    std::size_t n = 0;
    while (f + n < frames.size() && frames[f + n].start < p.end) ++n;
    const std::size_t pointer = n ? frames[f].start - p.begin + 1 : 0;
    if (static_cast<std::size_t>(p.ac3_frames) != std::min<std::size_t>(n, 255) ||
        (n && p.ac3_pointer != pointer)) {
      if (!bad++) first_bad = static_cast<std::int64_t>(i);
    }
  }
  std::ostringstream out;
  out << packets.size() << " packets, " << bad << " with a wrong frame count or first frame";
  if (bad) out << ", the first packet " << first_bad;
  judge(bad == 0, "substream headers", out.str());
}

Bytes load(const std::string& path) {
  try {
    return read_file(path);
  } catch (const std::exception& e) {
    std::cerr << "tysync: " << e.what() << "\n";
    std::exit(2);
  }
}

[[noreturn]] void usage_error(const std::string& msg) {
  std::cerr << "tysync: " << msg << "\n" << kUsage;
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string video_path, audio_path;
  std::vector<std::string> outputs;
  double audio_start = 0;
  bool separate = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--video") {
      video_path = value();
    } else if (a == "--audio") {
      audio_path = value();
    } else if (a == "--separate") {
      separate = true;
    } else if (a == "--audio-start") {
      const std::string v = value();
      char* end = nullptr;
      audio_start = std::strtod(v.c_str(), &end);
      if (v.empty() || *end) usage_error("bad number for --audio-start: " + v);
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      usage_error("unknown option " + a);
    } else {
      outputs.push_back(a);
    }
  }
  if (video_path.empty() || audio_path.empty()) usage_error("--video and --audio are needed");
  if (outputs.size() != (separate ? 2u : 1u))
    usage_error(separate ? "two outputs wanted" : "one output wanted");

  // The source: true times as tybuild stamps them.
  std::vector<Unit> src_pictures, src_frames;
  bool ac3 = false;
  std::int64_t audio_ticks = 0;  // one audio frame
  try {
    src_pictures = pictures_of(parse_video(load(video_path)));
    Bytes audio_bytes = load(audio_path);
    ac3 = audio_bytes.size() >= 2 && audio_bytes[0] == 0x0B && audio_bytes[1] == 0x77;
    const AudioStream as =
        ac3 ? parse_ac3(std::move(audio_bytes)) : parse_audio(std::move(audio_bytes));
    audio_ticks = std::int64_t{as.frame_samples} * 90000 / as.sample_rate;
    src_frames = frames_of(as);
  } catch (const std::exception& e) {
    std::cerr << "tysync: source: " << e.what() << "\n";
    return 2;
  }
  const std::int64_t audio_offset = std::llround(audio_start * 90000);
  for (Unit& u : src_pictures) u.time = (u.order + 1) * kPictureTicks;
  for (Unit& u : src_frames) u.time = audio_offset + u.order * audio_ticks;
  std::cout << "source: " << src_pictures.size() << " pictures (" << repeats(src_pictures)
            << " repeated), " << src_frames.size() << " audio frames (" << repeats(src_frames)
            << " repeated)\n";

  // The output, split the same way.
  Elementary video, audio;
  if (separate) {
    video.data = load(outputs[0]);
    audio.data = load(outputs[1]);
  } else {
    ProgramStream ps = parse_program_stream(load(outputs[0]), ac3);
    std::ostringstream f;
    f << ps.packs << " packs, " << ps.packets << " packets (" << ps.video.packets.size()
      << " video, " << ps.audio.packets.size() << (ac3 ? " AC-3" : " audio") << ", " << ps.other
      << " other), " << ps.stray << " stray bytes, "
      << (ps.end_code ? "ends with the end code" : "no end code at the end");
    if (!ps.error.empty()) f << ", " << ps.error;
    // Some muxers leave out the end code, so its absence is news, not a fault.
    judge(ps.stray == 0 && ps.error.empty(), "program stream", f.str());
    video = std::move(ps.video);
    audio = std::move(ps.audio);
  }
  std::vector<Unit> pictures, frames;
  try {
    if (!video.data.empty()) {
      const VideoStream vs = parse_video(video.data);
      pictures = pictures_of(vs);
      std::size_t carrying = 0;
      for (std::size_t i = 0; i < vs.pictures.size(); ++i)
        carrying += user_data_blocks(vs.data, pictures[i].start, vs.pictures[i].end) > 0;
      if (carrying)
        std::cout << "user data: " << carrying << " of " << vs.pictures.size()
                  << " output pictures carry some, left out when pictures are matched\n";
    }
  } catch (const std::exception& e) {
    judge(false, "output video", e.what());
  }
  if (ac3) {
    try {
      if (!audio.data.empty()) frames = frames_of(parse_ac3(audio.data));
    } catch (const std::exception& e) {
      judge(false, "output audio", e.what());
    }
    if (!separate) judge_substream_headers(audio.packets, frames);
  } else {
    std::size_t stray = 0;
    frames = frames_of(parse_audio(audio.data, &stray));
    if (stray) judge(false, "output audio", std::to_string(stray) + " bytes outside whole frames");
  }
  match(pictures, src_pictures);
  match(frames, src_frames);

  // Audio before the first picture shown may be left out.
  std::int64_t first_shown = kNone;
  {
    std::vector<const Unit*> shown;
    for (const Unit& u : pictures) shown.push_back(&u);
    std::stable_sort(shown.begin(), shown.end(),
                     [](auto a, auto b) { return a->order < b->order; });
    for (const Unit* u : shown) {
      if (u->source < 0) continue;
      first_shown = src_pictures[static_cast<std::size_t>(u->source)].time;
      break;
    }
  }
  judge_presence("pictures", "display", src_pictures, pictures, [](const Unit&) { return false; });
  judge_presence("audio frames", "frames", src_frames, frames,
                 [&](const Unit& u) { return first_shown != kNone && u.time < first_shown; });

  if (separate) {
    // Without timestamps the order of the stream is the order of play.
    for (auto* units : {&pictures, &frames}) {
      std::int64_t last = -1, bad = 0;
      for (const Unit& u : *units) {
        if (u.source < 0) continue;
        bad += u.source <= last;
        last = u.source;
      }
      judge(bad == 0, units == &pictures ? "picture order" : "audio order",
            std::to_string(bad) + " out of the source's order");
    }
    return all_passed ? 0 : 1;
  }

  take_timestamps(pictures, video.packets);
  take_timestamps(frames, audio.packets);
  if (!infer_times(pictures, kPictureTicks)) judge(false, "video timestamps", "no picture has one");
  if (!infer_times(frames, audio_ticks)) judge(false, "audio timestamps", "no audio frame has one");

  // Pictures by output timestamp: the source's display order, evenly spaced.
  std::vector<const Unit*> by_time;
  for (const Unit& u : pictures) {
    if (u.time != kNone) by_time.push_back(&u);
  }
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](auto a, auto b) { return a->time < b->time; });
  const std::int64_t origin = by_time.empty() ? 0 : by_time.front()->time;
  {
    std::int64_t last = -1, bad = 0, first_bad = kNone;
    std::vector<std::int64_t> times;
    for (const Unit* u : by_time) {
      times.push_back(u->time);
      if (u->source < 0) continue;
      const std::int64_t shown = src_pictures[static_cast<std::size_t>(u->source)].order;
      if (shown <= last && !bad++) first_bad = u->time;
      last = shown;
    }
    std::ostringstream f;
    f << bad << " out of the source's display order";
    if (bad) f << ", the first at output " << seconds(first_bad - origin);
    judge(bad == 0, "picture order", f.str());
    judge_steps("picture timestamps", times, 2 * kPictureTicks, origin);
  }
  {
    std::vector<std::int64_t> times;
    for (const Unit& u : frames) {
      if (u.time != kNone) times.push_back(u.time);
    }
    judge_steps("audio timestamps", times, 2 * audio_ticks, origin);
  }

  // Sync: each audio frame against the picture shown when it plays.
  std::vector<const Unit*> shown;
  for (const Unit* u : by_time) {
    if (u->source >= 0) shown.push_back(u);
  }
  std::int64_t worst = 0, worst_at = kNone, beyond = 0, before = 0, judged = 0;
  for (const Unit& a : frames) {
    if (a.source < 0 || a.time == kNone) continue;
    const auto it = std::upper_bound(shown.begin(), shown.end(), a.time,
                                     [](std::int64_t t, const Unit* u) { return t < u->time; });
    if (it == shown.begin()) {
      ++before;
      continue;
    }
    const Unit& p = **(it - 1);
    const std::int64_t error =
        (a.time - p.time) - (src_frames[static_cast<std::size_t>(a.source)].time -
                             src_pictures[static_cast<std::size_t>(p.source)].time);
    ++judged;
    beyond += std::llabs(error) > audio_ticks;
    if (worst_at == kNone || std::llabs(error) > std::llabs(worst))
      worst = error, worst_at = a.time;
  }
  std::ostringstream f;
  f << judged << " frames judged, " << before << " before the first picture, largest error "
    << worst << " ticks";
  if (worst_at != kNone)
    f << " at output " << seconds(worst_at - origin) << " (PTS "
      << ((worst_at % kWrap) + kWrap) % kWrap << ")";
  f << ", " << beyond << " beyond " << audio_ticks;
  judge(beyond == 0 && judged > 0, "sync", f.str());
  return all_passed ? 0 : 1;
}
