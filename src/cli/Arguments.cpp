#include "cli/Arguments.h"

#include <CLI/CLI.hpp>

std::string HelpText() {
  return R"(Usage: quenby-cli [OPTIONS] RECORDING [OUTPUT.mpg]
       quenby-cli [OPTIONS] -s RECORDING [VIDEO.m2v [AUDIO.mp2]]
       quenby-cli [OPTIONS] [-j N] -o DIR RECORDING...
       quenby-cli info [-q] RECORDING
       quenby-cli check [-q] FILE.mpg
       quenby-cli excerpt [-q] [-y|-n] RECORDING OUTPUT.ty

Converts a TiVo recording (.ty) into one MPEG-2 program stream, or into separate
video and audio elementary streams. An output not named is the recording's name in
its folder, with .mpg, or .m2v and .mp2.

With -o, every recording given converts into DIR, each output named after its
recording, several at once; one failing recording does not stop the others.

Options:
  -o, --output-dir DIR    convert every recording given into DIR (made if missing)
  -j, --jobs N            convert N recordings at once with -o (default: one per core)
  -s, --separate          write separate video and audio files
      --skip-chunks N     start N chunks (of 128 KiB) into the recording
      --skip-percent P    start P percent into the recording
      --skip-time M:SS    start at M minutes and SS seconds of programme time
      --auto-sync         align the audio with the video automatically
      --audio-offset N    drop the first N audio packets (default 0)
      --dont-skip         keep every timestamp as recorded, jumps included, instead of
                          continuing the timeline across cuts and glitches
      --corrupt           give the first video packet a fixed length of 256 bytes,
                          which some players need to open the file
      --no-captions       write no captions file (by default a recording's closed
                          captions go beside the output, as OUTPUT.srt)
  -y, --yes               overwrite existing output files
  -n, --no                never overwrite an existing output file
                          (without -y or -n: ask when stdin is a terminal, else refuse)
  -q, --quiet             print no status lines, warnings or progress; errors only
  -h, --help              show this help and exit
      --version           show the version and exit

Commands:
  info RECORDING          what a recording holds, without converting it: its layout,
                          how long its pictures last, its timestamps, chunks and parts,
                          cuts and glitches, the programme; with -q one line of JSON
  check FILE              walk the start codes of a program stream; reports the
                          first one it cannot account for
  excerpt RECORDING OUT   copy the first 150 chunks of a recording into OUT

Status lines go to stderr; a progress bar too when stderr is a terminal.
Exit status: 0 done; 1 the conversion or check failed (or converted nothing),
or with -o any recording failed;
2 usage error, or a value an option does not take (nothing is created then);
130 interrupted (Ctrl-C aborts the conversion and ends the output cleanly).
)";
}

std::string VersionText() { return "quenby-cli 0.32\n"; }

namespace {
void AddSharedFlags(CLI::App& app, CliArguments& a, bool& yes, bool& no) {
  app.add_flag("-q,--quiet", a.Quiet);
  auto* y = app.add_flag("-y,--yes", yes);
  auto* n = app.add_flag("-n,--no", no);
  y->excludes(n);
}
}  // namespace

