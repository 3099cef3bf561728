#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "EngineTestSupport.h"
#include "engine/Pump.h"
#include "engine/StartPosition.h"
#include "mux/OutputNames.h"

namespace {
// A recording of `count` chunks; chunk i has one audio PES header at `audioSeconds(i)`
// seconds and one video picture.
template <typename F>
std::vector<ChunkBuilder> TimedChunks(int count, F audioSeconds) {
  std::vector<ChunkBuilder> chunks(count);
  for (int i = 0; i < count; ++i) {
    const uint32_t pts = static_cast<uint32_t>(audioSeconds(i) * 90000);
    if (i == 0) chunks[i].Sequence(100);
    chunks[i].VideoPes(pts).Video(1000).AudioPes(pts, 100).Audio(100);
  }
  return chunks;
}

class Conversion : public EngineTest {
 protected:
  Conversion() {
    engine.OpenSource = [this](const std::string& path,
                               std::string* why) -> std::unique_ptr<ChunkSource> {
      auto source = OpenChunkSource(path, why);
      if (!source) return nullptr;
      broken_ = false;  // each conversion opens the recording anew
      return std::make_unique<BreakableSource>(std::move(source), broken_);
    };
  }
  void WriteRecording(const std::vector<ChunkBuilder>& chunks, const std::string& name = "rec.ty") {
    Bytes all;
    for (const auto& c : chunks) {
      const Bytes raw = c.Raw();
      all.insert(all.end(), raw.begin(), raw.end());
    }
    WriteAll(Path(name), all);
    form.StreamFileEdit.SetText(Path(name));
  }
  void Outputs(bool separate) {
    if (separate) form.SeperateFilesBtn.Click();
    form.VideoFileEdit.SetText(Path("out.mpg"));
    form.AudioFileEdit.SetText(Path("out.mp2"));
  }
  void Skip(TRadioButton& unit, const std::string& amount) {
    unit.Click();
    form.SkipEdit.SetText(amount);
  }
  bool Idle() const {
    return form.ConvertBtn.Enabled() && !form.PauseBtn.Enabled() && !form.AbortBtn.Enabled() &&
           !form.Timer1.Enabled() && form.PauseBtn.Caption() == "Pause";
  }
  bool Running() const {
    return !form.ConvertBtn.Enabled() && form.PauseBtn.Enabled() && form.AbortBtn.Enabled() &&
           form.Timer1.Enabled();
  }
  void Run() { HeadlessApplication::RunTimer(form.Timer1); }
  std::vector<std::string> Items() const { return form.StatusBox.Items(); }
  bool FilesClosed() const { return !engine.FilesOpen(); }
  // From now on every read of the open recording fails, as on a failing disk: its
  // descriptor becomes one open for writing only.
  void BreakRecording() {
    ASSERT_TRUE(engine.Session().Input);
    broken_ = true;
  }
  bool broken_ = false;
  ConversionEngine& engine = form.Engine;
  // Expects the outputs to hold exactly `chunks` chunks of TimedChunks: the first one's
  // sequence header, then 1000 video and 100 audio bytes a chunk, in a program stream that
  // parses, or in the two elementary streams.
  void ExpectChunksConverted(bool separate, size_t chunks) {
    const Bytes out = ReadAll(Path("out.mpg"));
    if (separate) {
      EXPECT_EQ(out.size(), 100 + chunks * 1000);
      EXPECT_EQ(ReadAll(Path("out.mp2")).size(), chunks * 100);
      return;
    }
    std::string error;
    const auto elements = ParseProgramStream(out, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(StreamPayload(elements, 0xE0).size(), 100 + chunks * 1000);
    EXPECT_EQ(StreamPayload(elements, 0xC0).size(), chunks * 100);
  }
  // Finished: "Done.", then the line that names the outputs.
  bool Done() const {
    const auto items = Items();
    return engine.Outcome().Succeeded() && items.size() >= 2 &&
           items[items.size() - 2] == "Done." && items.back().rfind("Wrote ", 0) == 0;
  }
  bool Shown(const std::string& text) const {
    for (const auto& box : app.Boxes)
      if (box.Text.rfind(text, 0) == 0)
        return box.Caption == "File error" && box.Buttons == TMsgButtons::OK;
    return false;
  }
};

const Bytes kOpening = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x0C, 0x01, 0x00,
                        0xE8, 0x03, 0xF8, 0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x74,
                        0x01, 0x04, 0xE1, 0x7F, 0xE0, 0xE1, 0x02, 0xC0, 0xC0, 0x20};
}  // namespace

TEST(StartPosition, PercentRoundsLikeA64BitSignificand) {
  struct Case {
    int32_t percent;
    uint32_t mib;
    int64_t chunk;
  } cases[] = {{10, 100, 79}, {33, 1000, 2639}, {50, 1000, 4000}, {100, 1000, 8000},
               {5, 5, 1},     {0, 1000, 0},     {77, 0, 0},       {150, 10, 120}};
  for (const auto& c : cases) EXPECT_EQ(PercentStartChunk(c.percent, c.mib), c.chunk) << c.percent;
}

TEST(Progress, BothStylesAndRecordingsUnderOneMiB) {
  struct Case {
    uint32_t numerator, mib;
    uint64_t bytes;
    int64_t plain, microsoft;
  } cases[] = {
      {1, 16, 16 << 20, 6, 62},     {8, 16, 16 << 20, 50, 99}, {127, 128, 128 << 20, 99, 100},
      {20, 10, 10 << 20, 200, 100}, {1, 0, 600000, 100, 100},  {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressPercent(c.numerator, c.mib, c.bytes, false), c.plain) << c.numerator;
    EXPECT_EQ(ProgressPercent(c.numerator, c.mib, c.bytes, true), c.microsoft) << c.numerator;
  }
}

