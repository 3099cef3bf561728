// tybuild: writes a TiVo recording from video and audio that ffmpeg encodes
// from its test sources, for tests and fixtures.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "captions.hpp"
#include "elementary.hpp"
#include "recording.hpp"
#include "wrap.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace tybuild;

namespace {

const char kUsage[] = R"(usage: tybuild [options] OUT.ty
  --duration S          seconds of content (default 10)
  --video-bitrate R     video bits per second, k/M suffixes allowed (default 4M, or the
                        environment's TYBUILD_VIDEO_BITRATE, which runs every test's recordings
                        with other picture sizes)
  --audio-bitrate R     MP2 bits per second (default 192k; AC-3 is 384k, 1536-byte frames)
  --size WxH            picture size (default 720x480)
  --gop N               pictures per GOP (default 15)
  --aspect W:H          the pictures' display aspect ratio in their sequence headers (4:3)
  --noise N             add temporal noise of strength N to the video (harder to compress)
  --first-pts S         first timestamp in seconds (default 36000)
  --first-pts-ticks T   first timestamp in 90 kHz ticks (wraps modulo 2^33)
  --cut AT:JUMP         from AT seconds on, timestamps jump by JUMP seconds (may be negative);
                        repeat for more cuts, whose jumps add up
  --audio-start S       the first audio frame lies S seconds from the first picture's decode time
                        (negative: before it); the audio runs to the end of the video (default 0)
  --glitch-chunks LIST  comma-separated chunk indexes whose PES header copies get wrong timestamps
  --glitch-offset S     how wrong, in seconds (default 3600)
  --dead-chunks LIST    comma-separated chunk indexes written as dead chunks (count 0)
  --no-part-header      write no part header chunks
  --part-interval N     chunks from one part header to the next (default 4096)
  --seq-zeros N|random  zero bytes before each sequence header (0..3, default 0)
  --split-headers       give sequence and GOP headers records of their own
  --max-record N        split picture data into records of at most N bytes
  --truncate N          cut the file to N bytes
  --cut-last N          keep only the first N bytes of the last chunk
  --series 1|2          recorder series (default 1): Series 1 gives each video PES header a
                        record of its own; Series 2 puts it at the front of the picture's first
                        record when that is a sequence header, P or B picture record
  --unit standalone|directv
                        recorder kind (default standalone): stand-alone units write audio PES
                        headers alone, DirecTV units whole PES packets with the audio data
  --audio mp2|ac3       audio codec (default mp2); AC-3 needs --unit directv
  --audio-data-subtype 2|4
                        subtype of stand-alone audio data records (default 2)
  --old-count           record count in byte 0 alone, bit 0x80 of byte 3 clear, other data in
                        byte 1 (older unit software); at most 255 records a chunk
  --seed N              seed for random choices (default 1)
  --keep-es             keep the encoded streams as OUT.m2v and OUT.mp2 (OUT.ac3)
  --captions            write known captions and XDS packets (pop-on, roll-up, parity errors, a
                        bad checksum) in place of the noise caption text, and the cues a decoder
                        must find in them as OUT.cues (needs about 9 s of pictures)
  --wrap typlus|tmf     write the recording wrapped as a unit's other files hold it: typlus
                        puts the showing's XML after the chunks (a short last chunk is padded
                        with zeros), tmf makes a tar archive of showing.xml and the parts
  --parts N             a tmf's parts, the chunks shared evenly (default: a part from each part
                        header on, as units cut them)
  --showing FILE.xml    the showing's XML to wrap (default: a TvBus document of a test card)
  --no-showing          a tmf without showing.xml
  --ffmpeg PATH         ffmpeg to run (default: ffmpeg from PATH)
)";

struct Options {
  double duration = 10;
  double audio_start = 0;
  long video_bitrate = 4'000'000;
  long audio_bitrate = 192'000;
  int width = 720;
  int height = 480;
  int gop = 15;
  int noise = 0;
  std::string aspect;
  long truncate = -1;
  long cut_last = -1;
  bool keep_es = false;
  bool captions = false;
  bool audio_bitrate_set = false;
  AudioCodec audio = AudioCodec::Mp2;
  std::string ffmpeg = "ffmpeg";
  std::string output;
  std::string wrap;  // "", "typlus" or "tmf"
  long parts = 0;    // 0: a part from each part header on
  std::string showing;
  bool no_showing = false;
  Layout layout;
};

[[noreturn]] void usage_error(const std::string& msg) {
  std::cerr << "tybuild: " << msg << "\n" << kUsage;
  std::exit(2);
}

