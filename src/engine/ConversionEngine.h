// The engine of one window: everything a conversion keeps (its session, the remuxer and its
// output buffers, the timeline, the stream headers, the pump's counters) and the steps on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "captions/Captions.h"
#include "engine/ConversionSession.h"
#include "engine/Pump.h"
#include "engine/Remux.h"
#include "engine/RemuxState.h"
#include "engine/Timeline.h"
#include "mpeg/Checker.h"
#include "mpeg/PsHeaders.h"
#include "tystream/Excerpt.h"
#include "tystream/TyStream.h"

class TForm1;

class ConversionEngine {
 public:
  explicit ConversionEngine(TForm1& form);
  ConversionEngine(const ConversionEngine&) = delete;
  ConversionEngine& operator=(const ConversionEngine&) = delete;
  ~ConversionEngine();

  // The window's handlers.
  void Convert();
  void Tick();
  void Abort();
  void Pause();
  void CopyExcerpt();
  void CheckProgramStream();

  // How the latest conversion ended; Running while it goes on.
  const ConversionOutcome& Outcome() const { return Session.Outcome; }
  // What the latest check of a program stream found; none before the first.
  const std::optional<CheckResult>& LastCheck() const { return lastCheck_; }
  const std::optional<ExcerptResult>& LastExcerpt() const { return lastExcerpt_; }

  TForm1& Form;
  ConversionSession Session;
  RemuxState Remux;
  PumpCounters Pump;
  TimelinePlanner Timeline;
  StreamHeaders Headers;
  // Each buffer is a window of VideoOutBufferSize (AudioOutBufferSize) bytes that moves
  // forward over bytes once they are final; those go to the file in large writes.
  uint8_t* VideoOutBuffer;
  uint8_t* AudioOutBuffer;
  uint32_t VideoOutFill = 0;
  uint32_t AudioOutFill = 0;
  // Closed captions and the programme's facts, on the output's timeline. A conversion writes
  // the captions beside its video output unless told not to.
  bool CaptionsWanted = true;
  CaptionDecoder Captions;
  XdsDecoder Xds;

  // Reads chunk n of the recording into `chunk`; gives the bytes delivered.
  // `failed`, when given, tells a read that stopped on an error from the end of the recording.
  uint32_t ReadChunk(uint64_t n, TyChunk& chunk, bool* failed = nullptr);
  // Reads the next chunk of the recording into the pipeline unless it is full or the
  // recording is exhausted, and shows it to the timeline. False when the read failed.
  bool ReadAhead();
  // Ends the conversion: stops the timer, sets the buttons idle, writes what is still on
  // its way to the files, the end code when asked to (one-file mode only), and closes every
  // file. False when a write failed; the "File error" box has said so.
  bool EndConversion(bool writeEndCode);
  // Ends the conversion after a failed read of the recording: what was converted stays
  // playable (end code in one-file mode), then the "File error" box tells why. No "Done.".
  void EndConversionOnReadError();
  // The status line of a conversion that ends before the end of the recording.
  void ReportStop(const std::string& reason);
  // The line after "Done.": the outputs with their sizes, and how long the pictures last.
  std::string OutputSummary();
  // Closes the recording, the audio file if there is one, then the video or MPEG file.
  void CloseSessionFiles();
  // Refuses to start on a value a field does not take: the status line says which and why.
  bool RefuseValue(const std::string& line);
  // The "File error" box for a read or write of the session's files that failed: the text,
  // then the file and the system's reason.
  void FileErrorBox(const std::string& text, const std::string& path);
  // Enables again the fields and options that a conversion keeps as it read them.
  void UnlockOptions();

  // Sets Session.StartChunk from the skip unit and SkipEdit. False, with a status line that
  // names the field and what it takes, when the amount is refused (not a count, a time
  // that is no M:SS, a start past the end, a time not found), or with the "File error"
  // box when the time search cannot read the recording.
  bool ComputeStartChunk();
  // The first chunk whose audio time lies `seconds` after the recording's first audio time.
  // None when no chunk is found; `readFailed`, when given, tells whether a failed read of
  // the recording stopped the search.
  std::optional<uint32_t> FindChunkAtTime(int32_t seconds, bool* readFailed = nullptr);

