// Chunks built in code, a conversion fixture on the headless form, and a strict reader
// of the program streams the remuxer writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ProgramStreamReader.h"
#include "engine/ConversionEngine.h"
#include "engine/Pipeline.h"
#include "engine/Remuxer.h"
#include "engine/Timeline.h"
#include "mpeg/PsHeaders.h"
#include "mux/ElementaryStreams.h"
#include "mux/ProgramStream.h"
#include "platform/Application.h"
#include "platform/Text.h"
#include "ui/Unit1.h"

using Bytes = std::vector<uint8_t>;

// A recording on a disk that fails once `broken` is set: every read from then on fails.
class BreakableSource : public ChunkSource {
 public:
  BreakableSource(std::unique_ptr<ChunkSource> source, const bool& broken)
      : source_(std::move(source)), broken_(broken) {}
  uint64_t Bytes() const override { return source_->Bytes(); }
  uint32_t ReadChunk(uint64_t n, TyChunk& chunk, bool* failed) override {
    if (!broken_) return source_->ReadChunk(n, chunk, failed);
    if (failed) *failed = true;
    return chunk.Length = 0;
  }
  uint32_t ReadPart(uint64_t n, uint32_t offset, uint8_t* to, uint32_t count,
                    bool* failed) override {
    if (!broken_) return source_->ReadPart(n, offset, to, count, failed);
    if (failed) *failed = true;
    return 0;
  }

 private:
  std::unique_ptr<ChunkSource> source_;
  const bool& broken_;
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes PesCopy(uint8_t streamId, uint32_t pts, uint16_t length = 0) {
  Bytes copy = {
      0, 0, 1,    streamId, uint8_t(length >> 8), uint8_t(length), 0x84, 0x80, 0x07, 0, 0, 0,
      0, 0, 0xFF, 0xFF};
  WritePts(copy.data(), pts);
  return copy;
}

inline Bytes Filler(uint32_t size, uint8_t seed = 0x40) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i % 61);  // no 00 00 01
  return b;
}

