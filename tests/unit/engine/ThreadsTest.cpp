// Windows on threads of their own convert at once: each has its engine and its application
// object, so their outputs are those of one conversion at a time, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "EngineTestSupport.h"

namespace {
namespace fs = std::filesystem;

// A recording of `count` chunks, each with a picture and audio; `seed` makes it its own.
Bytes Recording(int count, uint8_t seed) {
  Bytes all;
  for (int i = 0; i < count; ++i) {
    const uint32_t pts = 900000 + static_cast<uint32_t>(i) * 3003;
    ChunkBuilder chunk;
    if (i % 15 == 0) chunk.Sequence(200);
    chunk.VideoPes(pts).Add(0xE0, 2, Filler(40000 + 97 * i, seed)).AudioPes(pts, 576);
    chunk.Add(0xC0, 2, Filler(576, seed + 1));
    const Bytes raw = chunk.Raw();
    all.insert(all.end(), raw.begin(), raw.end());
  }
  return all;
}

struct Job {
  Job(std::string recording, std::string video, std::string audio)
      : Recording(std::move(recording)), Video(std::move(video)), Audio(std::move(audio)) {}
  std::string Recording, Video, Audio;  // Audio empty: one file
  Bytes VideoBytes, AudioBytes;
  ConversionEnd End = ConversionEnd::None;
};

void Convert(Job& job) {
  HeadlessApplication app;
  TForm1 form;
  form.StreamFileEdit.SetText(job.Recording);
  if (!job.Audio.empty()) form.SeperateFilesBtn.Click();
  form.VideoFileEdit.SetText(job.Video);
  form.AudioFileEdit.SetText(job.Audio);
  form.ConvertBtn.Click();
  HeadlessApplication::RunTimer(form.Timer1);
  job.End = form.Engine.Outcome().End;
  job.VideoBytes = ReadAll(job.Video);
  if (!job.Audio.empty()) job.AudioBytes = ReadAll(job.Audio);
}

TEST(Threads, TwoConversionsAtOnceMatchOneAtATime) {
  const fs::path dir = fs::temp_directory_path() / ("quenby-threads-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto at = [&](const char* name) { return (dir / name).string(); };
  WriteAll(at("a.ty"), Recording(60, 0x30));
  WriteAll(at("b.ty"), Recording(45, 0x50));

  Job alone[] = {{at("a.ty"), at("a1.mpg"), ""}, {at("b.ty"), at("b1.m2v"), at("b1.mp2")}};
  for (Job& job : alone) Convert(job);
  Job together[] = {{at("a.ty"), at("a2.mpg"), ""}, {at("b.ty"), at("b2.m2v"), at("b2.mp2")}};
  std::thread first([&] { Convert(together[0]); });
  std::thread second([&] { Convert(together[1]); });
  first.join();
  second.join();

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(alone[i].End, ConversionEnd::Done);
    EXPECT_EQ(together[i].End, ConversionEnd::Done);
    EXPECT_GT(alone[i].VideoBytes.size(), 1000000u);
    EXPECT_TRUE(alone[i].VideoBytes == together[i].VideoBytes);
    EXPECT_TRUE(alone[i].AudioBytes == together[i].AudioBytes);
  }
  fs::remove_all(dir);
}
}  // namespace