// Every value is checked before any output is created: each refusal is one line that names
// the field and what it takes, and nothing is created or emptied.
TEST_F(Conversion, ValuesAreCheckedBeforeAnyFileIsCreated) {
  WriteRecording(TimedChunks(16, [](int i) { return 100 + i; }));
  Outputs(true);
  const char kChunks[] = " (Skip first takes a whole number of chunks, 0 or more)";
  const char kPercent[] = " (Skip first takes a whole percentage from 0 to 99)";
  const char kTime[] = " (Skip first takes minutes and seconds as M:SS, with seconds under 60)";
  struct Case {
    TRadioButton* unit;
    const char* amount;
    const char* offset;
    std::string line;  // empty: accepted
  } cases[] = {
      {&form.ChunkCheck, "15", "0", ""},
      {&form.ChunkCheck, "abc", "0", std::string("Invalid skip amount: abc") + kChunks},
      {&form.ChunkCheck, "-5", "0", std::string("Invalid skip amount: -5") + kChunks},
      {&form.ChunkCheck, "12.5", "0", std::string("Invalid skip amount: 12.5") + kChunks},
      {&form.ChunkCheck, "16", "0",
       "Invalid skip amount: 16 (Skip first: the recording has 16 chunks)"},
      {&form.ChunkCheck, "2147483648", "0",
       std::string("Invalid skip amount: 2147483648") + kChunks},
      {&form.PercentCheck, "99", "0", ""},
      {&form.PercentCheck, "100", "0", std::string("Invalid skip amount: 100") + kPercent},
      {&form.PercentCheck, "-1", "0", std::string("Invalid skip amount: -1") + kPercent},
      {&form.TimeCheck, "0:10", "0", ""},
      {&form.TimeCheck, "0:75", "0", std::string("Invalid skip amount: 0:75") + kTime},
      {&form.TimeCheck, "5", "0", std::string("Invalid skip amount: 5") + kTime},
      {&form.TimeCheck, "1:5", "0", std::string("Invalid skip amount: 1:5") + kTime},
      {&form.TimeCheck, "-1:00", "0", std::string("Invalid skip amount: -1:00") + kTime},
      {&form.TimeCheck, "9:00", "0", "That time is not in the recording, which lasts 0:15."},
      {&form.ChunkCheck, "0", "-5",
       "Invalid manual audio offset: -5 (Manual audio offset takes a whole number of audio "
       "packets, 0 or more)"},
      {&form.ChunkCheck, "0", "x",
       "Invalid manual audio offset: x (Manual audio offset takes a whole number of audio packets, "
       "0 or more)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.amount) + " / " + c.offset);
    Skip(*c.unit, c.amount);
    form.AudioOffsetEdit.SetText(c.offset);
    form.ConvertBtn.Click();
    if (c.line.empty()) {
      EXPECT_TRUE(Running());
      form.AbortBtn.Click();
      std::filesystem::remove(Path("out.mpg"));
      std::filesystem::remove(Path("out.mp2"));
      continue;
    }
    EXPECT_EQ(Items().back(), c.line);
    EXPECT_EQ(engine.Outcome().Refusal, ConvertRefusal::BadValue);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(FileExists(Path("out.mpg")));
    EXPECT_FALSE(FileExists(Path("out.mp2")));
    EXPECT_TRUE(app.Errors.empty());
  }
  // With auto-sync the offset is not used, and not judged.
  form.AudioSyncCheck.Click();
  Skip(form.ChunkCheck, "0");
  form.ConvertBtn.Click();
  EXPECT_TRUE(Running());
  form.AbortBtn.Click();
}

// What is not a recording is refused before anything is created.
TEST_F(Conversion, FilesThatAreNoRecordingAreRefused) {
  Outputs(false);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "The file is empty."},
      {"zeros", Bytes(3 * ChunkSize, 0),
       "Its first chunks hold no video and audio records of a recording of a known layout."},
      {"program stream", Concat({kOpening, Bytes{0, 0, 1, 0xB9}}),
       "Its first chunks hold no video and audio records of a recording of a known layout."},
      {"video only", ChunkBuilder().Sequence(100).VideoPes(100).Video(10).Raw(),
       "Its first chunks hold no video and audio records of a recording of a known layout."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(Path("x.ty"), c.bytes);
    form.StreamFileEdit.SetText(Path("x.ty"));
    form.VideoFileEdit.SetText(Path("out.mpg"));
    form.ConvertBtn.Click();
    EXPECT_EQ(Items(),
              (std::vector<std::string>{"Not a TiVo recording: " + Path("x.ty"), c.reason}));
    EXPECT_EQ(engine.Outcome().Refusal, ConvertRefusal::NotARecording);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(FileExists(Path("out.mpg")));
  }
}

TEST_F(Conversion, TimeSearchPassesOverGlitchesGoesOnAcrossCutsAndRefusesTimesNotFound) {
  const double seconds[] = {100, 101, 150, 102, 103, 104, 105, 106, 107};
  WriteRecording(TimedChunks(16, [&](int i) { return i < 9 ? seconds[i] : 107 + i; }));
  Outputs(false);
  Skip(form.TimeCheck, "0:02");
  form.ConvertBtn.Click();
  EXPECT_EQ(Items(),
            (std::vector<std::string>{"Skipping 2 seconds which is:", "3 chunks", "Converting file",
                                      "Series 1 recording, MPEG audio"}));
  EXPECT_EQ(engine.Session().StartChunk, 3u);
  form.AbortBtn.Click();

  // A cut after 101 seconds: the programme time goes on across it, so 5 seconds lie 4 chunks
  // after it. A time past the end is not found, and nothing starts.
  WriteRecording(TimedChunks(16, [](int i) { return i < 2 ? 100 + i : 200 + i; }));
  Skip(form.TimeCheck, "0:05");
  form.ConvertBtn.Click();
  EXPECT_EQ(engine.Session().StartChunk, 6u);
  form.AbortBtn.Click();
  // The length it gives is the latest time found: the last chunk's.
  Skip(form.TimeCheck, "0:14");
  form.ConvertBtn.Click();
  EXPECT_EQ(engine.Session().StartChunk, 15u);
  form.AbortBtn.Click();
  Skip(form.TimeCheck, "0:15");
  form.ConvertBtn.Click();
  EXPECT_EQ(Items(), (std::vector<std::string>{"Skipping 15 seconds which is:",
                                               "That time is not in the recording, which lasts "
                                               "0:14."}));
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(engine.Session().Input);
}

// A recording whose only video starts in a chunk that the conversion does not reach
// converts nothing: no "Done.", and no output is kept.
TEST_F(Conversion, NothingConvertedIsAFailureAndKeepsNoOutput) {
  auto chunks = TimedChunks(3, [](int i) { return 100 + i; });
  chunks.push_back(ChunkBuilder().AudioPes(9000000, 10).Audio(10));
  WriteRecording(chunks);
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    Outputs(separate);
    app.Answers.assign(3, IDOK);
    Skip(form.ChunkCheck, "3");
    form.ConvertBtn.Click();
    Run();
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(engine.Outcome().Succeeded());
    EXPECT_EQ(
        Items().back(),
        "Nothing converted: the recording holds no start of video from the start position on; no "
        "output was kept");
    EXPECT_FALSE(FileExists(Path("out.mpg")));
    EXPECT_FALSE(FileExists(Path("out.mp2")));
  }
}

TEST_F(Conversion, SizesAndPositionsBeyondFourGiB) {
  const std::string path = Path("big.ty");
  WriteRecording(TimedChunks(2, [](int i) { return 100 + i; }), "big.ty");
  std::filesystem::resize_file(path, 5000000000ULL);
  Outputs(false);
  Skip(form.PercentCheck, "6000000");  // far past 2^31 chunks
  form.ConvertBtn.Click();
  EXPECT_EQ(engine.Session().FileSizeMiB, 4768u);
  EXPECT_EQ(Items(),
            std::vector<std::string>{
                "Invalid skip amount: 6000000 (Skip first takes a whole percentage from 0 to 99)"});

  std::filesystem::resize_file(path, 5242880000ULL + 3 * ChunkSize);
  Skip(form.ChunkCheck, "40000");
  form.ConvertBtn.Click();
  ASSERT_TRUE(Running());
  EXPECT_EQ(engine.ChunkNumber(), 40003u) << "three chunks read, then the end";
  EXPECT_EQ(engine.Session().Pipeline.NumberAt(0), 40000u);
  form.AbortBtn.Click();
}