// A sequence header of 352x240 pictures at 29.97 a second (its marker bit set), then filler.
inline Bytes SequenceStart(uint32_t size, uint32_t zeros = 0) {
  Bytes b(zeros, 0);
  for (uint8_t v : {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x24, 0xFF, 0xFF, 0xE0, 0x00})
    b.push_back(v);
  Bytes rest = Filler(size - zeros - 12);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

struct ChunkRecord {
  uint8_t Type, Subtype;
  uint32_t Size;
  Bytes Payload;
};

// Records of a chunk, laid out as a recording lays them out.
class ChunkBuilder {
 public:
  ChunkBuilder& Add(uint8_t type, uint8_t subtype, Bytes payload) {
    records_.push_back({type, subtype, static_cast<uint32_t>(payload.size()), std::move(payload)});
    return *this;
  }
  ChunkBuilder& VideoPes(uint32_t pts) { return Add(0xE0, 6, PesCopy(0xE0, pts)); }
  ChunkBuilder& AudioPes(uint32_t pts, uint16_t payload = 0) {
    return Add(0xC0, 3, PesCopy(0xC0, pts, payload ? payload + 10 : 0));
  }
  ChunkBuilder& Video(uint32_t size, uint8_t subtype = 2) {
    return Add(0xE0, subtype, Filler(size));
  }
  ChunkBuilder& Audio(uint32_t size) { return Add(0xC0, 2, Filler(size, 0x21)); }
  ChunkBuilder& Sequence(uint32_t size, uint32_t zeros = 0) {
    return Add(0xE0, 7, SequenceStart(size, zeros));
  }
  // A byte pair of field 1 (type 0x01, the captions) or field 2 (0x02, extended data).
  ChunkBuilder& Pair(uint8_t type, uint8_t b1, uint8_t b2) {
    records_.push_back({type, 0xE, 0x80000u | uint32_t{b1} << 8 | b2, {}});
    return *this;
  }
  ChunkBuilder& Caption() {
    records_.push_back({0x01, 0xE, 0x80002, {}});
    return *this;
  }
  void Build(TyChunk& chunk) const {
    std::memset(chunk.Bytes, 0, ChunkSize);
    chunk.Bytes[0] = records_.size() & 0xFF;
    chunk.Bytes[1] = records_.size() >> 8;
    chunk.Bytes[3] = 0x80;
    uint32_t pos = 4 + 16 * records_.size();
    for (size_t i = 0; i < records_.size(); ++i) {
      const auto& r = records_[i];
      uint8_t* h = chunk.Bytes + 4 + 16 * i;
      h[0] = (r.Size >> 12) & 0xFF;
      h[1] = (r.Size >> 4) & 0xFF;
      h[2] = ((r.Size & 0xF) << 4) | r.Subtype;
      h[3] = r.Type;
      if ((r.Type == 0xE0 || r.Type == 0xC0) && !r.Payload.empty()) {
        std::memcpy(chunk.Bytes + pos, r.Payload.data(), r.Payload.size());
        pos += r.Payload.size();
      }
    }
    if (pos > ChunkSize) ADD_FAILURE() << "chunk overflows: " << pos;
    chunk.Length = ChunkSize;
  }
  Bytes Raw() const {
    auto chunk = std::make_unique<TyChunk>();
    Build(*chunk);
    return Bytes(chunk->Bytes, chunk->Bytes + ChunkSize);
  }

 private:
  std::vector<ChunkRecord> records_;
};

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// What the record walk hands over, unit by unit, on its way to the output it wraps.
struct LoggedPicture {
  Bytes Header, Data;
  std::optional<uint32_t> Pts;
  bool First = false, EndInSight = false, CutShort = false;
  bool Continues = false, Continuation = false;
  uint32_t Skipped = 0;
  std::vector<CaptionPair> Captions;
};
struct LoggedAudio {
  bool Header = false;
  std::optional<uint32_t> Pts;
  Bytes Data;
};
class UnitLog final : public Output {
 public:
  explicit UnitLog(std::unique_ptr<Output> output) : output_(std::move(output)) {}
  std::vector<OutputFile*> Files() override { return output_->Files(); }
  bool Open(const OutputStreams& streams, std::string& failed) override {
    return output_->Open(streams, failed);
  }
  PictureWrite Write(const PictureUnit& p) override {
    LoggedPicture logged;
    logged.Header.assign(p.PesHeader, p.PesHeader + 16);
    logged.Data.resize(p.Size);
    CopyUnitBytes(p.Bytes, logged.Data.data());
    logged.Pts = p.Pts;
    logged.First = p.First;
    logged.EndInSight = p.EndInSight;
    logged.CutShort = p.CutShort;
    logged.Continues = p.Continues;
    logged.Continuation = p.Continuation;
    for (const SkippedBytes& skip : p.Skipped) logged.Skipped += skip.Count;
    logged.Captions.assign(p.Captions.begin(), p.Captions.end());
    Pictures.push_back(std::move(logged));
    return output_->Write(p);
  }
  bool Write(const AudioUnit& a) override {
    Audio.push_back({a.PesHeader != nullptr, a.Pts, Bytes(a.Bytes.begin(), a.Bytes.end())});
    return output_->Write(a);
  }
  void Write(const CaptionCue& cue) override { output_->Write(cue); }
  void Write(const ChapterUnit& chapter) override { output_->Write(chapter); }
  void Write(const MuxTags& tags) override { output_->Write(tags); }
  bool Close(MuxEnd end) override { return output_->Close(end); }
  void Remove() override { output_->Remove(); }
  bool Sync() override { return output_->Sync(); }
  bool FilesOpen() const override { return output_->FilesOpen(); }

  std::vector<LoggedPicture> Pictures;
  std::vector<LoggedAudio> Audio;

 private:
  std::unique_ptr<Output> output_;
};

// The headless form, and the record remuxer over an output whose files go to a temporary
// folder, driven chunk by chunk as the pump drives it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quenby-engine-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    remuxer_.reset();
    muxer_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The files written under a temporary name and never named, in the test's folder.
  std::vector<std::string> PartFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().extension() == ".part") names.push_back(entry.path().filename().string());
    return names;
  }

  // Creates the outputs with the form's options, as Convert would, for a new conversion.
  void StartRemux(bool separate = false, const std::string& video = {}) {
    const ConversionOptions options = form.Options();
    MuxerSettings settings;
    settings.FixedFirstPacket = options.FixedFirstPacket;
    settings.Error = [](const std::string& text, const std::string& path) {
      if (Application)
        Application->ReportFileError(text + ": " + path + " (" + LastFileErrorText() + ")");
    };
    remuxer_.reset();
    const std::string videoPath = video.empty() ? Path("video") : video;
    if (separate)
      muxer_ = std::make_unique<UnitLog>(
          std::make_unique<ElementaryStreamMuxer>(videoPath, Path("audio"), settings));
    else
      muxer_ = std::make_unique<UnitLog>(std::make_unique<ProgramStreamMuxer>(videoPath, settings));
    std::string failed;
    OutputStreams streams;
    streams.Audio = ac3_ ? AudioCodec::Ac3 : AudioCodec::Mpeg;
    ASSERT_TRUE(muxer_->Open(streams, failed)) << failed;
    separate_ = separate;
    RemuxSettings remux;
    remux.Ac3 = ac3_;
    remux.AutoSync = options.AutoSync;
    int32_t offset = 0;
    remux.AudioDropCount = TryStrToCount(options.AudioOffset, offset) ? offset : 0;
    RemuxReports reports;
    reports.Status = [this](const std::string& line) { form.StatusBox.Add(line); };
    reports.Cut = [this](const TimelineCut& cut) { form.StatusBox.Add(CutText(cut)); };
    reports.AudioClock = [this](uint32_t pts) { form.TimebasePanel.SetCaption(IntToHex(pts, 8)); };
    timeline.Reset(options.RepairTimeline);
    remuxer_ = std::make_unique<RecordRemuxer>(remux, *muxer_, timeline, std::move(reports));
    scanned_ = 0;
  }

  // Remuxes chunk i of `chunks` (its number is i) with the two after it as the pipeline's
  // look-ahead; the timeline has seen the chunks up to its horizon, as in the pump.
  RemuxResult RemuxAt(const std::vector<ChunkBuilder>& chunks, size_t i) {
    pipeline.Clear();
    for (size_t k = i; k < i + 3 && k < chunks.size(); ++k) {
      chunks[k].Build(pipeline.Free());
      pipeline.Push(static_cast<uint32_t>(k));
    }
    for (; scanned_ < std::min(chunks.size(), i + 1 + GlitchChunks); ++scanned_) {
      chunks[scanned_].Build(*scratch_);
      timeline.Scan(*scratch_, static_cast<uint32_t>(scanned_));
    }
    timeline.Decide(static_cast<uint32_t>(i), [this](const UntimedStretch& stretch) {
      ReportUntimed(stretch, [this](const std::string& line) { form.StatusBox.Add(line); });
    });
    return remuxer_->RemuxChunk(pipeline, i + 3 >= chunks.size());
  }

  void RemuxAll(const std::vector<ChunkBuilder>& chunks) {
    for (size_t i = 0; i < chunks.size(); ++i) ASSERT_EQ(RemuxAt(chunks, i), RemuxResult::Continue);
  }

  // Writes what the remuxer handed over, closes the outputs and gives what reached the
  // video or MPEG file; of the remuxer's own program stream, what follows the pack and system
  // headers that open it.
  Bytes Output(const char* name = "video") {
    if (muxer_) {
      muxer_->Close(MuxEnd::Broken);
      for (OutputFile* file : muxer_->Files()) file->Commit(true);
    }
    Bytes bytes = ReadAll(Path(name));
    const size_t lead = PackHeaderSize + SystemHeaderSize;
    if (muxer_ && !separate_ && bytes.size() >= lead)
      bytes.erase(bytes.begin(), bytes.begin() + lead);
    return bytes;
  }

  // Hands over what the remuxer holds at the end of the recording, as the pump does.
  bool FinishRemux() {
    pipeline.Clear();
    return remuxer_->Finish(pipeline);
  }
  // Status lines, less the look-ahead's notes that the small fixtures provoke at their end.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& line : form.StatusBox.Items())
      if (line.rfind("Couldn't find video PES", 0) != 0) out.push_back(line);
    return out;
  }

  HeadlessApplication app;
  TForm1 form;
  TimelinePlanner timeline;
  ChunkPipeline pipeline;
  std::unique_ptr<UnitLog> muxer_;
  std::unique_ptr<RecordRemuxer> remuxer_;
  bool ac3_ = false;
  bool separate_ = false;
  std::filesystem::path dir_;
  size_t scanned_ = 0;
  std::unique_ptr<TyChunk> scratch_ = std::make_unique<TyChunk>();
};
