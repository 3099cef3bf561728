#include "cli/Arguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "engine/Programme.h"
#include "platform/Files.h"
#include "platform/Language.h"

namespace {
// "ps, ts or mkv": the containers' words, from their table.
std::string ContainerWords() {
  std::string words;
  const auto& kinds = Containers();
  for (size_t i = 0; i < kinds.size(); ++i)
    words += (i == 0 ? "" : i + 1 == kinds.size() ? " or " : ", ") + std::string(kinds[i].Name);
  return words;
}

// A line of the help for each container of the table.
std::string ContainerHelp() {
  std::string lines;
  for (const ContainerKind& kind : Containers()) {
    std::string name = kind.Name;
    name.resize(5, ' ');
    lines += std::string(28, ' ') + name + kind.Label +
             (kind.CuesInside ? ", with the captions, chapters and facts inside" : "") + "\n";
  }
  return lines;
}
}  // namespace

std::string HelpText() {
  return R"(Usage: quenby-cli [OPTIONS] RECORDING [OUTPUT.mpg]
       quenby-cli [OPTIONS] -s RECORDING [VIDEO.m2v [AUDIO.mp2]]
       quenby-cli [OPTIONS] [-j N] -o DIR RECORDING...
       quenby-cli [OPTIONS] --recording N DRIVE [OUTPUT.mpg]
       quenby-cli [OPTIONS] [-j N] -o DIR [--recording LIST] DRIVE
       quenby-cli list [-q] [--second-drive B] DRIVE
       quenby-cli info [-q] RECORDING
       quenby-cli info [-q] --recording N DRIVE
       quenby-cli check [-q] FILE.mpg
       quenby-cli excerpt [-q] [-y|-n] RECORDING OUTPUT.ty

Converts a TiVo recording (.ty, .ty+ or .tmf; - reads standard input) into one
MPEG-2 program stream, a transport stream or a Matroska file, or into separate video
and audio elementary streams. An output not named is the recording's name in its
folder, with .mpg (.ts, .mkv), or .m2v and .mp2; with -s and the video file alone
named, the audio file goes beside it, after it.

With -o, every recording given converts into DIR, each output named after its
recording (a second recording of one name as NAME (2), and so on), several at
once; one failing recording does not stop the others.

A DRIVE is a Series 1 or Series 2 recorder's drive: a device (/dev/sdb), an image
of it, or an image of its MFS partitions alone, read only. list shows the recordings
it holds; --recording N converts one of them (named from its facts in the current
folder when no output is given), and -o DIR converts all of them (or those of
--recording), each named "{title} - {episode}" unless --name says otherwise. A
recording the unit encrypted is not converted.

Options:
  -o, --output-dir DIR    convert every recording given into DIR (made if missing)
  -j, --jobs N            convert N recordings at once with -o (default: one per core)
  -s, --separate          write separate video and audio files
      --skip-chunks N     start N chunks (of 128 KiB) into the recording
      --skip-percent P    start P percent into the recording
      --skip-time M:SS    start at M minutes and SS seconds of programme time
      --stop-chunks N     stop N chunks into the recording, before its chunk N
      --stop-percent P    stop P percent into the recording
      --stop-time M:SS    stop at M minutes and SS seconds of programme time: the last
                          picture is the one before that time (counted as --skip-time
                          counts it, from the recording's start); a stop past the end
                          converts to the end
      --auto-sync         align the audio with the video automatically
      --audio-offset N    drop the first N audio packets (default 0)
      --dont-skip         keep every timestamp as recorded, jumps included, instead of
                          continuing the timeline across cuts and glitches
      --corrupt           give the first video packet a fixed length of 256 bytes,
                          which some players need to open the file
      --captions WHERE    where a recording's closed captions go: beside (a file
                          OUTPUT.srt beside the output, or Matroska's own track), video
                          (inside the pictures, where a TV's or player's CC switch finds
                          them), both, none, or auto (the default: beside, and inside
                          the video too where the container has no track for them)
      --no-captions       write no captions (--captions none)
      --nfo               write NAME.nfo beside the output (NAME: its name without the
                          extension), the programme's facts as Kodi and Jellyfin read them
      --thumbnail         write NAME-thumb.jpg, a picture from a few minutes in
      --pytivo-meta       write OUTPUT.txt, the facts as pyTivo reads them to send the
                          output back to a recorder
      --language CODE     the language of the tracks, ISO 639-2 such as eng (or en);
                          by default the locale's (LANG), und when it names none
      --container C       the container of one file; by default the output's extension
                          tells:
)" + ContainerHelp() +
         R"(      --name TEMPLATE     name outputs not given (and those of -o) from the programme:
                          {title}, {episode}, {channel}, {date}, {recording}, {show},
                          {season}, {episode_number}, {air_date}, {year}; a / makes a
                          folder; where a fact is missing, "Show - YYYY-MM-DD - Episode";
                          or a library's preset: plex, kodi, jellyfin
      --recording LIST    the recordings of a DRIVE to convert, by the numbers list
                          gives them: 3, or 1,3-5 (several need -o)
      --second-drive B    the unit's second drive, where its volume header names one
  -y, --yes               overwrite existing output files
  -n, --no                never overwrite an existing output file; with -o, a recording
                          whose outputs are all there already is skipped
                          (without -y or -n: ask when stdin is a terminal, else refuse)
  -q, --quiet             print no status lines, warnings or progress; errors only
  -h, --help              show this help and exit
      --version           show the version and exit

Commands:
  info RECORDING          what a recording holds, without converting it: its layout,
                          how long its pictures last, its timestamps, its video, audio
                          and captions, chunks and parts, cuts and glitches, the
                          programme; with -q one line of JSON
  list DRIVE              the recordings a recorder's drive holds, one a line: number,
                          title, episode, channel, when recorded, length, size, and
                          whether it is encrypted; with -q one line of JSON
  check FILE              walk the start codes of a program stream; reports the
                          first one it cannot account for
  excerpt RECORDING OUT   copy the first 150 chunks of a recording into OUT

Status lines go to stderr; a progress bar too when stderr is a terminal.
Exit status: 0 done; 1 the conversion or check failed (or converted nothing),
or with -o any recording failed (a skipped one is no failure);
2 usage error, or a value an option does not take (nothing is created then);
130 interrupted (Ctrl-C aborts the conversion and ends the output cleanly).
)";
}

