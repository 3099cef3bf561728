// tycues: judges the captions of a conversion against the cues tybuild --captions wrote: a SubRip
// file, the captions inside the video as ffmpeg's own decoder reads them, or what a player showed.
// It takes the output's picture timestamps from ffprobe and wants the cues in order, with the
// expected texts, each starting within two pictures of the time of the picture that shows it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kUsage[] = R"(usage: tycues [options] EXPECTED.cues OUTPUT.srt OUTPUT.mpg
       tycues [options] --from-video EXPECTED.cues OUTPUT
       tycues [options] --player LOG EXPECTED.cues OUTPUT
  The first form judges a SubRip file: exactly the expected cues, numbered, in order.
  --from-video            judge the captions inside OUTPUT's video as ffmpeg decodes them (its
                          lavfi movie source, out0+subcc); SubRip time 0 is where ffmpeg counts
                          from, the first picture it decodes
  --player LOG            judge what a player showed, as sublog.lua logs it (mpv's time-pos,
                          which counts from OUTPUT's start time)
  With --from-video and --player every expected cue must show in order, from its first showing
  (a row typed out as it arrives shows from its first characters) within the allowed pictures;
  other texts shown between them are listed, not judged.
  --order coding|display  the time of the caption pair beside the k-th stored picture: that
                          picture's timestamp (coding, the default), or the timestamp of the k-th
                          picture in display order, when line-21 data was captured (display)
  --from-first            SubRip time 0 is the output's first picture (as the video file of
                          separate files counts it), not the output's start time (ffprobe's
                          start_time, where players count from)
  --times FILE            take the pictures' times from FILE (the program stream of the same
                          conversion), for a video elementary stream, which has none; time 0 is
                          then FILE's first picture
  --frames N              how many pictures a start may be off (default 2)
  --skip LIST             comma-separated numbers of expected cues not to judge (--from-video,
                          --player: cues that decoders read differently)
  --rows-above            a showing may hold rows above the cue's own (--from-video, --player:
                          roll-up windows, decoders that mix the second channel in)
  --ffprobe PATH          ffprobe to run (default: ffprobe from PATH)
  --ffmpeg PATH           ffmpeg to run for --from-video (default: ffmpeg from PATH)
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

// "\\n" is a new row, "\\" a backslash.
std::string unescape(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      out += raw[i + 1] == 'n' ? '\n' : raw[i + 1];
      ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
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
    e.text = unescape(raw);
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

// SubRip text; `path` names it in messages.
std::vector<Cue> parse_srt(const std::string& text, const std::string& path) {
  std::vector<Cue> cues;
  const std::vector<std::string> lines = lines_of(text);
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

std::vector<Cue> read_srt(const std::string& path) { return parse_srt(read_text(path), path); }

// What a program prints on standard output with these arguments; its exit status in `status`
// (without it, a failure ends tycues).
std::string run(const std::string& program, std::vector<std::string> args, int* status = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) fail_input("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (err) fail_input("cannot run " + program + ": " + std::strerror(err));
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128;
  if (status)
    *status = code;
  else if (code != 0)
    fail_input(program + " failed on " + args.back());
  return text;
}

std::string probe(const std::string& ffprobe, std::vector<std::string> args) {
  return run(ffprobe, std::move(args));
}

// Where players count an input's time from (ffprobe's start_time), in 90 kHz ticks; `input` is
// the file, with the options before it.
std::int64_t start_time(const std::string& ffprobe, std::vector<std::string> input) {
  std::vector<std::string> args = {"-v",  "error",  "-show_entries", "format=start_time",
                                   "-of", "csv=p=0"};
  const std::string name = input.back();
  args.insert(args.begin() + 2, input.begin(), input.end() - 1);
  args.push_back(name);
  const std::string text = probe(ffprobe, args);
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) fail_input(name + " has no start time");
  return std::llround(seconds * 90000);
}

// The video packets' timestamps as ffprobe lists them: one a picture, in stored order.
std::vector<std::int64_t> picture_times(const std::string& ffprobe, const std::string& output) {
  const std::string text = probe(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "packet=pts_time", "-of", "csv=p=0", output});
  std::vector<std::int64_t> times;
  std::int64_t previous = 0;
  // Pictures stored without a timestamp take the one the decoder gives them, by their place in
  // the stored order.
  std::vector<std::string> decoded;
  for (const std::string& line : lines_of(text)) {
    if (line.empty()) continue;
    // Seconds, whatever the container's time base: Matroska counts milliseconds.
    char* end = nullptr;
    std::int64_t pts = std::llround(std::strtod(line.c_str(), &end) * 90000);
    if (end == line.c_str()) {
      if (decoded.empty()) {
        decoded.assign(lines_of(text).size() + 1, "");
        const std::string frames =
            probe(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=coded_picture_number,best_effort_timestamp_time", "-of",
                            "compact=p=0", output});
        for (const std::string& f : lines_of(frames)) {
          const size_t number = f.find("coded_picture_number=");
          if (f.rfind("best_effort_timestamp_time=", 0) != 0 || number == std::string::npos)
            continue;
          const size_t k = std::strtoul(f.c_str() + number + 21, nullptr, 10);
          if (k < decoded.size()) decoded[k] = f.substr(27, f.find('|') - 27);
        }
      }
      const std::string& guess = times.size() < decoded.size() ? decoded[times.size()] : line;
      pts = std::llround(std::strtod(guess.c_str(), &end) * 90000);
      if (end == guess.c_str())
        fail_input("a picture without a timestamp in " + output +
                   " (for a video elementary stream, give --times)");
    }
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

// The lavfi graph whose movie source reads `path` and gives its captions as a subtitle stream.
// The name passes two parsers, the option's value and the graph's, each taking one level of
// backslashes; "file:" keeps it a file whatever it looks like.
std::string caption_graph(const std::string& path) {
  auto escape = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '.' && c != '_' &&
          c != '-' && !(c & 0x80))
        out += '\\';
      out += c;
    }
    return out;
  };
  return "movie=" + escape(escape("file:" + path)) + "[out0+subcc]";
}