// Real chunks at chunk 40000 (byte 5242880000) of a sparse 5120 MiB recording: the
// conversion reads them from there, and its progress counts from there.
TEST_F(Conversion, ProgressCountsFromAStartPastFourGiB) {
  const std::string path = Path("big.ty");
  {
    // Real chunks at the start too: the first chunks tell a recording.
    std::ofstream out(path, std::ios::binary);
    for (const auto& c : TimedChunks(2, [](int i) { return 10 + i * 0.5; })) {
      const Bytes raw = c.Raw();
      out.write(reinterpret_cast<const char*>(raw.data()),
                static_cast<std::streamsize>(raw.size()));
    }
    out.seekp(40000LL * ChunkSize);
    for (const auto& c : TimedChunks(20, [](int i) { return 100 + i * 0.5; })) {
      const Bytes raw = c.Raw();
      out.write(reinterpret_cast<const char*>(raw.data()),
                static_cast<std::streamsize>(raw.size()));
    }
  }
  std::filesystem::resize_file(path, 5120ULL << 20);
  form.StreamFileEdit.SetText(path);
  Outputs(false);
  Skip(form.ChunkCheck, "40000");
  form.ConvertBtn.Click();
  for (int tick = 1; tick <= 9; ++tick) form.Timer1.Tick();
  EXPECT_EQ(form.ProgressLabel.Caption(), "97%");  // (40000 / 8 + 1) MiB of 5120
  EXPECT_EQ(form.ProgressBar1.Position(), 97);
  form.MSProgCheck.Click();
  for (int tick = 1; tick <= 9; ++tick) form.Timer1.Tick();
  EXPECT_EQ(form.ProgressLabel.Caption(), "99%");
  Run();  // through the dead chunks to the end
  EXPECT_TRUE(Done());
  std::string error;
  const auto elements = ParseProgramStream(Output("out.mpg"), &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(StreamPayload(elements, 0xE0).size(), 100u + 20 * 1000);
}

TEST_F(Conversion, ConvertFailuresLeaveTheWindowIdle) {
  Outputs(true);
  form.StreamFileEdit.SetText(Path("missing.ty"));
  form.ConvertBtn.Click();
  EXPECT_EQ(Items(), (std::vector<std::string>{"Failed to open input file:", Path("missing.ty"),
                                               "No such file or directory"}));
  EXPECT_FALSE(FileExists(Path("out.mpg")));
  EXPECT_TRUE(Idle());
  form.StreamFileEdit.SetText(dir_.string());
  form.ConvertBtn.Click();
  EXPECT_EQ(Items().back(), "Is a directory");

  WriteRecording(TimedChunks(3, [](int i) { return 100 + i; }));
  Outputs(true);
  WriteAll(Path("out.mp2"), {1, 2, 3});
  app.Answers = {IDCANCEL};
  form.ConvertBtn.Click();  // Cancel at the audio file's question
  EXPECT_TRUE(Items().empty());
  ASSERT_EQ(app.Boxes.size(), 2u);  // the mode warning, then the question
  EXPECT_EQ(app.Boxes[1].Text, Path("out.mp2") + " already exists.  Overwrite?");
  EXPECT_EQ(app.Boxes[1].Caption, "File exists");
  EXPECT_EQ(app.Boxes[1].Buttons, TMsgButtons::OKCancel);
  EXPECT_EQ(ReadAll(Path("out.mp2")).size(), 3u);

  WriteAll(Path("out.mpg"), {1});
  app.Answers = {IDOK, IDCANCEL};  // Cancel at the video file's: both files stay untouched
  form.ConvertBtn.Click();
  EXPECT_EQ(ReadAll(Path("out.mp2")).size(), 3u);
  EXPECT_EQ(ReadAll(Path("out.mpg")).size(), 1u);
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(engine.Session().Input);

  form.VideoFileEdit.SetText(Path("no/such/dir/out.mpg"));
  app.Answers = {IDOK};
  form.ConvertBtn.Click();
  EXPECT_EQ(Items(),
            (std::vector<std::string>{"Failed to open output file:", Path("no/such/dir/out.mpg"),
                                      "No such file or directory"}));
  EXPECT_EQ(engine.Outcome().Refusal, ConvertRefusal::File);
  EXPECT_TRUE(Idle());
  EXPECT_EQ(ReadAll(Path("out.mp2")).size(), 3u)
      << "a conversion that never started replaces nothing, though replacing was allowed";
  EXPECT_EQ(PartFiles(), std::vector<std::string>{}) << "and leaves no file of its own";
}

TEST_F(Conversion, AHeaderWriteFailureIsReportedInABox) {
  WriteRecording(TimedChunks(3, [](int i) { return 100 + i; }));
  form.VideoFileEdit.SetText("/dev/full");
  form.ConvertBtn.Click();
  // A device holds no file to replace: nothing is asked.
  ASSERT_EQ(app.Boxes.size(), 1u);
  EXPECT_EQ(app.Boxes[0].Text, "Error writing video file: /dev/full (No space left on device)");
  EXPECT_EQ(app.Boxes[0].Caption, "File error");
  EXPECT_TRUE(Idle());
}

TEST_F(Conversion, OutputsNeverNameTheRecordingOrEachOther) {
  WriteRecording(TimedChunks(3, [](int i) { return 100 + i; }));
  const Bytes before = ReadAll(Path("rec.ty"));
  std::filesystem::create_symlink(Path("rec.ty"), Path("link.ty"));
  Outputs(true);
  struct Case {
    std::string video, audio, line;
  } cases[] = {
      {Path("rec.ty"), Path("a.mp2"), "Output file is the input file:"},
      {Path("link.ty"), Path("a.mp2"), "Output file is the input file:"},
      {Path("v.m2v"), dir_.string() + "/./rec.ty", "Output file is the input file:"},
      {Path("v.m2v"), Path("v.m2v"), "Audio and video output are the same file:"},
  };
  for (const auto& c : cases) {
    form.VideoFileEdit.SetText(c.video);
    form.AudioFileEdit.SetText(c.audio);
    app.Answers.assign(2, IDOK);
    form.ConvertBtn.Click();
    ASSERT_EQ(Items().size(), 2u);
    EXPECT_EQ(Items()[0], c.line);
    EXPECT_TRUE(Idle());
  }
  EXPECT_EQ(ReadAll(Path("rec.ty")), before);
  EXPECT_FALSE(FileExists(Path("v.m2v")));
  EXPECT_FALSE(FileExists(Path("a.mp2")));
}

TEST_F(Conversion, AWholeConversionAndItsEnd) {
  WriteRecording(TimedChunks(6, [](int i) { return 100 + i * 0.5; }));
  Outputs(false);
  Skip(form.ChunkCheck, "0");
  form.ConvertBtn.Click();
  EXPECT_EQ(Items(),
            (std::vector<std::string>{"Converting file", "Series 1 recording, MPEG audio"}));
  EXPECT_TRUE(Running());
  EXPECT_EQ(engine.ChunkNumber(), 6u) << "the pipeline holds the whole recording and met its end";
  Run();
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(Done());
  EXPECT_EQ(Items().back(), "Wrote " + Path("out.mpg") + " (" +
                                SizeText(FileSizeAt(Path("out.mpg"))) + "), 0:00:03 of pictures");
  EXPECT_EQ(form.ProgressLabel.Caption(), "100%");
  EXPECT_EQ(form.ProgressBar1.Position(), 100);
  const Bytes out = Output("out.mpg");
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), kOpening);
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0, 0, 1, 0xB9}));
  ExpectChunksConverted(false, 6);  // everything read, the last group included
}