std::string VersionText() { return "quenby-cli 0.32\n"; }

namespace {
// The options that take a value, and what that value is, for the lines that refuse one.
struct ValueOption {
  const char* Name;
  const char* Takes;
};
constexpr ValueOption kValueOptions[] = {
    {"--skip-chunks", "a whole number of chunks"},
    {"--skip-percent", "a whole percentage"},
    {"--skip-time", "minutes and seconds as M:SS"},
    {"--stop-chunks", "a whole number of chunks"},
    {"--stop-percent", "a whole percentage"},
    {"--stop-time", "minutes and seconds as M:SS"},
    {"--audio-offset", "a whole number of audio packets"},
    {"--output-dir", "a folder"},
    {"--jobs", "a whole number of at least 1"},
    {"--name", "a template such as \"{title} - {episode}\""},
    {"--recording", "recording numbers, as list gives them: 3, or 1,3-5"},
    {"--second-drive", "the second drive's device or image"},
    {"--language", "a language code such as eng (ISO 639-2) or en"},
};

std::string CaptionsWords() {
  std::string words;
  const size_t n = std::size(CaptionsPlaces);
  for (size_t i = 0; i < n; ++i)
    words += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(CaptionsPlaces[i].Word);
  return words;
}

std::optional<CaptionsPlace> CaptionsPlaceNamed(const std::string& word) {
  for (const CaptionsPlaceName& place : CaptionsPlaces)
    if (word == place.Word) return place.Is;
  return std::nullopt;
}

std::string Takes(const std::string& name) {
  if (name == "--container") return ContainerWords();
  if (name == "--captions") return CaptionsWords();
  for (const ValueOption& o : kValueOptions)
    if (name == o.Name) return o.Takes;
  return "a value";
}

// CLI11 names the option it refuses in its message, as a word of its own; the line is ours.
const CLI::Option* NamedIn(const CLI::App& app, const std::string& message) {
  for (const CLI::Option* o : app.get_options()) {
    const std::string name = o->get_name();
    if (name.rfind('-', 0) != 0) continue;
    for (size_t at = message.find(name); at != std::string::npos; at = message.find(name, at + 1)) {
      const size_t end = at + name.size();
      if ((at == 0 || message[at - 1] == ' ') &&
          (end == message.size() || message[end] == ':' || message[end] == ' '))
        return o;
    }
  }
  return nullptr;
}

std::string ParseErrorLine(const CLI::App& app, const CLI::ParseError& e) {
  const std::string message = e.what();
  const CLI::Option* o = NamedIn(app, message);
  if (!o) {
    for (const CLI::App* sub : app.get_subcommands({}))
      if ((o = NamedIn(*sub, message))) break;
  }
  if (o && o->get_expected_min() == 0) return o->get_name() + " takes no value";
  if (o && dynamic_cast<const CLI::ArgumentMismatch*>(&e))
    return o->get_name() + " needs " + Takes(o->get_name());
  return message;
}

// The word as the user typed it, without a value joined to it by '='.
std::string OptionWord(const std::string& word) {
  const std::string option = word.substr(0, word.find('='));
  return option.size() > 1 ? option : word;
}

bool ParseJobs(const std::string& text, unsigned& jobs) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  jobs = static_cast<unsigned>(std::stoul(text));
  return jobs >= 1;
}