// A text as shown, for comparing: markup gone (SubRip tags, ASS overrides), each row trimmed,
// empty rows left out.
std::vector<std::string> rows_of(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::size_t close = c == '<' ? text.find('>', i) : c == '{' ? text.find('}', i) : 0;
    if ((c == '<' || (c == '{' && i + 1 < text.size() && text[i + 1] == '\\')) &&
        close != std::string::npos) {
      i = close;
      continue;
    }
    plain += c;
  }
  std::vector<std::string> rows;
  for (std::string row : lines_of(plain)) {
    const auto first = row.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    row = row.substr(first, row.find_last_not_of(" \t") - first + 1);
    rows.push_back(row);
  }
  return rows;
}

// One change of what is shown: from `seconds` on, `text` (empty: nothing).
struct Showing {
  double seconds = 0;
  std::string text;
};

// The log sublog.lua writes; `ended` tells whether playback reached the end of the file.
std::vector<Showing> read_player_log(const std::string& path, bool& ended) {
  std::vector<Showing> out;
  ended = false;
  for (const std::string& line : lines_of(read_text(path))) {
    std::istringstream in(line);
    std::string kind, when;
    in >> kind >> when;
    if (kind == "end") {
      ended = true;
      continue;
    }
    if (kind != "show" && kind != "clear") continue;
    char* end = nullptr;
    const double seconds = std::strtod(when.c_str(), &end);
    // A change with no position (as playback ends) tells no time to judge.
    if (end == when.c_str() || *end) continue;
    std::string text;
    if (kind == "show") {
      in.get();
      std::getline(in, text);
    }
    out.push_back({seconds, unescape(text)});
  }
  return out;
}

// The cues of a SubRip file as changes of what is shown.
std::vector<Showing> showings_of(const std::vector<Cue>& cues) {
  std::vector<Showing> out;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    out.push_back({static_cast<double>(cues[i].start_ms) / 1000, cues[i].text});
    if (i + 1 == cues.size() || cues[i + 1].start_ms > cues[i].end_ms)
      out.push_back({static_cast<double>(cues[i].end_ms) / 1000, ""});
  }
  return out;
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

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) out += (out.empty() ? "" : "\n") + row;
  return out;
}

bool ends_with_rows(const std::vector<std::string>& shown, const std::vector<std::string>& want,
                    bool rows_above) {
  if (!rows_above) return shown == want;
  return shown.size() >= want.size() && std::equal(want.rbegin(), want.rend(), shown.rbegin());
}