// The last line tells how long the pictures written last, to the nearest second: the span of
// their timestamps and one picture more, however the timestamps run when kept as recorded.
TEST_F(Conversion, TheDurationIsWhatWasWrittenToTheNearestSecond) {
  struct Case {
    const char* name;
    double jumpAt20;  // seconds the timestamps jump by from chunk 20 on
    bool dontSkip;
    const char* duration;
  } cases[] = {
      {"19.53 s", 0, false, "0:00:20"},
      {"a cut, continued", -7200, false, "0:00:20"},
      {"a cut kept as recorded", -7200, true, "0:00:19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecording(
        TimedChunks(40, [&](int i) { return 8000 + i * 0.5 + (i >= 20 ? c.jumpAt20 : 0); }));
    Outputs(false);
    if (form.DontSkipCheck.Checked() != c.dontSkip) form.DontSkipCheck.Click();
    app.Answers.assign(2, IDOK);
    form.ConvertBtn.Click();
    Run();
    ASSERT_TRUE(Done());
    const std::string last = Items().back();
    EXPECT_EQ(last.substr(last.rfind(", ") + 2), std::string(c.duration) + " of pictures");
  }
}

TEST_F(Conversion, PauseResumeAndAbortInBothModes) {
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    WriteRecording(TimedChunks(8, [](int i) { return 100 + i * 0.5; }));
    Outputs(separate);
    app.Answers.assign(4, IDOK);
    form.ConvertBtn.Click();
    form.Timer1.Tick();
    form.PauseBtn.Click();
    EXPECT_EQ(form.PauseBtn.Caption(), "Resume");
    EXPECT_FALSE(form.Timer1.Enabled());
    EXPECT_EQ(Items().back(), "Paused");
    form.PauseBtn.Click();
    EXPECT_EQ(form.PauseBtn.Caption(), "Pause");
    EXPECT_TRUE(Running());
    EXPECT_EQ(Items().back(), "Resumed");
    // The fields and options the conversion has read stay as they are until it ends.
    EXPECT_FALSE(form.StreamFileEdit.Enabled() || form.SkipEdit.Enabled() ||
                 form.SingleFileBtn.Enabled() || form.AudioOffsetEdit.Enabled());
    EXPECT_TRUE(form.MSProgCheck.Enabled());
    form.PauseBtn.Click();
    form.AbortBtn.Click();  // while paused
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(form.StreamFileEdit.Enabled() && form.SkipEdit.Enabled() &&
                form.AudioOffsetEdit.Enabled());
    EXPECT_EQ(Items().back(),
              "Aborted: kept what was converted in " +
                  (separate ? Path("out.mpg") + " and " + Path("out.mp2") : Path("out.mpg")));
    // What the tick converted is in the file: chunk 0, whole, and the end code.
    ExpectChunksConverted(separate, 1);
    const Bytes after = ReadAll(Path("out.mpg"));
    EXPECT_EQ(Bytes(after.end() - 4, after.end()) == (Bytes{0, 0, 1, 0xB9}), !separate);
    form.AbortBtn.Click();  // idle: nothing
    EXPECT_EQ(ReadAll(Path("out.mpg")), after);
  }
}

TEST_F(Conversion, ClosingTheWindowAbortsAndWritesTheEndCode) {
  WriteRecording(TimedChunks(8, [](int i) { return 100 + i * 0.5; }));
  Outputs(false);
  form.Close();  // idle: nothing happens
  form.ConvertBtn.Click();
  form.Timer1.Tick();
  form.Close();
  EXPECT_TRUE(Idle());
  const Bytes out = ReadAll(Path("out.mpg"));
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0, 0, 1, 0xB9}));
}

// A glitch and a cut in a whole conversion: nothing is lost, nothing skipped, and the
// lines say what was done.
TEST_F(Conversion, GlitchesAndCutsLoseNothing) {
  auto chunks = TimedChunks(20, [](int i) {
    if (i == 5) return 5000.0;                      // a glitch of one chunk
    return i < 12 ? 100 + i * 0.5 : 900 + i * 0.5;  // a cut of 800 seconds
  });
  WriteRecording(chunks);
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    Outputs(separate);
    app.Answers.assign(3, IDOK);
    form.ConvertBtn.Click();
    Run();
    std::vector<std::string> lines;  // the audio steps of half a second are no news here
    for (const auto& line : Lines())
      if (line.rfind("Timecode jumps", 0) != 0) lines.push_back(line);
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "Converting file", "Series 1 recording, MPEG audio", "vid: 1AD27480 != 008C1360",
            "chunk #00000005 kept without its wrong video timestamps", "aud: 1AD27480 != 008C1360",
            "chunk #00000005 kept without its wrong audio timestamps",
            "Cut in chunk #0000000C at 0:00:06: the timestamps jump by +800.000 seconds; "
            "the timeline goes on without a gap",
            "Done.", lines.back()}));
    EXPECT_TRUE(Done());
    ExpectChunksConverted(separate, 20);
  }
}

// "Don't skip invalid chunks": every timestamp as recorded, the jumps included.
TEST_F(Conversion, DontSkipLeavesTimestampsAsRecorded) {
  WriteRecording(TimedChunks(10, [](int i) { return i == 4 ? 5000.0 : 100 + i * 0.5; }));
  Outputs(false);
  form.DontSkipCheck.Click();
  form.ConvertBtn.Click();
  Run();
  const Bytes out = ReadAll(Path("out.mpg"));
  std::string error;
  std::vector<uint32_t> video;
  for (const auto& e : ParseProgramStream(out, &error))
    if (e.Code == 0xE0 && (out[e.Offset + 7] & 0x80))
      video.push_back(ReadPts(out.data() + e.Offset));
  ASSERT_EQ(video.size(), 10u);
  EXPECT_EQ(video[4], 5000u * 90000 - 9000000 + 45000);
  EXPECT_EQ(video[5], 45000u + 5 * 45000);
  EXPECT_TRUE(Done());
}

TEST_F(Conversion, ProgressIsShownOnEveryNinthTick) {
  auto chunks = TimedChunks(24, [](int i) { return 100 + i * 0.2; });
  WriteRecording(chunks);  // 3 MiB
  Outputs(false);
  form.ConvertBtn.Click();
  for (int tick = 1; tick <= 8; ++tick) form.Timer1.Tick();
  EXPECT_EQ(form.ProgressLabel.Caption(), "0%");
  form.Timer1.Tick();
  EXPECT_EQ(form.ProgressLabel.Caption(), "33%");
  EXPECT_EQ(form.ProgressBar1.Position(), 33);
  form.MSProgCheck.Click();
  for (int tick = 1; tick <= 9; ++tick) form.Timer1.Tick();
  EXPECT_EQ(form.ProgressLabel.Caption(), "99%");
  form.AbortBtn.Click();
}

TEST_F(Conversion, AWriteFailureEndsTheConversionWithoutReenteringTheTick) {
  WriteRecording(TimedChunks(8, [](int i) { return 100 + i * 0.5; }));
  Outputs(true);
  for (bool video : {true, false}) {
    SCOPED_TRACE(video);
    form.VideoFileEdit.SetText(video ? "/dev/full" : Path("out.m2v"));
    form.AudioFileEdit.SetText(video ? Path("out.mp2") : "/dev/full");
    app.Answers.assign(3, IDOK);
    bool nestedTickRan = false;
    app.WhileBoxOpen = [&](const HeadlessApplication::Box& box) {
      if (box.Caption == "File error") nestedTickRan = form.Timer1.Tick();
    };
    form.ConvertBtn.Click();
    ASSERT_TRUE(Running());
    Run();
    EXPECT_FALSE(nestedTickRan);
    EXPECT_EQ(app.Boxes.back().Text,
              std::string(video ? "Error writing video file" : "Error writing audio file") +
                  ": /dev/full (No space left on device)");
    EXPECT_EQ(app.Boxes.back().Caption, "File error");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(FilesClosed());
    // The device stays as it is; what reached the other output stays, and the log says so.
    const auto items = Items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[items.size() - 2], std::string("Conversion stopped: ") + app.Boxes.back().Text);
    EXPECT_EQ(items.back(),
              "Kept what was written before the failure in " + Path(video ? "out.mp2" : "out.m2v"));
  }
}

