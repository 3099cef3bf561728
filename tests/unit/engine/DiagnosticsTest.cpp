#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/ConversionSession.h"
#include "platform/Application.h"
#include "ui/Unit1.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quenby-diagnostics-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    form_.StatusBox.Add("earlier line");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
  HeadlessApplication app_;
  TForm1 form_;
};

// The hidden buttons run the checker on the recording field and append to the status list.
TEST_F(DiagnosticsTest, CheckMpegChecksTheStreamField) {
  form_.StreamFileEdit.SetText(
      Write("a.mpg", std::string("\0\0\1\xBA\x44\0\4\0\x0C\1\0\xE8\3\xF8\0\0\1\xBF", 18)));
  form_.Button2.OnClick(&form_.Button2);  // hidden, so only its event can run it
  EXPECT_EQ(form_.StatusBox.Items(),
            (Lines{"earlier line", "I don't understand BF", "at byte 00000012", "Done."}));
  EXPECT_EQ(form_.Engine.Session().ScratchChunk.Bytes[0], 0xBF)
      << "the search reads through the scratch chunk";
  ASSERT_TRUE(form_.Engine.LastCheck());
  EXPECT_EQ(form_.Engine.LastCheck()->Problem, "I don't understand BF at byte 00000012");
}

TEST_F(DiagnosticsTest, Button1CopiesTheRecordingIntoTheVideoField) {
  const std::string recording(3 * ChunkSize + 5, 'r');
  form_.StreamFileEdit.SetText(Write("a.ty", recording));
  form_.VideoFileEdit.SetText((dir_ / "excerpt.ty").string());
  form_.Button1.OnClick(&form_.Button1);
  EXPECT_EQ(form_.StatusBox.Items(), (Lines{"earlier line", "Done."}));
  ASSERT_TRUE(form_.Engine.LastExcerpt());
  EXPECT_TRUE(form_.Engine.LastExcerpt()->Complete);
  std::ifstream in(dir_ / "excerpt.ty", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == recording);
}

}  // namespace
