// The state of one conversion: its recording, its outputs, the chunks on their way, where in
// the recording it stands, and how it ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/Options.h"
#include "engine/Pipeline.h"
#include "engine/Remuxer.h"
#include "engine/Timeline.h"
#include "mux/CaptionsInVideo.h"
#include "mux/Output.h"
#include "mux/SubRip.h"
#include "mux/Thumbnail.h"
#include "tystream/ChunkSource.h"
#include "tystream/Layout.h"
#include "tystream/TyStream.h"

enum class OutputMode { SingleFile, SeparateFiles };
// A value that a field does not allow, a file that is no recording, or a file that cannot
// be opened or created.
// Declined: the user kept an existing file that the conversion would replace.
enum class ConvertRefusal { None, BadValue, NotARecording, File, Declined };

// Refused: the conversion did not start. Stopped: a read or write failed on the way.
// NothingConverted: the recording held no start of video from the start position on.
enum class ConversionEnd { None, Running, Done, Aborted, Stopped, NothingConverted, Refused };

struct ConversionOutcome {
  ConversionEnd End = ConversionEnd::None;
  ConvertRefusal Refusal = ConvertRefusal::None;  // why, when Refused
  std::string Reason;   // one line for a failure: what went wrong, the file, the system's reason
  std::string File;     // the file concerned, when a file is the reason
  std::string Summary;  // Done: the outputs with their sizes, and how long the pictures last
  // What the conversion found in the recording on its way, for a summary of it: the notes of
  // its container and of the record walk (each once), the cuts of the timeline, and the
  // chunks kept without their wrong timestamps.
  std::vector<std::string> Notes;
  uint32_t Cuts = 0;
  std::set<uint32_t> UntimedChunks;
  bool Succeeded() const { return End == ConversionEnd::Done; }
};

struct ConversionSession {
  ConversionOptions Options;
  std::unique_ptr<ChunkSource> Input;
  // The recording's bytes (its chunks), whole MiB and exact.
  uint32_t FileSizeMiB = 0;
  uint64_t FileSizeBytes = 0;
  uint32_t ProgressGroups = 0;
  uint32_t StartChunk = 0;
  // The programme time of the start, in 90 kHz ticks, where a stop in time needs it.
  int64_t StartTicks = 0;
  // The stop: the first chunk not converted, or the programme time after the start at which
  // the first picture that reaches it ends the conversion. None: the recording's end.
  std::optional<uint32_t> StopChunk;
  std::optional<int64_t> StopAfter;
  // The recording's layout, and the unit's description of its showing.
  TyLayout Layout;
  std::optional<ShowingFacts> Showing;
  bool ProgrammeAhead = false;  // the broadcast's name was read ahead and told at the start
  // The recording's notes shown so far: an archive on a pipe finds what it lacks as it is read.
  size_t NotesShown = 0;
  TimelinePlanner Timeline;
  ChunkPipeline Pipeline;
  ChunkReader Reader;
  // The outputs, the main one first; the captions file beside it is one of them.
  std::unique_ptr<OutputList> Output;
  SubRipWriter* Captions = nullptr;    // none: no captions are written beside the output
  CaptionsWhere CaptionsGo;            // where the captions go in this conversion
  CaptionsInVideo* InVideo = nullptr;  // none: the pictures carry no captions
  // The sidecars beside it (.nfo, picture, pyTivo text), outputs of the list; none asked, none.
  std::vector<::Output*> Sidecars;
  ThumbnailWriter* Thumbnail = nullptr;
  std::string SidecarLost;  // a sidecar that could not be written or named; empty: none
  std::unique_ptr<RecordRemuxer> Remuxer;
  // For the start-position search and the diagnostic commands, which must not disturb a
  // paused conversion.
  TyChunk ScratchChunk;
  // The existing files the user allowed the conversion to replace.
  std::set<std::string> Replaceable;
  std::string LastFileError;  // the text of the latest "File error" box
  std::string LastFileErrorPath;
  ConversionOutcome Outcome;
};
