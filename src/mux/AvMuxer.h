// Matroska and MPEG transport stream output through libavformat: the pictures and audio frames
// of a conversion copied one packet each, with timestamps for every one, and in Matroska the
// caption cues as a subtitle track, chapters and the programme's facts.
#pragma once

#include <memory>
#include <string>

#include "mux/Output.h"

// Video, audio and (with settings.Captions) a SubRip track "CC1"; chapters and tags; an index
// so that players seek.
std::unique_ptr<Output> MakeMatroskaMuxer(const std::string& path, const MuxerSettings& settings);
// Video (stream type 0x02) and the audio as ffmpeg writes it (MPEG audio 0x03/0x04, AC-3
// 0x81); captions stay beside it.
std::unique_ptr<Output> MakeTransportStreamMuxer(const std::string& path,
                                                 const MuxerSettings& settings);
