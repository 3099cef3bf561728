// The lines libavformat prints of its own (a writer's warnings and errors), as lines of ours.
#pragma once

#include <functional>
#include <string>

// From the first call on, the library prints nothing itself. Its warnings and errors on the
// calling thread go to `line`, named for the writer that gives them ("Matroska writer: ..."),
// each text once, control characters shown as '?'; an empty `line`, or a thread that set none,
// drops them. Its chatter below warnings is dropped too.
void SetLibraryLines(std::function<void(const std::string&)> line);