// A recording that fails to read part-way, as on a failing disk: what was converted is
// kept (playable, with the end code, in one-file mode), the box tells why, no "Done.".
TEST_F(Conversion, AFailedReadEndsTheConversionWithABoxNotDone) {
  WriteRecording(TimedChunks(24, [](int i) { return 100 + i * 0.5; }));
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    Outputs(separate);
    app.Answers.assign(3, IDOK);
    app.Boxes.clear();
    bool timerInBox = true;
    app.WhileBoxOpen = [&](const HeadlessApplication::Box& box) {
      if (box.Caption == "File error") timerInBox = form.Timer1.Enabled();
    };
    form.ConvertBtn.Click();
    for (int tick = 0; tick < 6; ++tick) form.Timer1.Tick();
    ASSERT_TRUE(Running());
    const uint32_t chunkNumber = engine.ChunkNumber();
    BreakRecording();
    form.Timer1.Tick();
    EXPECT_TRUE(Shown("Error reading input file"));
    EXPECT_FALSE(timerInBox);  // the conversion ended before the box opened
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(FilesClosed());
    EXPECT_EQ(engine.ChunkNumber(), chunkNumber + 1);  // no more reads after the failure
    const auto lines = Items();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Done."), 0);
    EXPECT_EQ(lines.back().rfind(
                  "Conversion stopped: Error reading input file: " + Path("rec.ty") + " (", 0),
              0u);
    const Bytes out = ReadAll(Path("out.mpg"));
    ASSERT_GT(out.size(), 32u);
    if (separate) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 1, 0xB3}));
      EXPECT_NE(Bytes(out.end() - 4, out.end()), (Bytes{0, 0, 1, 0xB9}));
    } else {
      std::string error;
      const auto elements = ParseProgramStream(out, &error);
      EXPECT_EQ(error, "");
      EXPECT_FALSE(StreamPayload(elements, 0xE0).empty());
    }
  }
}

// A recording that another program cuts short while it converts: what was read is converted
// and kept, and the conversion stops with a line that says so, never "Done.".
TEST_F(Conversion, ARecordingThatShrinksWhileItConvertsStops) {
  struct Case {
    uint64_t size;   // what is left of the 24 chunks
    size_t chunks;   // the chunks converted
    const char* at;  // the first chunk gone
  } cases[] = {
      {16 * ChunkSize, 16, "00000010"},
      {16 * ChunkSize + 5000, 17, "00000011"},  // chunk 16's records lie in its first bytes
      {23 * ChunkSize + 5000, 24, "00000017"},  // the last chunk, cut short
  };
  for (bool separate : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.at) + (separate ? " separate" : ""));
      WriteRecording(TimedChunks(24, [](int i) { return 100 + i * 0.5; }));
      Outputs(separate);
      form.StatusBox.Clear();
      form.ConvertBtn.Click();
      for (int tick = 0; tick < 6; ++tick) form.Timer1.Tick();
      ASSERT_TRUE(Running());
      ASSERT_LT(engine.ChunkNumber(), 16u);
      std::filesystem::resize_file(Path("rec.ty"), c.size);
      Run();
      EXPECT_TRUE(Idle());
      EXPECT_TRUE(FilesClosed());
      EXPECT_EQ(engine.Outcome().End, ConversionEnd::Stopped);
      const auto lines = Items();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "Done."), 0);
      EXPECT_EQ(lines.back(),
                std::string("Conversion stopped: the recording became shorter while it was "
                            "converted: its chunks from #") +
                    c.at + " on are gone");
      ExpectChunksConverted(separate, c.chunks);
    }
  }
}

// Reads that fail from the first byte: the check of the recording reports it, and nothing
// is created.
TEST_F(Conversion, ARecordingThatCannotBeReadAtAllDoesNotStart) {
  if (!std::filesystem::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  form.StreamFileEdit.SetText("/proc/self/mem");  // opens, but address 0 is not mapped
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    Outputs(separate);
    app.Boxes.clear();
    form.ConvertBtn.Click();
    EXPECT_TRUE(Shown("Error reading input file: /proc/self/mem ("));
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(engine.Outcome().Refusal, ConvertRefusal::File);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(FilesClosed());
    EXPECT_FALSE(FileExists(Path("out.mpg")));
    EXPECT_FALSE(FileExists(Path("out.mp2")));
  }
}

TEST_F(Conversion, AChunkCutShortHoldsOnlyTheBytesRead) {
  auto chunks = TimedChunks(2, [](int i) { return 100 + i; });
  WriteRecording(chunks);
  Bytes all = ReadAll(Path("rec.ty"));
  all.resize(ChunkSize + 4000);
  WriteAll(Path("rec.ty"), all);
  Outputs(false);
  form.ConvertBtn.Click();
  EXPECT_EQ(engine.Session().Pipeline.Count, 2u);
  EXPECT_EQ(engine.Session().Pipeline.At(1).Length, 4000u);
  Run();
  EXPECT_TRUE(Done());
}

// A recording cut where a chunk ends: a last chunk that its payloads fill to its last byte ends
// in a record that goes on in the chunk that is missing, so its picture is left out, as when the
// cut falls inside a chunk; a last chunk with room to spare ends with its picture whole.
TEST_F(Conversion, ACutAtAChunkBoundaryLeavesOutThePictureItCuts) {
  const std::string line = "The recording ends inside a picture: that picture is left out";
  for (uint32_t spare : {0u, 1u}) {
    SCOPED_TRACE(spare);
    auto chunks = TimedChunks(3, [](int i) { return 100 + i * 0.5; });
    const uint32_t picture = ChunkSize - 4 - 2 * 16 - 16 - spare;
    chunks.push_back(ChunkBuilder().VideoPes(101.5 * 90000).Video(picture));
    WriteRecording(chunks);
    Outputs(false);
    form.StatusBox.Clear();
    form.ConvertBtn.Click();
    Run();
    EXPECT_TRUE(Done());
    const auto lines = Items();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), spare == 0 ? 1 : 0);
    std::string error;
    const auto elements = ParseProgramStream(ReadAll(Path("out.mpg")), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(StreamPayload(elements, 0xE0).size(), 100 + 3 * 1000 + (spare ? picture : 0));
  }
}

// Output reaches the files in batches, so a disk that fills up may first refuse the
// last batch, at the end of the recording: that end is no success.
TEST_F(Conversion, AWriteThatFailsAtTheEndIsReportedNotDone) {
  for (bool separate : {false, true}) {
    SCOPED_TRACE(separate);
    WriteRecording(TimedChunks(8, [](int i) { return 100 + i * 0.5; }));
    Outputs(separate);
    app.Answers.assign(3, IDOK);
    app.Boxes.clear();
    form.StatusBox.Clear();
    // Files may grow to 64 bytes: the opening headers fit, the converted pictures do not.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    form.ConvertBtn.Click();
    for (int tick = 0; tick < 20 && form.Timer1.Enabled(); ++tick) form.Timer1.Tick();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(Shown("Error writing video file"));
    const auto items = Items();
    EXPECT_EQ(std::count(items.begin(), items.end(), "Done."), 0);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(FilesClosed());
    // What reached the disk (up to the limit) stays, and the log says where.
    EXPECT_EQ(items.back(), "Kept what was written before the failure in " + Path("out.mpg") +
                                (separate ? " and " + Path("out.mp2") : ""));
  }
}

