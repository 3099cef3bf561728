// The engine of one conversion at a time: from Convert to its end, one chunk a tick, and the
// window's two diagnostic commands. It reads the options once, at Convert, and tells what
// happens as events; whoever runs it (the window's form, the command line, a batch's worker)
// shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ConversionSession.h"
#include "engine/Events.h"
#include "engine/Options.h"
#include "engine/Pump.h"
#include "mpeg/Checker.h"
#include "tystream/Excerpt.h"

struct TimeFound;

// "-" for a recording reads standard input; for the output it writes standard output.
inline constexpr char StandardStream[] = "-";
inline constexpr char StandardOutputPath[] = "/dev/stdout";

class ConversionEngine {
 public:
  explicit ConversionEngine(ConversionEvents& events);
  ConversionEngine(const ConversionEngine&) = delete;
  ConversionEngine& operator=(const ConversionEngine&) = delete;
  ~ConversionEngine();

  // The window's handlers. Tick converts the next chunk while the conversion runs and is not
  // paused.
  void Convert(const ConversionOptions& options);
  void Tick();
  bool Running() const { return running_; }
  bool Paused() const { return paused_; }
  void Abort();
  void Pause();
  void CopyExcerpt(const std::string& recording, const std::string& excerpt);
  void CheckProgramStream(const std::string& path);
  // The progress bar counts in tenths past 99% (as a well-known system's copy dialog does).
  void SetMicrosoftProgress(bool on) { microsoftProgress_ = on; }

  // Writes every byte converted so far to the files: a paused conversion's output can be read.
  bool FlushOutput() { return !session_.Output || session_.Output->Sync(); }
  // Whether the recording or an output is still open.
  bool FilesOpen() const {
    return session_.Input || (session_.Output && session_.Output->FilesOpen());
  }
  // How the recording is opened: by its content (tests put failing sources in its place).
  std::function<std::unique_ptr<ChunkSource>(const std::string&, std::string* why)> OpenSource =
      [](const std::string& path, std::string* why) { return OpenChunkSource(path, why); };

  // How the latest conversion ended; Running while it goes on.
  const ConversionOutcome& Outcome() const { return session_.Outcome; }
  // What the latest check of a program stream found; none before the first.
  const std::optional<CheckResult>& LastCheck() const { return lastCheck_; }
  const std::optional<ExcerptResult>& LastExcerpt() const { return lastExcerpt_; }
  // The state of the latest conversion: where it started and how far it has read.
  const ConversionSession& Session() const { return session_; }
  uint32_t ChunkNumber() const { return session_.Reader.ChunkNumber(); }
  // The bytes of the recording read so far, and all of them up to the stop, for progress shown
  // elsewhere.
  uint64_t BytesRead() const;
  uint64_t RecordingBytes() const;

  // The first chunk whose audio time lies `seconds` after the recording's first audio time.
  // None when no chunk is found; `readFailed`, when given, tells whether a failed read of
  // the recording stopped the search.
  static std::optional<uint32_t> FindChunkAtTime(ChunkSource& source, TyChunk& scratch,
                                                 int32_t seconds, bool* readFailed = nullptr);

 private:
  // Convert's checks.
  bool RefuseValue(const std::string& line);
  bool RefusePath(const std::string& line, const std::string& path);
  // `why`: the reason when the system's latest one is not it.
  bool RefuseFile(const std::string& line, const std::string& path, std::string why = {});
  bool OutputsAreDistinct(const std::string& input, const std::string& video,
                          const std::string* audio);
  bool MayReplace(const std::string& path);
  bool AudioOffsetIsValid();
  bool IsRecording(const std::string& path);
  bool Refuse(ConvertRefusal why, const std::string& reason, const std::string& file = {});
  std::unique_ptr<Output> MakeMuxer(const std::string& video, const std::string& audio);
  bool ToStdout() const;
  bool StandardOutputIsPossible();

  // The start position.
  bool ComputeStartChunk();
  bool RefuseAmount(const std::string& why);
  uint64_t RecordingChunks() const;
  bool SetStart(int64_t chunk);
  // The stop, checked after the start: a chunk the reading ends before, or a programme time.
  bool ComputeStopPoint();
  bool RefuseStop(const std::string& why);
  // Searches the recording's programme time for `seconds`, or up to `untilChunk`.
  bool SearchProgramme(int32_t seconds, std::optional<uint32_t> untilChunk, TimeFound& found);

  // The pump.
  bool ReadAhead();
  void ShowProgress();
  // Ends the conversion: stops the timer, sets the buttons idle, writes what is still on
  // its way to the files with what ends the container when asked to, and closes every file.
  // False when a write failed; the "File error" box has said so.
  bool EndConversion(bool complete);
  // Ends the conversion after a failed read of the recording: what was converted stays
  // playable, then the "File error" box tells why. No "Done.".
  void EndConversionOnReadError();
  // Hands over what the remuxer still holds when a conversion ends. False after a failed
  // write, which has been reported.
  bool FinishRemux(bool atStop = false);
  void ReportStop(const std::string& reason);
  // Where the files of a conversion that stopped on the way end up (see KeepUnfinished).
  void SettleFailedOutput();
  // The files the conversion writes, its captions with them.
  std::vector<OutputFile*> WrittenFiles();
  // Gives every written file its name. False when one cannot take it (a file of that name
  // appeared meanwhile and may not be replaced): a box has said so, and lines say what became
  // of the conversion's files.
  bool CommitOutputs();
  // Removes every file the conversion wrote and has not named, and names them.
  std::string DiscardOutputs();
  // The same, with a line that says so.
  void RemoveUnfinished();
  void End(ConversionEnd end, const std::string& reason = {}, const std::string& file = {});
  // The "File error" box for a read or write of the session's files that failed: the text,
  // then the file and the system's reason.
  void FileErrorBox(const std::string& text, const std::string& path);
  void CloseSessionFiles();
  // A status line that notes something of the recording, kept for the outcome.
  void Note(const std::string& line);
  // Writes the captions of what was converted beside the video output, with the status lines
  // of the programme and of the file. False after a failed write, which has been reported.
  bool WriteCaptions();
  // The sidecars asked for, beside the main output (none beside standard output); checked
  // with the other outputs, added to the list once it is open, written as the conversion
  // completes (false after a failed write, which has been reported), named in the summary.
  std::vector<std::string> SidecarPaths() const;
  bool SidecarsMayBeWritten(const std::vector<std::string>& paths);
  void AddSidecars(const std::vector<std::string>& paths);
  bool WriteSidecars();
  std::string SidecarsWritten() const;
  // The line after "Done.": the outputs with their sizes, and how long the pictures last.
  std::string OutputSummary();
  std::string KeptFiles() const;
  // The line for a whole video whose captions, or a sidecar, could not be written.
  std::string CaptionsLostText() const;

  ConversionEvents& events_;
  bool running_ = false, paused_ = false;
  ConversionSession session_;
  PumpCounters pump_;
  bool microsoftProgress_ = false;
  std::optional<CheckResult> lastCheck_;
  std::optional<ExcerptResult> lastExcerpt_;
};