double to_double(const std::string& s, const std::string& opt) {
  try {
    std::size_t used = 0;
    const double v = std::stod(s, &used);
    if (used == s.size() && std::isfinite(v)) return v;
  } catch (const std::exception&) {
  }
  usage_error("bad number for " + opt + ": " + s);
}

long long to_integer(const std::string& s, const std::string& opt) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(s, &used);
    if (used == s.size()) return v;
  } catch (const std::exception&) {
  }
  usage_error("bad integer for " + opt + ": " + s);
}

long to_rate(std::string s, const std::string& opt) {
  double scale = 1;
  if (!s.empty() && (s.back() == 'k' || s.back() == 'K'))
    scale = 1e3, s.pop_back();
  else if (!s.empty() && (s.back() == 'm' || s.back() == 'M'))
    scale = 1e6, s.pop_back();
  const double v = to_double(s, opt) * scale;
  if (v <= 0) usage_error(opt + " must be positive");
  return std::lround(v);
}

std::set<std::int64_t> to_index_list(const std::string& s, const std::string& opt) {
  std::set<std::int64_t> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) {
    const long long v = to_integer(item, opt);
    if (v < 0) usage_error(opt + " indexes must not be negative");
    out.insert(v);
  }
  return out;
}

std::int64_t seconds_to_ticks(double s) { return std::llround(s * 90000); }

