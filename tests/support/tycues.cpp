// tycues: judges the SubRip captions of a conversion against the cues tybuild --captions wrote.
// It takes the output's picture timestamps from ffprobe and wants the cues in order, with the
// expected texts, each starting within two pictures of the time of the picture that shows it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kUsage[] = R"(usage: tycues [options] EXPECTED.cues OUTPUT.srt OUTPUT.mpg
  --order coding|display  the time of the caption pair beside the k-th stored picture: that
                          picture's timestamp (coding, the default), or the timestamp of the k-th
                          picture in display order, when line-21 data was captured (display)
  --from-first            SubRip time 0 is the output's first picture (as the video file of
                          separate files counts it), not the output's start time (ffprobe's
                          start_time, where players count from)
  --frames N              how many pictures a start may be off (default 2)
  --ffprobe PATH          ffprobe to run (default: ffprobe from PATH)
Exit status: 0 every cue is right, 1 one is not, 2 usage or unreadable input.
)";

constexpr std::int64_t kPictureTicks = 3003;  // 29.97 fps
constexpr std::int64_t kWrap = std::int64_t{1} << 33;

struct Expected {
  std::size_t coding = 0, display = 0;  // the display index is for people reading the file
  std::string text;
};

struct Cue {
  int number = 0;
  std::int64_t start_ms = 0, end_ms = 0;
  std::string text;
};

[[noreturn]] void fail_input(const std::string& msg) {
  std::cerr << "tycues: " << msg << "\n";
  std::exit(2);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_input("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<Expected> read_expected(const std::string& path) {
  std::vector<Expected> cues;
  for (const std::string& line : lines_of(read_text(path))) {
    if (line.rfind("cue ", 0) != 0) continue;
    std::istringstream in(line.substr(4));
    Expected e;
    if (!(in >> e.coding >> e.display)) fail_input("bad line in " + path + ": " + line);
    in.get();
    std::string raw;
    std::getline(in, raw);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        e.text += raw[i + 1] == 'n' ? '\n' : raw[i + 1];
        ++i;
      } else {
        e.text += raw[i];
      }
    }
    cues.push_back(e);
  }
  return cues;
}

bool parse_time(const std::string& s, std::int64_t& ms) {
  unsigned h = 0, m = 0, sec = 0, milli = 0;
  char tail = 0;
  if (std::sscanf(s.c_str(), "%u:%u:%u,%u%c", &h, &m, &sec, &milli, &tail) != 4) return false;
  if (m > 59 || sec > 59 || milli > 999) return false;
  ms = ((std::int64_t{h} * 60 + m) * 60 + sec) * 1000 + milli;
  return true;
}

std::vector<Cue> read_srt(const std::string& path) {
  std::vector<Cue> cues;
  const std::vector<std::string> lines = lines_of(read_text(path));
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    Cue c;
    const std::string& number = lines[i];
    if (number.find_first_not_of("0123456789") != std::string::npos || i + 1 >= lines.size())
      fail_input(path + ": line " + std::to_string(i + 1) + " is no cue number");
    c.number = std::stoi(number);
    const std::string& times = lines[i + 1];
    const auto arrow = times.find(" --> ");
    if (arrow == std::string::npos || !parse_time(times.substr(0, arrow), c.start_ms) ||
        !parse_time(times.substr(arrow + 5), c.end_ms))
      fail_input(path + ": line " + std::to_string(i + 2) + " is no time line");
    for (i += 2; i < lines.size() && !lines[i].empty(); ++i)
      c.text += (c.text.empty() ? "" : "\n") + lines[i];
    cues.push_back(c);
  }
  return cues;
}

// What ffprobe prints with these arguments.
std::string probe(const std::string& ffprobe, std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) fail_input("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  args.insert(args.begin(), ffprobe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (err) fail_input("cannot run " + ffprobe + ": " + std::strerror(err));
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail_input(ffprobe + " failed on " + args.back());
  return text;
}