// A moment of typing `want` out: its rows, but the last is a proper, non-empty start of want's.
bool typing(const std::vector<std::string>& shown, const std::vector<std::string>& want,
            bool rows_above) {
  if (want.empty() || shown.empty()) return false;
  const std::string& last = shown.back();
  if (last.size() >= want.back().size() || want.back().compare(0, last.size(), last) != 0)
    return false;
  return ends_with_rows({shown.begin(), shown.end() - 1}, {want.begin(), want.end() - 1},
                        rows_above);
}

struct Judging {
  std::vector<std::int64_t> times, sorted;  // the pictures' times, stored order and sorted
  std::int64_t origin = 0;                  // where the shown times count from
  bool display = false, rows_above = false;
  double frames = 2;
  std::set<std::size_t> skip;  // numbers of expected cues not judged
};

// Every expected cue shows, in order, from its first showing within the allowed pictures of its
// picture. Returns the number of problems.
int judge_showings(const std::vector<Expected>& expected, const std::vector<Showing>& showings,
                   const Judging& j) {
  int problems = 0;
  auto problem = [&](const std::string& what) {
    std::cout << "PROBLEM: " << what << "\n";
    ++problems;
  };
  auto also = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (!showings[k].text.empty())
        std::cout << "also shown at " << clock_text(showings[k].seconds) << ": "
                  << quoted(joined(rows_of(showings[k].text))) << "\n";
    }
  };
  std::size_t from = 0;  // the first showing no cue has taken
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const std::string name = "cue " + std::to_string(i + 1) + " " + quoted(e.text);
    if (j.skip.count(i + 1)) {
      std::cout << "skipped: " << name << "\n";
      continue;
    }
    const std::vector<std::string> want = rows_of(e.text);
    std::size_t full = from;
    while (full < showings.size() &&
           !ends_with_rows(rows_of(showings[full].text), want, j.rows_above))
      ++full;
    if (full == showings.size()) {
      problem(name + ": never shown (after the cues before it)");
      continue;
    }
    std::size_t first = full;
    while (first > from && typing(rows_of(showings[first - 1].text), want, j.rows_above)) --first;
    also(from, first);
    from = full + 1;
    if (e.coding >= j.times.size()) {
      problem(name + ": picture " + std::to_string(e.coding) + " is not in the output (" +
              std::to_string(j.times.size()) + " pictures)");
      continue;
    }
    const std::int64_t due = (j.display ? j.sorted[e.coding] : j.times[e.coding]) - j.origin;
    const double shown = showings[first].seconds;
    const double off = (shown * 90000 - static_cast<double>(due)) / kPictureTicks;
    std::ostringstream line;
    line << name << " shows at " << clock_text(shown);
    if (first != full) line << " (in full at " << clock_text(showings[full].seconds) << ")";
    if (full + 1 < showings.size())
      line << " for " << clock_text(showings[full + 1].seconds - shown);
    line << ", picture " << e.coding << (j.display ? " (display order)" : "") << " at "
         << clock_text(static_cast<double>(due) / 90000) << ": ";
    line.precision(2);
    line << std::fixed << off << " pictures off";
    // SubRip times and the player's log are rounded to a millisecond.
    if (std::fabs(off) > j.frames + 90.0 / kPictureTicks)
      problem(line.str());
    else
      std::cout << "ok: " << line.str() << "\n";
  }
  also(from, showings.size());
  return problems;
}

// A SubRip file holds exactly the expected cues, numbered and in order. Returns the number of
// problems.
int judge_srt(const std::vector<Expected>& expected, const std::vector<Cue>& cues,
              const Judging& j) {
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
    if (picture >= j.times.size()) {
      problem(name + ": picture " + std::to_string(picture) + " is not in the output (" +
              std::to_string(j.times.size()) + " pictures)");
      continue;
    }
    const std::int64_t due = (j.display ? j.sorted[picture] : j.times[picture]) - j.origin;
    const double off = (static_cast<double>(c.start_ms) * 90 - static_cast<double>(due)) /
                       static_cast<double>(kPictureTicks);
    std::ostringstream line;
    line << name << " starts at " << clock_text(c.start_ms / 1000.0) << ", picture " << picture
         << (j.display ? " (display order)" : "") << " at " << clock_text(due / 90000.0) << ": ";
    line.precision(2);
    line << std::fixed << off << " pictures off";
    if (std::fabs(off) > j.frames)
      problem(line.str());
    else
      std::cout << "ok: " << line.str() << "\n";
  }
  return problems;
}

}  // namespace