Options parse(int argc, char** argv) {
  Options o;
  if (const char* rate = std::getenv("TYBUILD_VIDEO_BITRATE"); rate && *rate)
    o.video_bitrate = to_rate(rate, "TYBUILD_VIDEO_BITRATE");
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) usage_error(a + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      std::exit(0);
    } else if (a == "--duration") {
      o.duration = to_double(value(), a);
      if (o.duration <= 0) usage_error("--duration must be positive");
    } else if (a == "--video-bitrate") {
      o.video_bitrate = to_rate(value(), a);
    } else if (a == "--audio-bitrate") {
      o.audio_bitrate = to_rate(value(), a);
      o.audio_bitrate_set = true;
    } else if (a == "--size") {
      const std::string& v = value();
      const auto x = v.find('x');
      if (x == std::string::npos) usage_error("--size wants WxH");
      o.width = static_cast<int>(to_integer(v.substr(0, x), a));
      o.height = static_cast<int>(to_integer(v.substr(x + 1), a));
      if (o.width <= 0 || o.height <= 0 || o.width % 2 || o.height % 2)
        usage_error("--size wants even WxH");
    } else if (a == "--gop") {
      o.gop = static_cast<int>(to_integer(value(), a));
      if (o.gop < 1) usage_error("--gop must be positive");
    } else if (a == "--aspect") {
      o.aspect = value();
    } else if (a == "--noise") {
      o.noise = static_cast<int>(to_integer(value(), a));
      if (o.noise < 0 || o.noise > 100) usage_error("--noise wants 0..100");
    } else if (a == "--first-pts") {
      o.layout.first_pts = seconds_to_ticks(to_double(value(), a));
    } else if (a == "--first-pts-ticks") {
      o.layout.first_pts = to_integer(value(), a);
    } else if (a == "--cut") {
      const std::string& v = value();
      const auto colon = v.find(':');
      if (colon == std::string::npos) usage_error("--cut wants AT:JUMP");
      const Cut cut{to_double(v.substr(0, colon), a),
                    seconds_to_ticks(to_double(v.substr(colon + 1), a))};
      if (cut.at < 0) usage_error("--cut time must not be negative");
      o.layout.cuts.push_back(cut);
    } else if (a == "--audio-start") {
      o.audio_start = to_double(value(), a);
      o.layout.audio_start = seconds_to_ticks(o.audio_start);
    } else if (a == "--glitch-chunks") {
      o.layout.glitch_chunks = to_index_list(value(), a);
    } else if (a == "--glitch-offset") {
      o.layout.glitch_offset = seconds_to_ticks(to_double(value(), a));
    } else if (a == "--dead-chunks") {
      o.layout.dead_chunks = to_index_list(value(), a);
    } else if (a == "--no-part-header") {
      o.layout.part_headers = false;
    } else if (a == "--part-interval") {
      o.layout.part_interval = to_integer(value(), a);
      if (o.layout.part_interval < 2) usage_error("--part-interval must be at least 2");
    } else if (a == "--seq-zeros") {
      const std::string& v = value();
      o.layout.seq_zeros = v == "random" ? -1 : static_cast<int>(to_integer(v, a));
      if (o.layout.seq_zeros > 3) usage_error("--seq-zeros wants 0..3 or random");
    } else if (a == "--split-headers") {
      o.layout.split_headers = true;
    } else if (a == "--max-record") {
      const long long v = to_integer(value(), a);
      if (v < 64) usage_error("--max-record must be at least 64");
      o.layout.max_record = static_cast<std::size_t>(v);
    } else if (a == "--truncate") {
      o.truncate = static_cast<long>(to_integer(value(), a));
      if (o.truncate < 0) usage_error("--truncate must not be negative");
    } else if (a == "--cut-last") {
      o.cut_last = static_cast<long>(to_integer(value(), a));
      if (o.cut_last < 1 || o.cut_last >= static_cast<long>(kChunkSize))
        usage_error("--cut-last wants 1..131071");
    } else if (a == "--seed") {
      o.layout.seed = static_cast<std::uint64_t>(to_integer(value(), a));
    } else if (a == "--series") {
      const std::string& v = value();
      if (v != "1" && v != "2") usage_error("--series wants 1 or 2");
      o.layout.series = v == "1" ? 1 : 2;
    } else if (a == "--unit") {
      const std::string& v = value();
      if (v != "standalone" && v != "directv") usage_error("--unit wants standalone or directv");
      o.layout.unit = v == "standalone" ? Unit::StandAlone : Unit::DirecTV;
    } else if (a == "--audio") {
      const std::string& v = value();
      if (v != "mp2" && v != "ac3") usage_error("--audio wants mp2 or ac3");
      o.audio = v == "mp2" ? AudioCodec::Mp2 : AudioCodec::Ac3;
    } else if (a == "--audio-data-subtype") {
      const std::string& v = value();
      if (v != "2" && v != "4") usage_error("--audio-data-subtype wants 2 or 4");
      o.layout.audio_data_subtype = v == "2" ? 2 : 4;
    } else if (a == "--old-count") {
      o.layout.old_count = true;
    } else if (a == "--captions") {
      o.captions = true;
    } else if (a == "--keep-es") {
      o.keep_es = true;
    } else if (a == "--wrap") {
      o.wrap = value();
      if (o.wrap != "typlus" && o.wrap != "tmf") usage_error("--wrap wants typlus or tmf");
    } else if (a == "--parts") {
      o.parts = static_cast<long>(to_integer(value(), a));
      if (o.parts < 1) usage_error("--parts must be positive");
    } else if (a == "--showing") {
      o.showing = value();
    } else if (a == "--no-showing") {
      o.no_showing = true;
    } else if (a == "--ffmpeg") {
      o.ffmpeg = value();
    } else if (!a.empty() && a[0] == '-') {
      usage_error("unknown option " + a);
    } else if (o.output.empty()) {
      o.output = a;
    } else {
      usage_error("more than one output");
    }
  }
  if (o.output.empty()) usage_error("no output file");
  if (o.audio_start >= o.duration)
    usage_error("--audio-start must lie before the end of the video");
  if (o.audio == AudioCodec::Ac3) {
    if (o.layout.unit != Unit::DirecTV) usage_error("--audio ac3 needs --unit directv");
    if (o.audio_bitrate_set && o.audio_bitrate != 384'000)
      usage_error("AC-3 of these units is 384k (1536-byte frames)");
    o.audio_bitrate = 384'000;
  }
  if (o.layout.unit == Unit::DirecTV && o.layout.audio_data_subtype != 2)
    usage_error("--audio-data-subtype is for stand-alone units");
  if (o.wrap != "tmf" && (o.parts || o.no_showing))
    usage_error("--parts and --no-showing are for --wrap tmf");
  if (o.wrap.empty() && !o.showing.empty()) usage_error("--showing needs --wrap");
  if (o.no_showing && !o.showing.empty())
    usage_error("--showing and --no-showing exclude each other");
  return o;
}

void run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int err = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ))
    throw std::runtime_error("cannot run " + args[0] + ": " + std::strerror(err));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

std::string number(double v) {
  std::ostringstream s;
  s.precision(10);
  s << v;
  return s.str();
}

void encode(const Options& o, const fs::path& m2v, const fs::path& audio) {
  const std::string dur = number(o.duration);
  std::vector<std::string> video = {o.ffmpeg,
                                    "-nostdin",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc2=size=" + std::to_string(o.width) + "x" +
                                        std::to_string(o.height) +
                                        ":rate=30000/1001:duration=" + dur};
  if (o.noise)
    video.insert(video.end(), {"-vf", "noise=alls=" + std::to_string(o.noise) + ":allf=t"});
  if (!o.aspect.empty()) video.insert(video.end(), {"-aspect", o.aspect});
  const std::string rate = std::to_string(o.video_bitrate);
  video.insert(video.end(), {"-c:v", "mpeg2video", "-g", std::to_string(o.gop), "-bf", "2", "-b:v",
                             rate, "-maxrate", rate, "-bufsize", "1835008", "-pix_fmt", "yuv420p",
                             "-f", "mpeg2video", m2v.string()});
  run(video);
  const std::string codec = o.audio == AudioCodec::Mp2 ? "mp2" : "ac3";
  // Noise makes every audio frame unique, so that a judge finds each output frame in the source by
  // its bytes.
  run({o.ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:seed=" +
           std::to_string(o.layout.seed) + ":duration=" + number(o.duration - o.audio_start),
       "-ac", "2", "-c:a", codec, "-b:a", std::to_string(o.audio_bitrate), "-f", codec,
       audio.string()});
}

