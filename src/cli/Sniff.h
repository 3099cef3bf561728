// Whether a file is a TiVo recording, told by its first chunks before anything is done with it.
#pragma once

#include <string>

// The reason a regular file is no TiVo recording, in the words of a refused conversion
// ("Not a TiVo recording: PATH. WHY"); empty when it is one, or when that cannot be told here
// (it cannot be opened or read, or it is a pipe, which is read once): what handles it then
// says why.
std::string NotARecording(const std::string& path);