// What a file's extension names it for, so that an output is not written under another
// kind's name without a word: a container, or an elementary stream. Extensions not listed name
// nothing.
enum class Stream { Video, Audio };
struct StreamNames {
  Stream What;
  const char* Said;
  std::vector<std::string> Extensions;
};
const std::vector<StreamNames>& Streams() {
  static const std::vector<StreamNames> streams = {
      {Stream::Video, "a video elementary stream", {".m2v", ".mpv", ".m1v"}},
      {Stream::Audio, "an audio elementary stream", {".mp2", ".mpa", ".mp3", ".ac3"}},
  };
  return streams;
}

// What a name is for: a container's kind, or an elementary stream's, or neither.
struct NamedFor {
  const ContainerKind* Container = nullptr;
  const StreamNames* Stream = nullptr;
  explicit operator bool() const { return Container || Stream; }
  const char* Said() const { return Container ? Container->Said : Stream->Said; }
};
NamedFor NameIsFor(const std::string& path) {
  NamedFor named;
  if (path.empty() || path == "-") return named;
  named.Container = ContainerNamedFor(path);
  const std::string ext = LowerExtension(path);
  for (const StreamNames& stream : Streams())
    for (const std::string& e : stream.Extensions)
      if (ext == e) named.Stream = &stream;
  return named;
}

std::string Extension(const std::string& path) { return LowerExtension(path); }

std::string Renamed(const std::string& path, const std::string& extension) {
  const std::string ext = Extension(path);
  return path.substr(0, path.size() - ext.size()) + extension;
}

