// The picture beside the output: key pictures fed as a conversion feeds them, the JPEG judged by
// ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "elementary.hpp"
#include "mux/Thumbnail.h"

namespace fs = std::filesystem;

namespace {
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Four seconds black, then four of a test pattern: 4:3 pictures of 352x240, a key picture each
// half second.
const tybuild::VideoStream& BlackThenPattern() {
  static const tybuild::VideoStream video = [] {
    const fs::path file = fs::path(MUX_TEST_DIR) / ("thumb-" + std::to_string(getpid()) + ".m2v");
    Shell(
        "ffmpeg -nostdin -v error -y -f lavfi -i 'color=black:size=352x240:rate=30000/1001:"
        "duration=4,format=yuv420p[a];testsrc2=size=352x240:rate=30000/1001:duration=4[b];"
        "[a][b]concat' -c:v mpeg2video -g 15 -bf 2 -b:v 1500k -aspect 4:3 -f mpeg2video '" +
        file.string() + "'");
    auto parsed = tybuild::parse_video(tybuild::read_file(file.string()));
    fs::remove(file);
    return parsed;
  }();
  return video;
}

// The pictures of `video` fed in coding order, those shown before `until`.
void Feed(ThumbnailWriter& writer, const tybuild::VideoStream& video, int64_t until = INT64_MAX) {
  for (const tybuild::Picture& p : video.pictures) {
    if (p.display_index >= until) continue;
    const std::span<const uint8_t> piece(video.data.data() + p.begin, p.end - p.begin);
    PictureUnit unit;
    unit.Bytes = UnitBytes(&piece, 1);
    unit.Size = static_cast<uint32_t>(piece.size());
    unit.Decodable = true;
    unit.DisplayTime = p.display_index * 3003;
    unit.Key = p.type == tybuild::PictureType::I && p.sequence_header > 0;
    writer.Write(unit);
  }
}
}  // namespace

TEST(Thumbnail, PassesOverBlackPicturesToOneThatShowsSomethingAtItsDisplaySize) {
  const tybuild::VideoStream& video = BlackThenPattern();
  ASSERT_GT(video.pictures.size(), 200u);
  const fs::path jpeg = fs::path(MUX_TEST_DIR) / ("thumb-" + std::to_string(getpid()) + ".jpg");
  // A tenth of the way lies in the black: the first picture after it that shows something.
  ThumbnailWriter writer(jpeg.string(), nullptr, video.data.size());
  Feed(writer, video);
  ASSERT_TRUE(writer.Found());
  ASSERT_TRUE(writer.Close(MuxEnd::Complete));
  ASSERT_TRUE(writer.Files().front()->Commit(true));
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                  jpeg.string() + "'"),
            "mjpeg,320,240\n");
  const std::string gray =
      Shell("ffmpeg -nostdin -v error -i '" + jpeg.string() + "' -f rawvideo -pix_fmt gray -");
  ASSERT_EQ(gray.size(), 320u * 240u);
  double mean = 0, variance = 0;
  for (const char c : gray) mean += static_cast<unsigned char>(c);
  mean /= gray.size();
  for (const char c : gray) variance += std::pow(static_cast<unsigned char>(c) - mean, 2);
  EXPECT_GT(variance / gray.size(), 100.0);
  fs::remove(jpeg);
}

TEST(Thumbnail, BlackThroughoutWritesNoFile) {
  const tybuild::VideoStream& video = BlackThenPattern();
  const fs::path jpeg = fs::path(MUX_TEST_DIR) / ("black-" + std::to_string(getpid()) + ".jpg");
  ThumbnailWriter writer(jpeg.string(), nullptr, video.data.size());
  Feed(writer, video, 110);
  EXPECT_FALSE(writer.Found());
  EXPECT_TRUE(writer.Close(MuxEnd::Complete));
  EXPECT_FALSE(writer.Files().front()->Created());
  EXPECT_FALSE(fs::exists(jpeg));
  // Each black picture decodes, and is told for what it is; a broken one does not decode.
  const tybuild::Picture& first = video.pictures.front();
  const std::vector<uint8_t> key(video.data.begin() + first.begin, video.data.begin() + first.end);
  const auto made = MakeThumbnail(key);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->Uniform);
  EXPECT_EQ(made->Width, 320);
  // A broken picture does not decode.
  EXPECT_FALSE(MakeThumbnail(std::vector<uint8_t>(key.begin(), key.begin() + 12)));
}