// A scratch folder beside the output, removed on every way out.
struct ScratchDir {
  fs::path path;
  explicit ScratchDir(const fs::path& near) {
    std::string templ = (near / ".tybuild-XXXXXX").string();
    if (!mkdtemp(templ.data()))
      throw std::runtime_error("cannot create a folder in " + near.string());
    path = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  try {
    const fs::path out = fs::absolute(o.output);
    ScratchDir scratch(out.parent_path());
    const fs::path m2v = scratch.path / "video.m2v";
    const std::string audio_ext = o.audio == AudioCodec::Mp2 ? ".mp2" : ".ac3";
    const fs::path audio_es = scratch.path / ("audio" + audio_ext);
    encode(o, m2v, audio_es);

    const VideoStream video = parse_video(read_file(m2v.string()));
    const AudioStream audio = o.audio == AudioCodec::Mp2 ? parse_audio(read_file(audio_es.string()))
                                                         : parse_ac3(read_file(audio_es.string()));
    CaptionScript script;
    if (o.captions) {
      script = caption_script();
      if (script.pictures() > video.pictures.size())
        throw std::runtime_error("--captions needs " + std::to_string(script.pictures()) +
                                 " pictures; the video has " +
                                 std::to_string(video.pictures.size()));
      o.layout.captions = &script;
    }
    const Summary s = write_recording(out.string(), video, audio, o.layout);
    if (o.captions) {
      std::vector<std::int64_t> display;
      for (const Picture& p : video.pictures) display.push_back(p.display_index);
      fs::path cues = out;
      cues.replace_extension(".cues");
      std::ofstream file(cues, std::ios::binary | std::ios::trunc);
      file << expected_cues_text(script, display, out.filename().string());
      if (!file.flush()) throw std::runtime_error("cannot write " + cues.string());
    }

    auto size = static_cast<long>(fs::file_size(out));
    if (o.cut_last >= 0) size = size - static_cast<long>(kChunkSize) + o.cut_last;
    if (o.truncate >= 0 && o.truncate < size) size = o.truncate;
    if (size != static_cast<long>(fs::file_size(out)))
      fs::resize_file(out, static_cast<std::uintmax_t>(size));

    std::string wrapped;
    if (!o.wrap.empty()) {
      std::string xml = default_showing(o.duration);
      if (!o.showing.empty()) {
        const Bytes given = read_file(o.showing);
        xml.assign(given.begin(), given.end());
      }
      const fs::path plain = scratch.path / "plain.ty";
      fs::rename(out, plain);
      const std::int64_t chunks = (static_cast<std::int64_t>(size) + kChunkSize - 1) /
                                  static_cast<std::int64_t>(kChunkSize);
      if (o.wrap == "typlus") {
        wrap_typlus(plain.string(), out.string(), xml);
        wrapped = ", wrapped as ty+";
      } else {
        std::vector<std::int64_t> starts;
        if (o.parts > chunks) throw std::runtime_error("more parts than chunks");
        for (std::int64_t i = 0; o.parts && i < o.parts; ++i)
          starts.push_back(i * chunks / o.parts);
        const std::int64_t every = o.layout.part_headers ? o.layout.part_interval : chunks;
        for (std::int64_t at = 0; !o.parts && (at == 0 || at < chunks);
             at += std::max<std::int64_t>(every, 1))
          starts.push_back(at);
        wrap_tmf(plain.string(), out.string(), o.no_showing ? std::nullopt : std::optional(xml),
                 starts);
        wrapped = ", wrapped as tmf in " + std::to_string(starts.size()) + " parts";
      }
      wrapped += ": " + std::to_string(fs::file_size(out)) + " bytes";
    }

    if (o.keep_es) {
      fs::path base = out;
      fs::rename(m2v, base.replace_extension(".m2v"));
      fs::rename(audio_es, base.replace_extension(audio_ext));
    }
    std::cout << o.output << ": " << s.chunks << " chunks (" << s.part_headers << " part headers, "
              << s.dead_chunks << " dead), " << s.records << " records, " << s.pictures
              << " pictures, " << s.audio_frames << " audio frames, " << size << " bytes" << wrapped
              << "\n";
  } catch (const std::exception& e) {
    std::cerr << "tybuild: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