ParsedArguments ParseArguments(int argc, const char* const* argv) {
  ParsedArguments result;
  CliArguments& a = result.Args;
  bool help = false, version = false, yes = false, no = false;
  std::string chunks, percent, time;
  std::vector<std::string> paths;

  CLI::App app{"", "quenby-cli"};
  app.set_help_flag();
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  AddSharedFlags(app, a, yes, no);
  app.add_flag("-s,--separate", a.Separate);
  auto* c = app.add_option("--skip-chunks", chunks);
  auto* p = app.add_option("--skip-percent", percent);
  auto* t = app.add_option("--skip-time", time);
  c->excludes(p)->excludes(t);
  p->excludes(t);
  app.add_flag("--auto-sync", a.AutoSync);
  auto* offset = app.add_option("--audio-offset", a.AudioOffset);
  app.add_flag("--dont-skip", a.DontSkip);
  app.add_flag("--corrupt", a.Corrupt);
  app.add_flag("--no-captions", a.NoCaptions);
  auto* dir = app.add_option("-o,--output-dir", a.OutputDir);
  auto* jobs = app.add_option("-j,--jobs", a.Jobs)->check(CLI::PositiveNumber);
  app.add_option("paths", paths);

  // Options of the conversion given after a command name would land here silently
  // through fallthrough; the commands take their own few flags instead.
  bool sub_yes = false, sub_no = false;
  std::string check_file, excerpt_in, excerpt_out, info_file;
  auto* check = app.add_subcommand("check");
  check->set_help_flag();
  check->add_flag("-h,--help", help);
  check->add_flag("-q,--quiet", a.Quiet);
  check->add_option("FILE", check_file)->required();
  auto* info = app.add_subcommand("info");
  info->set_help_flag();
  info->add_flag("-h,--help", help);
  info->add_flag("-q,--quiet", a.Quiet);
  info->add_option("RECORDING", info_file)->required();
  auto* excerpt = app.add_subcommand("excerpt");
  excerpt->set_help_flag();
  excerpt->add_flag("-h,--help", help);
  AddSharedFlags(*excerpt, a, sub_yes, sub_no);
  excerpt->add_option("RECORDING", excerpt_in)->required();
  excerpt->add_option("OUTPUT", excerpt_out)->required();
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
    return usage(e.what());
  }
  if (help) {
    result.What = ParsedArguments::Action::Help;
    return result;
  }
  if (version) {
    result.What = ParsedArguments::Action::Version;
    return result;
  }

  yes = yes || sub_yes;
  no = no || sub_no;
  if (yes && no) return usage("-y and -n exclude each other");
  a.Overwrite = yes ? OverwritePolicy::Yes : no ? OverwritePolicy::No : OverwritePolicy::Ask;

  const bool conversion_options = dir->count() || jobs->count() || a.Separate || c->count() ||
                                  p->count() || t->count() || a.AutoSync || offset->count() ||
                                  a.DontSkip || a.Corrupt;
  if (check->parsed() || excerpt->parsed() || info->parsed()) {
    const std::string name = check->parsed() ? "check" : info->parsed() ? "info" : "excerpt";
    if (!paths.empty()) return usage("unexpected argument before '" + name + "': " + paths[0]);
    if (conversion_options) return usage("conversion options do not apply to '" + name + "'");
    if (check->parsed() || info->parsed()) {
      if (yes || no) return usage("-y and -n do not apply to '" + name + "'");
      a.Command = check->parsed() ? CliCommand::Check : CliCommand::Info;
      a.Recording = check->parsed() ? check_file : info_file;
    } else {
      a.Command = CliCommand::Excerpt;
      a.Recording = excerpt_in;
      a.Output = excerpt_out;
    }
    return result;
  }

  if (jobs->count() && !dir->count())
    return usage("-j needs -o DIR: it sets how many recordings convert at once");
  const size_t most = a.Separate ? 3 : 2;
  if (paths.empty()) return usage("a recording is required");
  if (paths.size() > most && !dir->count()) {
    if (a.Separate)
      return usage("-s takes a recording, a video file and an audio file (" +
                   std::to_string(paths.size()) + " given)");
    return usage("three files given: separate outputs need -s");
  }
  a.Command = CliCommand::Convert;
  if (dir->count()) {
    if (a.OutputDir.empty()) return usage("-o needs a folder");
    a.Command = CliCommand::Batch;
    a.Recordings = paths;
  } else {
    a.Recording = paths[0];
    if (paths.size() > 1) a.Output = paths[1];
    if (paths.size() > 2) a.AudioOutput = paths[2];
  }
  if (c->count()) {
    a.Unit = SkipUnit::Chunks;
    a.SkipAmount = chunks;
  } else if (p->count()) {
    a.Unit = SkipUnit::Percent;
    a.SkipAmount = percent;
  } else if (t->count()) {
    a.Unit = SkipUnit::Time;
    a.SkipAmount = time;
  }
  return result;
}