// An output takes its name only when its conversion ends. Alone, a conversion stopped on the way
// keeps what it converted under the name; in a batch or a queue nothing unfinished does. A file
// that appears under the name meanwhile is replaced only when the question allows it.
TEST_F(Conversion, OutputsTakeTheirNamesOnlyWhenTheirConversionsEnd) {
  WriteRecording(TimedChunks(8, [](int i) { return 100 + i * 0.5; }));
  Outputs(false);
  struct Case {
    const char* name;
    bool keepUnfinished;
    std::function<void()> stop;  // none: the conversion runs to its end
    bool appears;                // a file of the output's name appears meanwhile
    int answer;                  // to the question about it
    std::string last;            // the last status line, "" for the summary after "Done."
    bool named;                  // out.mpg holds the conversion afterwards
    size_t parts;                // files left under a temporary name
  };
  const std::string out = Path("out.mpg");
  const Case cases[] = {
      {"done", true, {}, false, IDOK, "", true, 0},
      {"abort alone", true, [&] { form.AbortBtn.Click(); }, false, IDOK,
       "Aborted: kept what was converted in " + out, true, 0},
      {"abort in a batch", false, [&] { form.AbortBtn.Click(); }, false, IDOK,
       "Aborted: removed the unfinished output " + out, false, 0},
      {"read fails in a batch", false, [&] { BreakRecording(); }, false, IDOK,
       "Removed the unfinished output " + out + ": the conversion did not finish", false, 0},
      {"appears, replaced", true, {}, true, IDOK, "", true, 0},
      {"appears, kept", true, {}, true, IDCANCEL, "", false, 1},
      {"appears in a batch", false, {}, true, IDCANCEL, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileDelete(out);
    for (const std::string& part : PartFiles()) FileDelete(Path(part));
    form.StatusBox.Clear();
    form.KeepUnfinished = c.keepUnfinished;
    app.Answers = {c.answer};
    form.ConvertBtn.Click();
    form.Timer1.Tick();
    EXPECT_FALSE(FileExists(out)) << "nothing stands under the name while it converts";
    EXPECT_EQ(PartFiles().size(), 1u);
    if (c.appears) WriteAll(out, {'x'});
    if (c.stop) c.stop();
    Run();
    EXPECT_TRUE(Idle());
    const bool named = FileExists(out) && ReadAll(out) != Bytes{'x'};
    EXPECT_EQ(named, c.named);
    EXPECT_EQ(PartFiles().size(), c.parts);
    const auto items = Items();
    if (c.last.empty() && !c.appears) {
      EXPECT_TRUE(Done());
    } else if (!c.last.empty()) {
      EXPECT_EQ(items.back(), c.last);
    }
    if (c.appears && !c.named) {
      EXPECT_FALSE(Done());
      EXPECT_EQ(ReadAll(out), Bytes{'x'}) << "the file that appeared stays as it was";
      EXPECT_EQ(engine.Outcome().End, ConversionEnd::Stopped);
      if (c.parts) {
        EXPECT_EQ(items.back(), "Kept this conversion's output in " + Path(PartFiles()[0]) + ": " +
                                    out + " exists and was not replaced");
      }
    }
  }
  form.KeepUnfinished = true;
}

// Every way a conversion ends has its own outcome, with the file and the reason in one line,
// whatever the status lines say.
TEST_F(Conversion, EveryEndIsTyped) {
  WriteRecording(TimedChunks(12, [](int i) { return 100 + i; }));
  WriteAll(Path("text.ty"), Bytes(ChunkSize, 'x'));
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::function<void()> during;  // after Convert, while the conversion runs
    ConversionEnd end;
    ConvertRefusal refusal;
    std::string reason, file;
  };
  const std::string rec = Path("rec.ty"), out = Path("out.mpg");
  const Case cases[] = {
      {"missing recording",
       [&] { form.StreamFileEdit.SetText(Path("none.ty")); },
       {},
       ConversionEnd::Refused,
       ConvertRefusal::File,
       "Failed to open input file: " + Path("none.ty") + " (No such file or directory)",
       Path("none.ty")},
      {"bad skip amount",
       [&] { Skip(form.ChunkCheck, "x"); },
       {},
       ConversionEnd::Refused,
       ConvertRefusal::BadValue,
       "Invalid skip amount: x (Skip first takes a whole number of chunks, 0 or more)",
       ""},
      {"no recording",
       [&] { form.StreamFileEdit.SetText(Path("text.ty")); },
       {},
       ConversionEnd::Refused,
       ConvertRefusal::NotARecording,
       "Not a TiVo recording: " + Path("text.ty") +
           ". Its first chunks hold no video and audio records of a recording of a known layout.",
       Path("text.ty")},
      {"kept",
       [&] { app.Answers = {IDCANCEL}; },
       {},
       ConversionEnd::Refused,
       ConvertRefusal::Declined,
       out + " already exists; not overwritten",
       out},
      {"done", {}, {}, ConversionEnd::Done, ConvertRefusal::None, "", ""},
      {"aborted",
       {},
       [&] { form.AbortBtn.Click(); },
       ConversionEnd::Aborted,
       ConvertRefusal::None,
       "aborted; kept what was converted in " + out,
       ""},
      {"disk full",
       [&] { form.VideoFileEdit.SetText("/dev/full"); },
       {},
       ConversionEnd::Stopped,
       ConvertRefusal::None,
       "Error writing video file: /dev/full (No space left on device)",
       "/dev/full"},
      {"nothing",
       [&] { Skip(form.ChunkCheck, "11"); },
       {},
       ConversionEnd::NothingConverted,
       ConvertRefusal::None,
       "Nothing converted: the recording holds no start of video from the start position on; no "
       "output was kept",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form.StreamFileEdit.SetText(rec);
    Outputs(false);
    WriteAll(out, {1});
    Skip(form.ChunkCheck, "0");
    app.Answers.clear();
    if (c.setUp) c.setUp();
    form.ConvertBtn.Click();
    if (c.during) {
      form.Timer1.Tick();
      c.during();
    }
    Run();
    const ConversionOutcome& o = engine.Outcome();
    EXPECT_EQ(o.End, c.end);
    EXPECT_EQ(o.Refusal, c.refusal);
    EXPECT_EQ(o.Reason, c.reason);
    EXPECT_EQ(o.File, c.file);
    EXPECT_EQ(o.Succeeded(), c.end == ConversionEnd::Done);
  }
}

TEST(Captions, BesideTheVideoOutput) {
  struct Case {
    std::string input, video, audio, captions;
  } cases[] = {
      {"/r/in.ty", "/o/out.mpg", "", "/o/out.srt"},
      {"/r/in.ty", "/o/v.m2v", "/o/a.mp2", "/o/v.srt"},
      {"/r/in.ty", "/o.d/out", "", "/o.d/out.srt"},
      {"/r/in.ty", "/o/out.srt", "", "/o/out.srt.srt"},  // never the output itself
      {"/o/out.srt", "/o/out.mpg", "", "/o/out.mpg.srt"},
      {"/r/in.ty", "/dev/null", "", ""},  // a device has nothing beside it
  };
  for (const auto& c : cases)
    EXPECT_EQ(CaptionsPathFor(c.input, c.video, c.audio), c.captions) << c.video;
}

// Captions of a recording without any are no file: one that stood there belonged to the
// output the conversion was allowed to replace, and goes with it.
TEST_F(Conversion, NoCaptionsLeaveNoFile) {
  WriteRecording(TimedChunks(4, [](int i) { return 100 + i; }));
  Outputs(false);
  WriteAll(Path("out.srt"), {'x'});
  app.Answers = {IDOK};
  form.ConvertBtn.Click();
  Run();
  EXPECT_TRUE(Done());
  EXPECT_EQ(app.Boxes.size(), 1u) << "the existing captions file is asked about";
  EXPECT_FALSE(FileExists(Path("out.srt")));
  for (const auto& line : Items()) EXPECT_EQ(line.rfind("Captions:", 0), std::string::npos);
}

namespace {
// A recording of chunks that each open with a sequence header, so that any chunk can start the
// video: chunk i holds the picture and the audio of first + i / 2 seconds.
std::vector<ChunkBuilder> SequenceChunks(int count, double first = 100) {
  std::vector<ChunkBuilder> chunks(count);
  for (int i = 0; i < count; ++i) {
    const auto pts = static_cast<uint32_t>((first + i * 0.5) * 90000);
    chunks[i].VideoPes(pts).Sequence(100).Video(1000).AudioPes(pts, 100).Audio(100);
  }
  return chunks;
}
}  // namespace

// Stop at, in each unit, alone and after a start: the conversion ends there as it ends at the
// recording's end ("Done.", the bar full, the duration of what was written), and a stop past
// the end converts to the end.
TEST_F(Conversion, StopAtEndsTheConversionThereAsAtTheEnd) {
  WriteRecording(SequenceChunks(16));
  struct Case {
    TRadioButton* start;
    const char* skip;
    StartUnit unit;
    const char* stop;
    size_t chunks;     // converted
    const char* line;  // what the stop says before "Converting file"
  } cases[] = {
      {&form.ChunkCheck, "0", StartUnit::Chunks, "10", 10, "Stopping at chunk 10"},
      {&form.ChunkCheck, "4", StartUnit::Chunks, "10", 6, "Stopping at chunk 10"},
      {&form.ChunkCheck, "0", StartUnit::Chunks, "500", 16, "Stopping at chunk 500"},
      {&form.ChunkCheck, "0", StartUnit::Percent, "50", 8, "Stopping at chunk 8"},
      // The picture of 3 seconds after the first audio time is the first left out.
      {&form.ChunkCheck, "0", StartUnit::Time, "0:03", 6, "Stopping at 0:03 of programme time"},
      // Counted from the recording's start whatever the start's unit: 2 seconds are chunk 4.
      {&form.TimeCheck, "0:02", StartUnit::Time, "0:05", 6, "Stopping at 0:05 of programme time"},
      {&form.ChunkCheck, "4", StartUnit::Time, "0:05", 6, "Stopping at 0:05 of programme time"},
      {&form.ChunkCheck, "0", StartUnit::Time, "9:00", 16, "Stopping at 9:00 of programme time"},
      {&form.ChunkCheck, "0", StartUnit::Time, "", 16, nullptr},
      {&form.ChunkCheck, "0", StartUnit::None, "3", 16, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.skip) + " to " + c.stop);
    Outputs(false);
    app.Answers.assign(2, IDOK);
    Skip(*c.start, c.skip);
    form.StopUnit = c.unit;
    form.StopAmount = c.stop;
    form.ConvertBtn.Click();
    const auto started = Items();
    EXPECT_EQ(std::count(started.begin(), started.end(), "Converting file"), 1);
    if (c.line) {
      EXPECT_EQ(*(std::find(started.begin(), started.end(), "Converting file") - 1), c.line);
    }
    if (c.unit == StartUnit::Chunks && c.chunks < 16) {
      EXPECT_EQ(engine.RecordingBytes(), 10 * uint64_t{ChunkSize}) << "the bar is full at the stop";
    }
    Run();
    ASSERT_TRUE(Done());
    EXPECT_EQ(form.ProgressLabel.Caption(), "100%");
    std::string error;
    const auto elements = ParseProgramStream(ReadAll(Path("out.mpg")), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(StreamPayload(elements, 0xE0).size(), c.chunks * 1100);
    EXPECT_EQ(StreamPayload(elements, 0xC0).size(), c.chunks * 100);
    const std::string last = Items().back();
    EXPECT_EQ(last.substr(last.rfind(", ") + 2), DurationText(c.chunks * 45000) + " of pictures");
  }
}

// The chunk a stop names is the look-ahead that tells whether the last picture is whole: one
// that goes on in it is left out, as one the recording's end cuts, with no line that the
// recording ends there.
TEST_F(Conversion, APictureThatGoesOnPastTheStopIsLeftOut) {
  auto chunks = TimedChunks(6, [](int i) { return 100 + i * 0.5; });
  chunks[3] = ChunkBuilder()
                  .Video(500)
                  .VideoPes(101.5 * 90000)
                  .Video(1000)
                  .AudioPes(101.5 * 90000, 100)
                  .Audio(100);
  WriteRecording(chunks);
  Outputs(false);
  for (const char* stop : {"2", "3"}) {
    SCOPED_TRACE(stop);
    app.Answers.assign(2, IDOK);
    form.StopUnit = StartUnit::Chunks;
    form.StopAmount = stop;
    form.ConvertBtn.Click();
    Run();
    ASSERT_TRUE(Done());
    const auto lines = Items();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("ends inside") != l.npos; }),
              0);
    std::string error;
    const auto elements = ParseProgramStream(ReadAll(Path("out.mpg")), &error);
    EXPECT_EQ(error, "");
    // Stopped at chunk 3, the picture of chunk 2 is left out, and the audio read with it, as a
    // stop in time ends before its picture; at chunk 2 it is whole.
    EXPECT_EQ(StreamPayload(elements, 0xE0).size(), 100 + 2 * 1000);
    EXPECT_EQ(StreamPayload(elements, 0xC0).size(), 200u);
  }
}

