// Pictures of a recording before it converts: decoded at several points of real recordings,
// timed across a cut, and none (without a crash) from files that hold no pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/Info.h"
#include "engine/Preview.h"

namespace fs = std::filesystem;

namespace {
fs::path Folder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("quenby-preview-" + std::to_string(getpid()));
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

std::vector<char> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Write(const std::string& name, const std::vector<char>& bytes) {
  const std::string path = (Folder() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The mean brightness of a picture's pixels, and how much the pixels of two pictures differ.
double Difference(const PreviewPicture& a, const PreviewPicture& b) {
  double sum = 0;
  for (size_t i = 0; i < a.Rgb.size() && i < b.Rgb.size(); ++i)
    sum += std::abs(static_cast<int>(a.Rgb[i] & 0xFF) - static_cast<int>(b.Rgb[i] & 0xFF));
  return sum / static_cast<double>(a.Rgb.size());
}

class Preview : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { fs::remove_all(Folder()); }
};
}  // namespace

TEST_F(Preview, GivesAPictureOfTheDisplaySizeAtEveryPoint) {
  // 720x480 pictures of 3:2 (square pixels): 135x90 at 90 rows, the width made even.
  std::optional<PreviewPicture> first;
  for (double fraction : {0.0, 0.1, 0.5, 0.9, 1.0}) {
    SCOPED_TRACE(fraction);
    const auto picture = PictureAt(QUENBY_SAMPLE, fraction, 90);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Width, 136);
    EXPECT_EQ(picture->Height, 90);
    ASSERT_EQ(picture->Rgb.size(), size_t{136 * 90});
    EXPECT_FALSE(picture->Uniform);
    for (uint32_t pixel : picture->Rgb) ASSERT_EQ(pixel >> 24, 0xFFu);
    EXPECT_TRUE(picture->Pts);
    if (!first) first = picture;
  }
  // The test pattern moves: a picture from further in is another one.
  EXPECT_GT(Difference(*first, *PictureAt(QUENBY_SAMPLE, 0.8, 90)), 1.0);
  const auto whole = PictureAt(QUENBY_SAMPLE, 0.5, 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Width, 720);
  EXPECT_EQ(whole->Height, 480);
  // A drive's recording comes through its opener; the path only names it.
  const auto opened = PictureAt(
      "drive:3", 0.5, 180, [](std::string* why) { return OpenChunkSource(QUENBY_SAMPLE, why); });
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Width, 270);
}

TEST_F(Preview, TimesThePictureFromTheRecordingsStartAcrossACut) {
  const std::string path = (Folder() / "cut.ty").string();
  const std::string command =
      std::string(QUENBY_TYBUILD) + " --duration 12 --cut 6:600 '" + path + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const RecordingInfo info = InspectRecording(path);
  ASSERT_TRUE(info.Problem.empty()) << info.Problem;
  ASSERT_EQ(info.Cuts.size(), 1u);
  int64_t before = -1;
  for (double fraction : {0.05, 0.3, 0.7, 0.95}) {
    SCOPED_TRACE(fraction);
    const auto picture = PictureAt(path, fraction, 90);
    ASSERT_TRUE(picture);
    const auto ticks = PreviewTime(info, *picture);
    ASSERT_TRUE(ticks);
    // Within a second and a half of where the chunks lie.
    EXPECT_NEAR(static_cast<double>(*ticks) / PtsClock, fraction * 12, 1.5);
    EXPECT_GT(*ticks, before);
    before = *ticks;
  }
  // Facts without times time nothing.
  EXPECT_FALSE(PreviewTime(RecordingInfo{}, *PictureAt(path, 0.5, 90)));
}

TEST_F(Preview, FilesWithoutPicturesGiveNone) {
  const std::vector<char> sample = Read(QUENBY_SAMPLE);
  ASSERT_GT(sample.size(), size_t{4} << 20);
  std::mt19937 random(7);
  std::vector<char> noise(sample.size());
  for (char& c : noise) c = static_cast<char>(random());
  // The sample with its chunks' payloads overwritten from the fifth chunk on: headers and
  // record tables that promise pictures that are not there.
  std::vector<char> garbled = sample;
  for (size_t at = 4 * 0x20000; at < garbled.size(); ++at)
    if (at % 0x20000 > 0x1000) garbled[at] = static_cast<char>(random());
  const struct {
    const char* name;
    std::vector<char> bytes;
  } files[] = {
      {"empty.ty", {}},
      {"noise.ty", noise},
      {"head.ty", std::vector<char>(sample.begin(), sample.begin() + 1000)},
      {"garbled.ty", garbled},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = Write(file.name, file.bytes);
    for (double fraction : {0.0, 0.5, 1.0}) {
      // The garbled sample starts whole.
      const bool whole = std::string(file.name) == "garbled.ty" && fraction == 0.0;
      EXPECT_EQ(PictureAt(path, fraction, 90).has_value(), whole) << fraction;
    }
  }
  EXPECT_FALSE(PictureAt((Folder() / "missing.ty").string(), 0.5, 90));
  // Fractions outside 0..1 are its ends; a chunk past the end has no picture.
  EXPECT_TRUE(PictureAt(QUENBY_SAMPLE, -3, 90));
  EXPECT_TRUE(PictureAt(QUENBY_SAMPLE, std::nan(""), 90));
  EXPECT_TRUE(PictureAt(QUENBY_SAMPLE, 7, 90));
  const auto source = OpenChunkSource(QUENBY_SAMPLE);
  ASSERT_TRUE(source);
  const auto layout = DetectLayout(*source);
  ASSERT_TRUE(layout);
  EXPECT_FALSE(PictureAtChunk(*source, *layout, source->Chunks(), 90));
  EXPECT_TRUE(PictureAtChunk(*source, *layout, 3, 90));
}
