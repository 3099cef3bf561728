// A whole conversion as a user runs it: the input becomes the window's options and a
// recording of a few chunks, Convert is pressed and the timer ticks until the conversion
// ends. The conversion must end within one tick per chunk, close every file it opened, end
// its status list with "Done." unless a box or an error says why not, and in one-file mode
// write a well-formed program stream that ends with the end code. The window's picture of the
// recording is read too.
//
// Input layout (missing bytes read as 0):
//   options   bit 0 separate files, 1 "Don't skip", 2 auto-sync, 3 "Corrupt file",
//             bits 4-5 manual audio offset (0, 2, -1, not a number),
//             bits 6-7 skip unit (chunks, percent, minutes:seconds, chunks)
//   run       bit 0 MS-style progress, bits 1-2 output trouble (none, video file full,
//             audio file full, video file is the recording), bit 3 Cancel at the first
//             question, bit 4 a tick while a box is open, bits 5-7 what the user does
//             at tick K (nothing, pause and resume, abort, flip the output mode, flip
//             "Don't skip" and auto-sync, close the window)
//   amount    the skip amount; 250..255 give texts that are no plain amount
//   timing    ticks already counted towards a progress update (mod 9) and K (div 9)
//   chunks    up to 40 of:
//     given   number of records given
//     shape   bit 0: a 16-bit little-endian record count follows, in place of `given`;
//             bit 1: a 16-bit big-endian length in 2-byte units follows, and this
//             chunk is the recording's last, cut short at that length; bit 2: the count
//             is in the older form (byte 0 alone, bit 0x80 of byte 3 clear)
//     records `given` times: 4 record header bytes, a byte k, k payload bytes. The
//             payload of an audio or video record is those bytes padded with zeros.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProgramStreamReader.h"
#include "ReadBack.h"
#include "engine/ConversionSession.h"
#include "engine/Preview.h"
#include "engine/Pump.h"
#include "platform/Application.h"
#include "tystream/TyStream.h"
#include "ui/Unit1.h"

