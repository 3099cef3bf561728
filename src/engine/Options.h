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

// Where a recording's closed captions go: beside the video (a SubRip file beside it, or the
// container's own subtitle track), inside the video (the pictures' user data, where a TV's or a
// player's CC switch finds them), both, or nowhere. Automatic: beside, and inside the video as
// well where the container has no track to hold them.
enum class CaptionsPlace { Automatic, Beside, Video, Both, None };

struct CaptionsPlaceName {
  CaptionsPlace Is;
  const char* Word;   // the command line's and the settings' word
  const char* Label;  // the window's box
};
inline constexpr CaptionsPlaceName CaptionsPlaces[] = {
    {CaptionsPlace::Automatic, "auto", "Captions: automatic"},
    {CaptionsPlace::Beside, "beside", "Captions: beside the video"},
    {CaptionsPlace::Video, "video", "Captions: inside the video"},
    {CaptionsPlace::Both, "both", "Captions: beside and inside"},
    {CaptionsPlace::None, "none", "No captions"},
};

// What a choice means for a container: `track` when it holds the captions as a subtitle track.
struct CaptionsWhere {
  bool Beside = false, Video = false;
  bool Track = false;  // beside them is the container's own track
  bool Any() const { return Beside || Video; }
};
inline CaptionsWhere WhereCaptionsGo(CaptionsPlace place, bool track) {
  switch (place) {
    case CaptionsPlace::Automatic:
      return {true, !track, track};
    case CaptionsPlace::Beside:
      return {true, false, track};
    case CaptionsPlace::Video:
      return {false, true, false};
    case CaptionsPlace::Both:
      return {true, true, track};
    case CaptionsPlace::None:
      break;
  }
  return {};
}

// The files beside the output that a media library or a recorder reads: a Kodi/Jellyfin .nfo,
// a picture of the recording, a pyTivo metadata text.
struct SidecarChoice {
  bool Nfo = false, Thumbnail = false, PytivoMeta = false;
  bool Any() const { return Nfo || Thumbnail || PytivoMeta; }
};

// How the start position is given; None starts at the recording's first chunk. The stop is
// given the same ways; None converts to the recording's end.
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
  // Where the conversion ends: after the chunk before StopAmount chunks, at StopAmount percent,
  // or at the picture that reaches that programme time (M:SS, counted as the start's is). None
  // or an empty amount: at the recording's end.
  StartUnit StopUnit = StartUnit::None;
  std::string StopAmount;      // as typed
  bool RepairTimeline = true;  // continue the timeline across cuts and glitches
  bool AutoSync = false;
  std::string AudioOffset = "0";  // audio packets to leave out, as typed
  bool FixedFirstPacket = false;  // the first video packet 256 bytes long
  CaptionsPlace Captions = CaptionsPlace::Automatic;
  // The tracks' language, ISO 639-2 ("eng"); empty: the system locale's.
  std::string Language;
  SidecarChoice Sidecars;
  // A conversion that does not finish keeps what it converted under the outputs' names (one
  // conversion, as the user stops it); in a batch or a queue its files are removed instead, so
  // that an output's name always means a finished conversion.
  bool KeepUnfinished = true;
  // The outputs' folders are made when missing: folders of a naming template's.
  bool MakeFolders = false;
};