// Why an output's name contradicts what is written into it; empty when it does not.
std::string NameContradicts(const CliArguments& a) {
  if (a.OutputContainer && !a.Separate) {
    const NamedFor named = NameIsFor(a.Output);
    const ContainerKind& kind = KindOf(*a.OutputContainer);
    if (named && named.Container != &kind)
      return "--container " + std::string(kind.Name) + " writes " + kind.Said + ", but " +
             a.Output + " is named for " + named.Said() + ": name it " +
             Renamed(a.Output, kind.Extension) + ", or leave out --container";
  }
  if (!a.Separate) return "";
  // The window has always named separate files .mpg: that name stays open to them.
  const auto refuses = [](const NamedFor& named, Stream stream) {
    return named && !(named.Stream && named.Stream->What == stream) &&
           !(named.Container && named.Container->Is == Container::ProgramStream);
  };
  if (const NamedFor video = NameIsFor(a.Output); refuses(video, Stream::Video))
    return "--separate writes the video as an elementary stream, but " + a.Output +
           " is named for " + video.Said() + ": name it " + Renamed(a.Output, ".m2v");
  if (const NamedFor audio = NameIsFor(a.AudioOutput); refuses(audio, Stream::Audio))
    return "--separate writes the audio as an elementary stream, but " + a.AudioOutput +
           " is named for " + audio.Said() + ": name it " + Renamed(a.AudioOutput, ".mp2") +
           " (.ac3 for AC-3 audio)";
  return "";
}

// An option whose value is missing takes the next word, a path, as its value; the line then
// names the option rather than the path it took.
bool TookAPath(const std::string& value) {
  if (value == "-") return true;
  // Amounts, right or wrong, are the engine's to judge.
  if (value.find_first_not_of("0123456789:+-") == std::string::npos) return false;
  const std::string ext = Extension(value);
  return FileExists(value) || value.find('/') != std::string::npos ||
         static_cast<bool>(NameIsFor(value)) || ext == ".ty" || ext == ".ty+" || ext == ".tmf";
}

void AddSharedFlags(CLI::App& app, CliArguments& a, bool& yes, bool& no) {
  app.add_flag("-q,--quiet", a.Quiet);
  app.add_flag("-y,--yes", yes);
  app.add_flag("-n,--no", no);
}

// A command's own few words: its flags, and its paths, counted by the parser's caller.
CLI::App* AddCommand(CLI::App& app, const std::string& name, bool& help,
                     std::vector<std::string>& paths) {
  CLI::App* command = app.add_subcommand(name);
  command->set_help_flag();
  command->add_flag("-h,--help", help);
  command->add_option("paths", paths);
  command->allow_extras();
  return command;
}
}  // namespace

