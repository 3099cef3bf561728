// What a conversion is asked to do, read from the window once when Convert is pressed; it
// holds for the whole conversion.
#pragma once

#include <optional>
#include <string>

#include "mux/OutputNames.h"

// What the window warns of when the options are chosen, and the command line likewise.
inline constexpr char SeparateFilesWarning[] =
    "By choosing to split the streams, you will be discarding the timecodes that keep audio and "
    "video synchronized.  Good luck!";
inline constexpr char SeparateFilesWarningCaption[] = "Warning";
inline constexpr char AutoSyncWarning[] =
    "This feature was intended to be used with 'seperate files' mode, but I'll try to do it "
    "anyway.";
inline constexpr char AutoSyncWarningCaption[] = "Incorrect use of feature";

// How the start position is given; None starts at the recording's first chunk.
enum class StartUnit { None, Chunks, Percent, Time };

struct ConversionOptions {
  std::string Recording;
  std::string Video;  // the program stream, or the video stream of separate files
  std::string Audio;  // separate files only
  // The audio's name follows the recording (it was not typed): an AC-3 recording's ends in .ac3.
  bool AudioFollows = false;
  bool Separate = false;
  // The container of one file; none: the one the output's name asks for.
  std::optional<Container> OutputContainer;
  StartUnit Unit = StartUnit::Chunks;
  std::string SkipAmount = "0";  // as typed: the conversion judges it
  bool RepairTimeline = true;    // continue the timeline across cuts and glitches
  bool AutoSync = false;
  std::string AudioOffset = "0";  // audio packets to leave out, as typed
  bool FixedFirstPacket = false;  // the first video packet 256 bytes long
  bool Captions = true;           // the captions beside the output
  // A conversion that does not finish keeps what it converted under the outputs' names (one
  // conversion, as the user stops it); in a batch or a queue its files are removed instead, so
  // that an output's name always means a finished conversion.
  bool KeepUnfinished = true;
  // The outputs' folders are made when missing: folders of a naming template's.
  bool MakeFolders = false;
};