// Where players count the output's time from (ffprobe's start_time), in 90 kHz ticks.
std::int64_t start_time(const std::string& ffprobe, const std::string& output) {
  const std::string text = probe(
      ffprobe, {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", output});
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) fail_input(output + " has no start time");
  return std::llround(seconds * 90000);
}

// The video packets' timestamps as ffprobe lists them: one a picture, in stored order.
std::vector<std::int64_t> picture_times(const std::string& ffprobe, const std::string& output) {
  const std::string text = probe(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "packet=pts_time", "-of", "csv=p=0", output});
  std::vector<std::int64_t> times;
  std::int64_t previous = 0;
  for (const std::string& line : lines_of(text)) {
    if (line.empty()) continue;
    // Seconds, whatever the container's time base: Matroska counts milliseconds.
    char* end = nullptr;
    std::int64_t pts = std::llround(std::strtod(line.c_str(), &end) * 90000);
    if (end == line.c_str()) fail_input("a picture without a timestamp in " + output);
    // Timestamps are 33-bit; keep them on one line across a wrap.
    if (!times.empty()) {
      while (pts - previous < -kWrap / 2) pts += kWrap;
      while (pts - previous > kWrap / 2) pts -= kWrap;
    }
    times.push_back(pts);
    previous = pts;
  }
  return times;
}

std::string clock_text(double seconds) {
  char s[32];
  std::snprintf(s, sizeof s, "%.3f s", seconds);
  return s;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  bool display = false, from_first = false;
  double frames = 2;
  std::string ffprobe = "ffprobe";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "tycues: " << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--order") {
      const std::string v = value();
      if (v != "coding" && v != "display") fail_input("--order wants coding or display");
      display = v == "display";
    } else if (a == "--from-first") {
      from_first = true;
    } else if (a == "--frames") {
      frames = std::atof(value().c_str());
      if (!(frames >= 0)) fail_input("--frames wants a number of pictures");
    } else if (a == "--ffprobe") {
      ffprobe = value();
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "tycues: unknown option " << a << "\n" << kUsage;
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 3) {
    std::cerr << kUsage;
    return 2;
  }

  const std::vector<Expected> expected = read_expected(files[0]);
  const std::vector<Cue> cues = read_srt(files[1]);
  std::vector<std::int64_t> times = picture_times(ffprobe, files[2]);
  if (expected.empty()) fail_input(files[0] + " expects no cue");
  if (times.empty()) fail_input(files[2] + " has no pictures");
  const std::int64_t origin =
      from_first ? *std::min_element(times.begin(), times.end()) : start_time(ffprobe, files[2]);
  std::vector<std::int64_t> sorted = times;
  std::sort(sorted.begin(), sorted.end());

  int problems = 0;
  auto problem = [&](const std::string& what) {
    std::cout << "PROBLEM: " << what << "\n";
    ++problems;
  };
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (cues[i].number != static_cast<int>(i + 1))
      problem("cue " + std::to_string(i + 1) + " is numbered " + std::to_string(cues[i].number));
    if (cues[i].end_ms <= cues[i].start_ms)
      problem("cue " + std::to_string(i + 1) + " ends where or before it starts");
    if (i > 0 && cues[i].start_ms < cues[i - 1].start_ms)
      problem("cue " + std::to_string(i + 1) + " starts before the one before it");
  }
  if (cues.size() != expected.size())
    problem(std::to_string(cues.size()) + " cues where " + std::to_string(expected.size()) +
            " are expected");
  for (std::size_t i = 0; i < std::min(cues.size(), expected.size()); ++i) {
    const Expected& e = expected[i];
    const Cue& c = cues[i];
    const std::size_t picture = e.coding;
    const std::string name = "cue " + std::to_string(i + 1) + " " + quoted(e.text);
    if (c.text != e.text) problem(name + ": the output says " + quoted(c.text));
    if (picture >= times.size()) {
      problem(name + ": picture " + std::to_string(picture) + " is not in the output (" +
              std::to_string(times.size()) + " pictures)");
      continue;
    }
    const std::int64_t due = (display ? sorted[picture] : times[picture]) - origin;
    const double off = (static_cast<double>(c.start_ms) * 90 - static_cast<double>(due)) /
                       static_cast<double>(kPictureTicks);
    std::ostringstream line;
    line << name << " starts at " << clock_text(c.start_ms / 1000.0) << ", picture " << picture
         << (display ? " (display order)" : "") << " at " << clock_text(due / 90000.0) << ": ";
    line.precision(2);
    line << std::fixed << off << " pictures off";
    if (std::fabs(off) > frames)
      problem(line.str());
    else
      std::cout << "ok: " << line.str() << "\n";
  }
  std::cout << (problems ? "FAILED: " + std::to_string(problems) + " problems\n"
                         : "All " + std::to_string(expected.size()) + " cues are right\n");
  return problems ? 1 : 0;
}