std::optional<std::vector<uint32_t>> ParseRecordingNumbers(const std::string& text) {
  constexpr uint32_t kMost = 1 << 17;
  std::vector<uint32_t> numbers;
  std::vector<bool> seen;
  const auto number = [](const std::string& word) -> std::optional<uint32_t> {
    if (word.empty() || word.size() > 6 ||
        word.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    const auto n = static_cast<uint32_t>(std::stoul(word));
    if (n == 0 || n > kMost) return std::nullopt;
    return n;
  };
  size_t at = 0;
  while (true) {
    const size_t comma = text.find(',', at);
    const std::string item =
        text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const size_t dash = item.find('-');
    const auto first = number(item.substr(0, dash));
    const auto last = dash == std::string::npos ? first : number(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    for (uint32_t n = *first; n <= *last; ++n) {
      if (n >= seen.size()) seen.resize(n + 1);
      if (!seen[n]) numbers.push_back(n);
      seen[n] = true;
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return numbers;
}

ParsedArguments ParseArguments(int argc, const char* const* argv) {
  ParsedArguments result;
  CliArguments& a = result.Args;
  bool help = false, version = false, yes = false, no = false;
  std::string chunks, percent, time, stopChunks, stopPercent, stopTime, jobsText;
  std::vector<std::string> paths;

  CLI::App app{"", "quenby-cli"};
  app.set_help_flag();
  app.allow_extras();
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  AddSharedFlags(app, a, yes, no);
  app.add_flag("-s,--separate", a.Separate);
  auto* c = app.add_option("--skip-chunks", chunks);
  auto* p = app.add_option("--skip-percent", percent);
  auto* t = app.add_option("--skip-time", time);
  auto* sc = app.add_option("--stop-chunks", stopChunks);
  auto* sp = app.add_option("--stop-percent", stopPercent);
  auto* st = app.add_option("--stop-time", stopTime);
  app.add_flag("--auto-sync", a.AutoSync);
  auto* offset = app.add_option("--audio-offset", a.AudioOffset);
  app.add_flag("--dont-skip", a.DontSkip);
  app.add_flag("--corrupt", a.Corrupt);
  app.add_flag("--no-captions", a.NoCaptions);
  app.add_flag("--nfo", a.Sidecars.Nfo);
  app.add_flag("--thumbnail", a.Sidecars.Thumbnail);
  app.add_flag("--pytivo-meta", a.Sidecars.PytivoMeta);
  std::string captionsText;
  auto* captions = app.add_option("--captions", captionsText);
  std::string containerText;
  auto* container = app.add_option("--container", containerText);
  auto* nameOption = app.add_option("--name", a.NameTemplate);
  std::string languageText;
  auto* language = app.add_option("--language", languageText);
  auto* dir = app.add_option("-o,--output-dir", a.OutputDir);
  auto* jobs = app.add_option("-j,--jobs", jobsText);
  std::string heldText;
  auto* held = app.add_option("--recording", heldText);
  auto* second = app.add_option("--second-drive", a.SecondDrive);
  const std::vector<CLI::Option*> valued = {c,   p,    t,        sc,   sp,     st,      offset,
                                            dir, jobs, captions, held, second, language};
  // Given twice is refused below, in words of our own.
  for (CLI::Option* o : valued) o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("paths", paths);

  // Options of the conversion given after a command name would land here silently
  // through fallthrough; the commands take their own few flags instead.
  bool sub_yes = false, sub_no = false;
  std::vector<std::string> check_paths, info_paths, excerpt_paths, list_paths;
  auto* check = AddCommand(app, "check", help, check_paths);
  check->add_flag("-q,--quiet", a.Quiet);
  auto* info = AddCommand(app, "info", help, info_paths);
  info->add_flag("-q,--quiet", a.Quiet);
  std::string infoHeld;
  auto* infoHeldOption = info->add_option("--recording", infoHeld);
  info->add_option("--second-drive", a.SecondDrive);
  auto* list = AddCommand(app, "list", help, list_paths);
  list->add_flag("-q,--quiet", a.Quiet);
  list->add_option("--second-drive", a.SecondDrive);
  auto* excerpt = AddCommand(app, "excerpt", help, excerpt_paths);
  AddSharedFlags(*excerpt, a, sub_yes, sub_no);
  app.require_subcommand(0, 1);

  auto usage = [&](std::string message) {
    result.What = ParsedArguments::Action::UsageError;
    result.Error = std::move(message);
    return result;
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help asked for anywhere wins over a line that is otherwise incomplete.
    if (help) {
      result.What = ParsedArguments::Action::Help;
      return result;
    }
    return usage(ParseErrorLine(app, e));
  }
  if (help) {
    result.What = ParsedArguments::Action::Help;
    return result;
  }
  if (version) {
    result.What = ParsedArguments::Action::Version;
    return result;
  }

  // With extras allowed, CLI11 keeps the "--" that ends the options among them.
  for (const std::string& word : app.remaining())
    if (word != "--") return usage("unknown option " + OptionWord(word));
  for (const CLI::Option* o : valued)
    if (o->count() > 1) return usage(o->get_name() + " is given more than once");

  yes = yes || sub_yes;
  no = no || sub_no;
  if (yes && no) return usage("--yes and --no exclude each other");
  a.Overwrite = yes ? OverwritePolicy::Yes : no ? OverwritePolicy::No : OverwritePolicy::Ask;

  struct Command {
    CLI::App* App;
    std::vector<std::string>& Paths;
    size_t Count;
    const char* Takes;
  };
  for (const Command& command :
       {Command{check, check_paths, 1, "a program stream to check"},
        Command{info, info_paths, 1, "a recording"},
        Command{list, list_paths, 1, "a recorder's drive"},
        Command{excerpt, excerpt_paths, 2, "a recording and the file to copy its start into"}}) {
    if (!command.App->parsed()) continue;
    const std::string name = command.App->get_name();
    if (!paths.empty())
      return usage("the command " + name + " must come first, before " + paths[0]);
    for (const std::string& word : command.App->remaining()) {
      if (word == "--") continue;
      const std::string option = OptionWord(word);
      for (const CLI::Option* o : app.get_options())
        if (o->check_name(option)) return usage(o->get_name() + " does not apply to " + name);
      return usage("unknown option " + option);
    }
    for (const CLI::Option* o : app.get_options()) {
      const bool shared = o->check_name("--quiet") ||
                          (name == "excerpt" && o->check_name("--yes")) ||
                          (name == "excerpt" && o->check_name("--no"));
      if (o->count() > 0 && !shared && o->get_name() != "paths")
        return usage(o->get_name() + " does not apply to " + name);
    }
    const size_t count = command.Paths.size();
    if (count != command.Count)
      return usage(name + (count < command.Count ? " needs " : " takes ") + command.Takes + " (" +
                   std::to_string(count) + " given)");
    if (name == "check") a.Command = CliCommand::Check;
    if (name == "info") a.Command = CliCommand::Info;
    if (name == "excerpt") a.Command = CliCommand::Excerpt;
    if (name == "list") a.Command = CliCommand::List;
    if (name == "info" && infoHeldOption->count()) {
      const auto numbers = ParseRecordingNumbers(infoHeld);
      if (!numbers || numbers->size() != 1)
        return usage("info --recording takes one recording number, as list gives it");
      a.Held = *numbers;
    }
    if (!a.SecondDrive.empty() && name != "list" && a.Held.empty())
      return usage("--second-drive goes with a drive's recordings: list, or --recording");
    a.Recording = command.Paths[0];
    if (command.Count > 1) a.Output = command.Paths[1];
    return result;
  }

  struct Valued {
    const CLI::Option* Option;
    const std::string& Value;
  };
  static const std::string kNone;
  for (const Valued& v : {Valued{c, chunks}, Valued{p, percent}, Valued{t, time},
                          Valued{sc, stopChunks}, Valued{sp, stopPercent}, Valued{st, stopTime},
                          Valued{offset, a.AudioOffset ? *a.AudioOffset : kNone},
                          Valued{jobs, jobsText}, Valued{held, heldText}})
    if (v.Option->count() && TookAPath(v.Value))
      return usage(v.Option->get_name() + " needs " + Takes(v.Option->get_name()) + " before " +
                   v.Value + ": its value is missing");

  if (captions->count()) {
    a.Captions = CaptionsPlaceNamed(captionsText);
    if (!a.Captions) return usage("--captions takes " + Takes("--captions"));
    if (a.NoCaptions && *a.Captions != CaptionsPlace::None)
      return usage("--captions " + captionsText + " and --no-captions exclude each other");
  }
  if (container->count()) {
    a.OutputContainer = ContainerNamed(containerText);
    if (!a.OutputContainer) return usage("--container takes " + Takes("--container"));
    if (a.Separate) return usage("--container and --separate exclude each other");
  }
  if (nameOption->count()) {
    if (a.NameTemplate.empty()) return usage("--name needs " + Takes("--name"));
    const std::string unknown = UnknownPlaceholder(a.NameTemplate);
    if (!unknown.empty())
      return usage(
          "--name knows {title}, {episode}, {channel}, {date}, {recording}, {show}, "
          "{season}, {episode_number}, {air_date} and {year}, or plex, kodi and "
          "jellyfin, not " +
          unknown);
  }
  if (language->count()) {
    const auto code = LanguageCode(languageText);
    if (!code) return usage("--language takes " + Takes("--language"));
    a.Language = *code;
  }
  if (jobs->count() && !ParseJobs(jobsText, a.Jobs))
    return usage("--jobs takes " + Takes("--jobs"));
  if (jobs->count() && !dir->count())
    return usage("--jobs goes with --output-dir: it sets how many recordings convert at once");
  for (const bool stop : {false, true}) {
    std::vector<std::string> given;
    for (const CLI::Option* o : stop ? std::vector{sc, sp, st} : std::vector{c, p, t})
      if (o->count()) given.push_back(o->get_name());
    if (given.size() > 1)
      return usage(given[0] + " and " + given[1] + " exclude each other: give one place to " +
                   (stop ? "stop" : "start"));
  }
  if (dir->count() && a.OutputDir.empty())
    return usage("--output-dir needs " + Takes("--output-dir"));
  if (paths.empty()) return usage("no recording given");
  if (held->count()) {
    const auto numbers = ParseRecordingNumbers(heldText);
    if (!numbers) return usage("--recording takes " + Takes("--recording"));
    a.Held = *numbers;
    if (dir->count() && paths.size() > 1)
      return usage("--recording chooses recordings of one drive: give the drive alone after -o");
    if (!dir->count() && a.Held.size() > 1)
      return usage("--recording " + heldText +
                   " chooses several recordings: they need --output-dir");
  }
  if (second->count() && a.SecondDrive.empty())
    return usage("--second-drive needs " + Takes("--second-drive"));
  if (second->count() && !held->count() && !dir->count())
    return usage("--second-drive goes with a drive's recordings: --recording, or -o DIR DRIVE");
  const size_t most = a.Separate ? 3 : 2;
  if (paths.size() > most && !dir->count()) {
    const std::string count = std::to_string(paths.size()) + " paths given";
    if (a.Separate)
      return usage("--separate takes a recording, a video file and an audio file (" + count +
                   "); several recordings need --output-dir");
    if (paths.size() == 3) return usage(count + ": separate video and audio files need --separate");
    return usage(count +
                 ": a conversion takes a recording and an output; several recordings need "
                 "--output-dir");
  }
  a.Command = CliCommand::Convert;
  if (dir->count()) {
    a.Command = CliCommand::Batch;
    a.Recordings = paths;
  } else {
    a.Recording = paths[0];
    if (paths.size() > 1) a.Output = paths[1];
    if (paths.size() > 2) a.AudioOutput = paths[2];
  }
  if (const std::string contradiction = NameContradicts(a); !contradiction.empty())
    return usage(contradiction);
  // Standard input has no name for the outputs to take, and is read once.
  if (a.Command == CliCommand::Batch &&
      std::find(a.Recordings.begin(), a.Recordings.end(), "-") != a.Recordings.end())
    return usage("a batch reads recordings from files, not from standard input (-)");
  if (a.Command == CliCommand::Convert && a.Recording == "-" &&
      (a.Output.empty() || (a.Separate && a.AudioOutput.empty())))
    return usage(
        "standard input (-) gives no name to the outputs: name them (- writes standard "
        "output)");
  // A start and a stop each take the unit of the one of their options given, and its amount.
  struct Place {
    CLI::Option* Option;
    StartUnit Unit;
    const std::string& Amount;
  };
  const auto place = [](std::initializer_list<Place> places, std::optional<StartUnit>& unit,
                        std::string& amount) {
    for (const Place& given : places)
      if (given.Option->count()) {
        unit = given.Unit;
        amount = given.Amount;
        return;
      }
  };
  place({{c, StartUnit::Chunks, chunks},
         {p, StartUnit::Percent, percent},
         {t, StartUnit::Time, time}},
        a.Unit, a.SkipAmount);
  place({{sc, StartUnit::Chunks, stopChunks},
         {sp, StartUnit::Percent, stopPercent},
         {st, StartUnit::Time, stopTime}},
        a.StopUnit, a.StopAmount);
  return result;
}