namespace {
// The bytes of a picture record: its picture header of `type` (1 I, 2 P, 3 B) and temporal
// reference, a GOP header before an I picture's where `group`, then filler.
Bytes PictureRecord(int type, int reference, bool group = false) {
  Bytes b;
  if (group) b = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};
  const Bytes header = {
      0x00, 0x00, 0x01, 0x00, uint8_t(reference >> 2), uint8_t((reference & 3) << 6 | type << 3),
      0xFF, 0xF8};
  const Bytes rest = Filler(900);
  return Concat({b, header, rest});
}

// Chunks of one picture each, as `pictures` gives them in the recording's order: "I2" is an I
// picture shown third. An I picture opens with a sequence and a GOP header; "i" gives them a
// chunk of their own before the picture's. Each chunk's audio follows its picture's header.
std::vector<ChunkBuilder> PictureChunks(const std::vector<std::string>& pictures) {
  std::vector<ChunkBuilder> chunks;
  const auto base = static_cast<uint32_t>(100 * 90000);
  for (const std::string& p : pictures) {
    const int type = p[0] == 'B' ? 3 : p[0] == 'P' ? 2 : 1;
    const int shown = std::stoi(p.substr(1));
    const uint32_t audio = base + static_cast<uint32_t>(chunks.size()) * 3003;
    ChunkBuilder& c = chunks.emplace_back();
    c.VideoPes(base + static_cast<uint32_t>(shown) * 3003);
    if (type == 1) c.Sequence(12);
    if (p[0] == 'i') {
      c.Add(0xE0, 2, Bytes{0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00});
      c.AudioPes(audio, 100).Audio(100);
      chunks.emplace_back().Add(0xE0, 2, PictureRecord(type, shown));
      continue;
    }
    c.Add(0xE0, 2, PictureRecord(type, shown, type == 1)).AudioPes(audio, 100).Audio(100);
  }
  return chunks;
}