  // Turns the oldest chunk of the pipeline into output bytes.
  RemuxResult RemuxChunk();
  // The reset of the first call of a conversion.
  void ResetRemuxState();
  // Sets the first video packet's length when the look-ahead could not size it.
  void CloseFirstVideoPes();
  // Appends to the output buffers. When a buffer would overflow, what is complete is
  // written out early. False after a failed write, which has been reported.
  bool AppendVideo(const uint8_t* bytes, uint32_t count);
  // Audio PES header copies are kept in one-file mode only; audio payload in both.
  bool AppendAudioPesHeader(const uint8_t* copy);
  // `frameStarts`: the bytes open an AC-3 frame, counted in the packet's substream header.
  bool AppendAudioData(const uint8_t* bytes, uint32_t count, bool frameStarts = false);
  // The stream id of the audio packets written: MPEG audio, or AC-3 in private stream 1.
  uint8_t AudioStreamIdOut() const;
  // Makes the header at `pos` of VideoOutBuffer the one that receives video payload.
  void OpenVideoPes(uint32_t pos, uint32_t tail);
  // Closes the video packet that receives payload, its length set from what it holds.
  void CloseVideoPes();
  // Places the collected audio behind a pack header in VideoOutBuffer (one-file mode).
  bool PlaceAudioGroup();
  // Hands the buffer's bytes to the video or MPEG file (the audio file) and empties the
  // buffer. Bytes reach the file in batches; a failed write is reported in a message box.
  bool WriteVideoBuffer();
  bool WriteAudioBuffer();
  // Writes every byte handed over and not yet in the files. False after a failed write,
  // which has been reported.
  bool FlushOutput();
  // Hands over what the remuxer still holds when a conversion ends: the open video packet
  // and the audio collected behind it. False after a failed write, which has been reported.
  bool FinishRemux();
  bool SingleFileMode() const { return Session.Mode == OutputMode::SingleFile; }
  // Copies a PES header record into the stream's current header with the timestamp the
  // timeline gave it, rebased. False when the packet goes out without a timestamp.
  bool ProcessPesTimestamp(PesStream stream, const TyRecord& record, const PesTiming& timing);
  StepResult AudioHeaderStep(const TyRecord& record, const PesTiming& timing);
  StepResult AudioDataStep(const TyRecord& record);
  // Rebases a timestamp of the continuous timeline; the first one taken is the origin.
  uint32_t RebasePts(uint32_t pts);
  // Writes a PES header copy's timestamp as the timeline gave it, rebased, into `pts` and
  // the copy; without one the copy carries none. False then.
  bool StampPesCopy(uint8_t* copy, const PesTiming& timing, PesStream stream, uint32_t& pts);
  // Keeps how far the pictures' timestamps reach, for the summary of a conversion.
  void NoteVideoPts(uint32_t pts);
  // The status line of a cut, at the output time where the timeline goes on.
  void ReportCut(const PesTiming& timing, uint32_t chunkNumber);
  // Feeds a caption or XDS record to its decoder at the output time of the latest picture.
  void CaptionStep(const TyRecord& record);
  // Writes the captions of what was converted beside the video output, with the status lines
  // of the programme and of the file. False after a failed write, which has been reported.
  bool WriteCaptions();
  // Where the captions of a conversion into `video` go: beside it, named .srt. Empty when the
  // video output is a device or a pipe.
  static std::string CaptionsPathFor(const std::string& input, const std::string& video,
                                     const std::string& audio);

 private:
  struct Output {
    THandle handle;
    const std::string& path;
    const char* error;
  };

  // Convert's checks.
  bool RefusePath(const std::string& line, const std::string& path);
  bool RefuseFile(const std::string& line, const std::string& path);
  bool OutputsAreDistinct(const std::string& input, const std::string& video,
                          const std::string* audio);
  bool MayReplace(const std::string& path);
  bool CreateOutput(const std::string& path, THandle& handle);
  bool AudioOffsetIsValid();
  bool IsRecording(const std::string& path);
  void LockOptions(bool locked);
  void ShowProgress();
  void End(ConversionEnd end, const std::string& reason = {}, const std::string& file = {});
  // Ends a Convert that does not start. False, for the checks that return it.
  bool Refuse(ConvertRefusal why, const std::string& reason, const std::string& file = {});

  // The start position.
  bool RefuseAmount(const std::string& why);
  uint64_t RecordingChunks() const;
  bool SetStart(int64_t chunk);

  // The remuxer's steps.
  bool LookAhead(TyRecordWalk rest, uint32_t& payload);
  void PlanPacket(uint32_t length);
  void PlanUnsizedPacket();
  StepResult StartVideo(const TyRecord& record, const TyRecordWalk& rest);
  StepResult VideoPesHeaderStep(const TyRecord& record, const TyRecordWalk& rest,
                                const PesTiming& timing);
  StepResult VideoDataStep(const TyRecord& record);
  uint32_t Rebased(uint32_t pts) const;
  void InterruptVideoPes();
  bool FlushVideoEarly();
  bool EnsureVideoRoom(uint32_t count);
  bool StartContinuation();
  void CloseAudioPes();
  // Opens the audio packet that receives payload now, behind `header`.
  bool OpenAudioPes(const uint8_t* header, uint32_t size);
  bool PlaceAudio(uint32_t count);
  bool FlushAudioEarly();
  Output VideoOutput() const;
  Output AudioOutput() const;
  bool WriteBatch(const Output& out, uint8_t* storage, uint8_t*& window);
  bool HandOver(const Output& out, uint8_t* storage, uint8_t*& window, uint32_t& fill);
  bool OpenPictureComplete();

  std::unique_ptr<uint8_t[]> videoStorage_, audioStorage_;
  std::optional<CheckResult> lastCheck_;
  std::optional<ExcerptResult> lastExcerpt_;
};