namespace {
constexpr size_t kMaxChunks = 40;
// QUENBY_PUMP_FUZZ_VERBOSE=1 prints each conversion's status lines, boxes and errors.
const bool kVerbose = std::getenv("QUENBY_PUMP_FUZZ_VERBOSE") != nullptr;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "pump fuzz: %s\n", what);
  std::abort();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return size_ == 0; }
  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint32_t U16Le() { return Byte() | uint32_t{Byte()} << 8; }
  uint32_t U16Be() { return uint32_t{Byte()} << 8 | Byte(); }
  // Up to `count` bytes; fewer when the input ends.
  std::pair<const uint8_t*, size_t> Take(size_t count) {
    count = std::min(count, size_);
    const uint8_t* at = data_;
    data_ += count;
    size_ -= count;
    return {at, count};
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Writes the chunks of the input to `fd`. Only the bytes given are written; the zeros
// between them are holes of the file, so a recording of many chunks stays cheap.
size_t WriteRecording(Input& in, int fd) {
  static uint8_t chunk[ChunkSize];
  size_t chunks = 0;
  uint64_t fileSize = 0;
  for (; chunks < kMaxChunks && !in.Empty(); ++chunks) {
    const uint64_t base = uint64_t{ChunkSize} * chunks;
    const uint32_t given = in.Byte();
    const uint8_t shape = in.Byte();
    const uint32_t count = shape & 1 ? in.U16Le() : given;
    const bool last = shape & 2;
    const uint32_t length = last ? in.U16Be() * 2 : ChunkSize;
    std::memset(chunk, 0, ChunkSize);
    chunk[0] = count & 0xFF;
    chunk[1] = count >> 8;
    chunk[3] = shape & 4 ? 0x00 : 0x80;
    uint64_t used = TyChunkHeaderSize;
    uint64_t position = TyChunkHeaderSize + uint64_t{TyRecordHeaderSize} * count;
    for (uint32_t i = 0; i < given; ++i) {
      uint8_t h[4];
      for (uint8_t& b : h) b = in.Byte();
      const auto [bytes, k] = in.Take(in.Byte());
      const uint64_t entry = TyChunkHeaderSize + uint64_t{TyRecordHeaderSize} * i;
      if (entry + sizeof h <= ChunkSize) {
        std::memcpy(chunk + entry, h, sizeof h);
        used = std::max(used, entry + sizeof h);
      }
      if (h[3] != TyVideoType && h[3] != TyAudioType) continue;
      const uint32_t size = TyRecordHeader::Decode(h).Size;
      if (position < ChunkSize && k > 0) {
        const uint64_t n = std::min<uint64_t>({k, size, ChunkSize - position});
        std::memcpy(chunk + position, bytes, n);
        used = std::max(used, position + n);
      }
      position += size;
    }
    const uint64_t kept = std::min<uint64_t>(used, length);
    Require(::pwrite(fd, chunk, kept, static_cast<off_t>(base)) == ssize_t(kept),
            "cannot write the recording");
    fileSize = base + length;
    if (last) {
      ++chunks;
      break;
    }
  }
  Require(::ftruncate(fd, static_cast<off_t>(fileSize)) == 0, "cannot size the recording");
  return chunks;
}

std::string SkipText(uint8_t unit, uint8_t amount) {
  static const char* const kOdd[] = {"", "abc", "1:5", "-1", "-1:00", "2147483647"};
  if (amount >= 250) return kOdd[amount - 250];
  if (unit == 2)
    return std::to_string(amount / 60) + ":" + std::to_string(amount % 60 / 10) +
           std::to_string(amount % 10);
  return std::to_string(amount);
}

int MemFile(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  Require(fd >= 0, "memfd_create failed");
  return fd;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int OpenFileCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  Require(dir != nullptr, "cannot list open files");
  int count = 0;
  while (::readdir(dir)) ++count;
  ::closedir(dir);
  return count;
}

void SetCheck(TCheckBox& box, bool value) {
  if (box.Checked() != value) box.Click();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t options = in.Byte(), run = in.Byte(), amount = in.Byte(), timing = in.Byte();
  const int input = MemFile("recording"), video = MemFile("video"), audio = MemFile("audio");
  const size_t chunks = WriteRecording(in, input);

  HeadlessApplication app;
  TForm1 form;
  const bool separate = options & 1;
  const uint8_t unit = options >> 6;
  if (separate) form.SeperateFilesBtn.Click();
  SetCheck(form.DontSkipCheck, options & 2);
  SetCheck(form.AudioSyncCheck, options & 4);
  SetCheck(form.CorruptCheck, options & 8);
  SetCheck(form.MSProgCheck, run & 1);
  static const char* const kOffsets[] = {"0", "2", "-1", "x"};
  form.AudioOffsetEdit.SetText(kOffsets[(options >> 4) & 3]);
  (unit == 1 ? form.PercentCheck : unit == 2 ? form.TimeCheck : form.ChunkCheck).Click();
  form.SkipEdit.SetText(SkipText(unit, amount));

  const uint8_t trouble = (run >> 1) & 3;
  const bool videoFull = trouble == 1, audioFull = trouble == 2;
  form.StreamFileEdit.SetText(FdPath(input));
  form.VideoFileEdit.SetText(trouble == 3 ? FdPath(input)
                             : videoFull  ? "/dev/full"
                                          : FdPath(video));
  form.AudioFileEdit.SetText(audioFull ? "/dev/full" : FdPath(audio));
  const uint32_t actionTick = timing / ProgressPeriod;
  const uint8_t action = run >> 5;

  if (run & 16) app.WhileBoxOpen = [&](const HeadlessApplication::Box&) { form.Timer1.Tick(); };
  if (run & 8) app.Answers = {IDCANCEL};
  const size_t boxesBefore = app.Boxes.size();
  const int filesBefore = OpenFileCount();

  form.ConvertBtn.Click();
  const bool started = form.Timer1.Enabled();
  Require(started || !form.StatusBox.Items().empty() || app.Boxes.size() > boxesBefore ||
              !app.Errors.empty(),
          "Convert neither started nor said why");

  // Convert reads two chunks and every tick at least one, so the tick that finds the
  // recording exhausted comes no later than this.
  const uint64_t tickLimit = chunks + 2;
  bool aborted = false;
  for (uint64_t n = 0; form.Timer1.Enabled() && n <= tickLimit; ++n) {
    if (n == actionTick) {
      switch (action) {
        case 1:
          form.PauseBtn.Click();
          Require(!form.Timer1.Enabled() && form.PauseBtn.Caption() == "Resume", "Pause");
          form.PauseBtn.Click();
          Require(form.Timer1.Enabled() && form.PauseBtn.Caption() == "Pause", "Resume");
          break;
        case 2:
          form.AbortBtn.Click();
          aborted = true;
          break;
        case 3:
          (form.SingleFileBtn.Checked() ? form.SeperateFilesBtn : form.SingleFileBtn).Click();
          break;
        case 4:
          form.DontSkipCheck.Click();
          form.AudioSyncCheck.Click();
          break;
        case 5:
          form.Close();
          aborted = true;
          break;
      }
      if (!form.Timer1.Enabled()) break;
    }
    form.Timer1.Tick();
  }
  if (kVerbose) {
    std::fprintf(stderr, "%zu chunks, started %d, aborted %d\n", chunks, started, aborted);
    for (const auto& line : form.StatusBox.Items()) std::fprintf(stderr, "  | %s\n", line.c_str());
    for (const auto& box : app.Boxes)
      std::fprintf(stderr, "  box %s: %s\n", box.Caption.c_str(), box.Text.c_str());
    for (const auto& error : app.Errors) std::fprintf(stderr, "  error: %s\n", error.c_str());
  }

  Require(!form.Timer1.Enabled(), "the conversion does not end");
  Require(form.ConvertBtn.Enabled() && !form.AbortBtn.Enabled() && !form.PauseBtn.Enabled(),
          "the buttons are not back to idle");
  Require(OpenFileCount() == filesBefore, "a file of the conversion stays open");

  bool fileError = false, videoWriteFailed = false;
  for (size_t i = boxesBefore; i < app.Boxes.size(); ++i) {
    fileError |= app.Boxes[i].Caption == "File error";
    videoWriteFailed |= app.Boxes[i].Text.rfind("Error writing video file", 0) == 0;
  }
  const auto& lines = form.StatusBox.Items();
  const auto done = std::count(lines.begin(), lines.end(), std::string("Done."));
  if (started) {
    // "Done." and the summary after it come only from a conversion that reached the end
    // of its recording without a box or an error.
    const bool finished = form.Engine.Outcome().Succeeded();
    Require(!finished || (!aborted && !fileError && app.Errors.empty()),
            "a failed conversion is finished");
    Require(done == (finished ? 1 : 0) && (!finished || lines[lines.size() - 2] == "Done."),
            "the status list does not end as the conversion did");
  }

  // "Corrupt file" gives the first video packet a length that is not its own on purpose:
  // such a stream is only checked for its opening headers and its end.
  if (started && !separate && !videoFull) {
    const std::vector<uint8_t> out = ReadBack(video);
    static const uint8_t kEndCode[] = {0x00, 0x00, 0x01, 0xB9};
    // Every end but a failed write of this file closes the stream with the end code.
    const bool ended = !videoWriteFailed;
    const bool endsWithCode = out.size() >= 4 && std::equal(kEndCode, kEndCode + 4, out.end() - 4);
    Require(out.size() >= 32 && out[3] == 0xBA && out[17] == 0xBB,
            "the program stream does not open with a pack and a system header");
    Require(endsWithCode == ended, "the program stream does not end as the conversion did");
    if (!form.CorruptCheck.Checked()) {
      std::string error;
      const std::vector<PsElement> elements = ParseProgramStream(out, &error);
      if (!error.empty() && kVerbose)
        std::fprintf(stderr, "  %zu bytes: %s\n", out.size(), error.c_str());
      Require(error.empty(), "the program stream does not read back");
      const auto endCodes = std::count_if(elements.begin(), elements.end(),
                                          [](const PsElement& e) { return e.Code == 0xB9; });
      Require(endCodes == (ended ? 1 : 0), "an end code inside the program stream");
    }
  }

  // The window's picture of the same recording, at the point the skip amount gives: bounded,
  // of the height asked for, and no file left open.
  const int beforePicture = OpenFileCount();
  if (const auto picture = PictureAt(FdPath(input), amount / 255.0, 54))
    Require(picture->Height == 54 && picture->Width > 0 &&
                picture->Rgb.size() == size_t(picture->Width) * size_t(picture->Height),
            "a picture of the wrong size");
  Require(OpenFileCount() == beforePicture, "the picture's read leaves a file open");

  ::close(input);
  ::close(video);
  ::close(audio);
  return 0;
}