// The pictures of a video stream in its order, as PictureChunks names them.
std::string PicturesIn(const Bytes& video) {
  std::string names;
  for (size_t at = 0; at + 6 <= video.size(); ++at) {
    if (video[at] != 0 || video[at + 1] != 0 || video[at + 2] != 1 || video[at + 3] != 0) continue;
    const int type = video[at + 5] >> 3 & 7;
    names += std::string(names.empty() ? "" : " ") + "?IPB"[type] +
             std::to_string(video[at + 4] << 2 | video[at + 5] >> 6);
  }
  return names;
}
}  // namespace

// A stop in chunks that cuts off B pictures, which show before the I or P picture coded ahead
// of them, ends before that picture too, as a stop in time ends before a picture: the pictures
// shown go on without a gap, and the audio read after the last one kept is left out with them.
// The first picture always stays; without B pictures nothing more is left out.
TEST_F(Conversion, AStopThatCutsOffBPicturesEndsBeforeTheirPicture) {
  const std::vector<std::string> open = {"I2",  "B0",  "B1",  "P5",  "B3",  "B4",  "P8",
                                         "B6",  "B7",  "i11", "B9",  "B10", "P14", "B12",
                                         "B13", "P17", "B15", "B16", "P20"};
  const std::vector<std::string> noB = {"I0", "P1", "P2", "P3",  "I4",  "P5",  "P6",
                                        "P7", "P8", "P9", "P10", "P11", "P12", "P13"};
  const std::string nine = "I2 B0 B1 P5 B3 B4 P8 B6 B7";
  struct Case {
    const std::vector<std::string>* recording;
    const char* stop;
    std::string pictures;  // in the recording's order
    size_t audio;          // chunks whose audio is converted
  } cases[] = {
      {&open, "1", "I2", 1},
      {&open, "2", "I2 B0", 2},
      {&open, "3", "I2 B0 B1", 3},
      // P5 whole, its B pictures not or only one.
      {&open, "4", "I2 B0 B1", 3},
      {&open, "5", "I2 B0 B1", 3},
      {&open, "6", "I2 B0 B1 P5 B3 B4", 6},
      {&open, "7", "I2 B0 B1 P5 B3 B4", 6},
      // The next I picture's header opens the stop chunk.
      {&open, "9", nine, 9},
      // Right after its GOP header; then whole, with none or one of its leading B pictures.
      {&open, "10", nine, 9},
      {&open, "11", nine, 9},
      {&open, "12", nine, 9},
      {&open, "13", nine + " I11 B9 B10", 12},
      {&open, "", nine + " I11 B9 B10 P14 B12 B13 P17 B15 B16 P20", 19},
      {&noB, "1", "I0", 1},
      {&noB, "4", "I0 P1 P2 P3", 4},
      {&noB, "5", "I0 P1 P2 P3 I4", 5},
      {&noB, "12", "I0 P1 P2 P3 I4 P5 P6 P7 P8 P9 P10 P11", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stop ") + c.stop + " in a recording with" +
                 (c.recording == &noB ? "out" : "") + " B pictures");
    WriteRecording(PictureChunks(*c.recording));
    Outputs(false);
    app.Answers.assign(2, IDOK);
    form.StopUnit = *c.stop ? StartUnit::Chunks : StartUnit::None;
    form.StopAmount = c.stop;
    form.ConvertBtn.Click();
    Run();
    ASSERT_TRUE(Done());
    std::string error;
    const auto elements = ParseProgramStream(ReadAll(Path("out.mpg")), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(PicturesIn(StreamPayload(elements, 0xE0)), c.pictures);
    EXPECT_EQ(StreamPayload(elements, 0xC0).size(), c.audio * 100);
  }
}

TEST_F(Conversion, StopValuesAreCheckedBeforeAnyFileIsCreated) {
  WriteRecording(SequenceChunks(16, 100.9));
  Outputs(false);
  const std::string kChunks = " (Stop at takes a whole number of chunks, more than the start's)";
  const std::string kPercent = " (Stop at takes a whole percentage from 1 to 100)";
  const std::string kTime = " (Stop at takes minutes and seconds as M:SS, with seconds under 60)";
  struct Case {
    TRadioButton* start;
    const char* skip;
    StartUnit unit;
    const char* stop;
    std::string line;
  } cases[] = {
      {&form.ChunkCheck, "0", StartUnit::Chunks, "abc", "Invalid stop amount: abc" + kChunks},
      {&form.ChunkCheck, "0", StartUnit::Chunks, "-3", "Invalid stop amount: -3" + kChunks},
      {&form.ChunkCheck, "0", StartUnit::Chunks, "0",
       "Invalid stop amount: 0 (Stop at must lie after the start, chunk 0)"},
      {&form.ChunkCheck, "4", StartUnit::Chunks, "4",
       "Invalid stop amount: 4 (Stop at must lie after the start, chunk 4)"},
      {&form.ChunkCheck, "0", StartUnit::Percent, "0", "Invalid stop amount: 0" + kPercent},
      {&form.ChunkCheck, "0", StartUnit::Percent, "101", "Invalid stop amount: 101" + kPercent},
      {&form.ChunkCheck, "8", StartUnit::Percent, "10",
       "Invalid stop amount: 10 (Stop at must lie after the start, chunk 8; 10 percent is chunk "
       "1)"},
      {&form.ChunkCheck, "0", StartUnit::Time, "0:75", "Invalid stop amount: 0:75" + kTime},
      {&form.ChunkCheck, "0", StartUnit::Time, "3", "Invalid stop amount: 3" + kTime},
      {&form.ChunkCheck, "0", StartUnit::Time, "0:00",
       "Invalid stop amount: 0:00 (Stop at must lie after the start, at 0:00 of programme time)"},
      // The search counts whole seconds: 0:03 lies 2.5 s in, yet a stop there is no later.
      {&form.TimeCheck, "0:03", StartUnit::Time, "0:03",
       "Invalid stop amount: 0:03 (Stop at must lie after the start, at 0:03 of programme time)"},
      {&form.ChunkCheck, "8", StartUnit::Time, "0:02",
       "Invalid stop amount: 0:02 (Stop at must lie after the start, at 0:04 of programme time)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Skip(*c.start, c.skip);
    form.StopUnit = c.unit;
    form.StopAmount = c.stop;
    form.ConvertBtn.Click();
    EXPECT_EQ(Items().back(), c.line);
    EXPECT_EQ(engine.Outcome().Refusal, ConvertRefusal::BadValue);
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(FileExists(Path("out.mpg")));
  }
}