int main(int argc, char** argv) {
  bool from_first = false, from_video = false;
  Judging judging;
  std::string ffprobe = "ffprobe", ffmpeg = "ffmpeg", player_log, times_file;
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
      judging.display = v == "display";
    } else if (a == "--from-first") {
      from_first = true;
    } else if (a == "--from-video") {
      from_video = true;
    } else if (a == "--player") {
      player_log = value();
    } else if (a == "--times") {
      times_file = value();
    } else if (a == "--rows-above") {
      judging.rows_above = true;
    } else if (a == "--skip") {
      std::istringstream in(value());
      for (std::string n; std::getline(in, n, ',');) {
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos)
          fail_input("--skip wants cue numbers, comma-separated");
        judging.skip.insert(std::stoul(n));
      }
    } else if (a == "--frames") {
      judging.frames = std::atof(value().c_str());
      if (!(judging.frames >= 0)) fail_input("--frames wants a number of pictures");
    } else if (a == "--ffprobe") {
      ffprobe = value();
    } else if (a == "--ffmpeg") {
      ffmpeg = value();
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "tycues: unknown option " << a << "\n" << kUsage;
      return 2;
    } else {
      files.push_back(a);
    }
  }
  const bool shown = from_video || !player_log.empty();
  if ((from_video && !player_log.empty()) || files.size() != (shown ? 2u : 3u)) {
    std::cerr << kUsage;
    return 2;
  }

  const std::vector<Expected> expected = read_expected(files[0]);
  if (expected.empty()) fail_input(files[0] + " expects no cue");
  const std::string& output = files.back();
  const std::string& timed = times_file.empty() ? output : times_file;
  judging.times = picture_times(ffprobe, timed);
  if (judging.times.empty()) fail_input(timed + " has no pictures");
  judging.sorted = judging.times;
  std::sort(judging.sorted.begin(), judging.sorted.end());
  // Where the shown times count from: the first picture where the times come from another file
  // or as separate video counts; ffmpeg's first decoded picture; else the output's start time.
  if (from_first || !times_file.empty()) {
    judging.origin = judging.sorted.front();
  } else if (from_video) {
    judging.origin = start_time(ffprobe, {"-f", "lavfi", caption_graph(output)});
  } else {
    judging.origin = start_time(ffprobe, {output});
  }

  int problems = 0;
  if (from_video) {
    const std::string graph = caption_graph(output);
    const std::string streams = probe(ffprobe, {"-v", "error", "-f", "lavfi", "-show_entries",
                                                "stream=codec_type", "-of", "csv=p=0", graph});
    std::vector<Showing> showings;
    if (streams.find("subtitle") == std::string::npos) {
      std::cout << "no captions inside the video of " << output << "\n";
    } else {
      int status = 0;
      const std::string srt = run(ffmpeg,
                                  {"-nostdin", "-v", "error", "-f", "lavfi", "-i", graph, "-map",
                                   "0:s:0", "-c:s", "srt", "-f", "srt", "-"},
                                  &status);
      if (status != 0) fail_input(ffmpeg + " cannot read the captions of " + output);
      showings = showings_of(parse_srt(srt, "the captions ffmpeg reads from " + output));
      if (showings.empty()) std::cout << "no captions inside the video of " << output << "\n";
    }
    problems = judge_showings(expected, showings, judging);
  } else if (!player_log.empty()) {
    bool ended = false;
    const std::vector<Showing> showings = read_player_log(player_log, ended);
    if (!ended) {
      std::cout << "PROBLEM: the player did not play " << output << " to its end\n";
      ++problems;
    }
    problems += judge_showings(expected, showings, judging);
  } else {
    problems = judge_srt(expected, read_srt(files[1]), judging);
  }
  std::cout << (problems ? "FAILED: " + std::to_string(problems) + " problems\n"
                         : "All " + std::to_string(expected.size() - judging.skip.size()) +
                               " cues are right\n");
  return problems ? 1 : 0;
}
