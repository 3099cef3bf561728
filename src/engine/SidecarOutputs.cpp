// The sidecars of a conversion: outputs beside the main one, asked about before they replace a
// file, written as the conversion completes and named with the others.
#include <cmath>

#include "engine/ConversionEngine.h"
#include "engine/Sidecars.h"
#include "platform/Files.h"

std::vector<std::string> ConversionEngine::SidecarPaths() const {
  const SidecarChoice& choice = session_.Options.Sidecars;
  std::vector<std::string> paths;
  if (ToStdout()) return paths;
  const std::string& video = session_.Options.Video;
  if (choice.Nfo) paths.push_back(NfoPathFor(video));
  if (choice.Thumbnail) paths.push_back(ThumbnailPathFor(video));
  if (choice.PytivoMeta) paths.push_back(PytivoPathFor(video));
  return paths;
}

bool ConversionEngine::SidecarsMayBeWritten(const std::vector<std::string>& paths) {
  const ConversionOptions& o = session_.Options;
  for (const std::string& path : paths) {
    // A video named NAME.nfo would be replaced by its own .nfo.
    if (path == o.Video || (o.Separate && path == o.Audio) || SameFile(o.Recording, path)) {
      events_.Status("A sidecar would replace an output or the recording:");
      events_.Status(path);
      return Refuse(ConvertRefusal::BadValue,
                    "A sidecar would replace an output or the recording: " + path, path);
    }
  }
  // Questions come after every path has passed the collision check, so nobody is asked about one
  // sidecar and then refused over another.
  for (const std::string& path : paths)
    if (!MayReplace(path)) return false;
  return true;
}

void ConversionEngine::AddSidecars(const std::vector<std::string>& paths) {
  const auto error = [this](const std::string& text, const std::string& path) {
    FileErrorBox(text, path);
  };
  // The facts as the conversion ends: the broadcast may name the programme on the way.
  const auto facts = [this] {
    // Looked up at the call, not here: Convert makes the remuxer after adding the sidecars.
    return ProgrammeFrom(session_.Showing, session_.Remuxer ? &session_.Remuxer->Xds() : nullptr);
  };
  for (const std::string& path : paths) {
    std::unique_ptr<Output> sidecar;
    if (path == ThumbnailPathFor(session_.Options.Video)) {
      // Widened first, so the product is computed in 64 bits. The writer gets the bytes from the
      // start chunk on, or 0 when the size is unknown or the start lies past the end.
      const uint64_t skipped = uint64_t{session_.StartChunk} * ChunkSize;
      auto thumbnail = std::make_unique<ThumbnailWriter>(
          path, error, session_.FileSizeBytes > skipped ? session_.FileSizeBytes - skipped : 0);
      session_.Thumbnail = thumbnail.get();
      sidecar = std::move(thumbnail);
    } else if (path == NfoPathFor(session_.Options.Video)) {
      // `facts` is captured by copy because the writer outlives this function.
      sidecar = std::make_unique<TextSidecar>(path, error, [this, facts] {
        const ProgrammeFacts programme = facts();
        // The showing's length, else the broadcast's.
        std::optional<uint32_t> minutes = programme.Minutes;
        if (session_.Showing)
          if (const auto seconds = session_.Showing->DurationSeconds(); seconds && *seconds > 0)
            minutes = static_cast<uint32_t>(std::lround(*seconds / 60.0));
        // A showing of 20 seconds rounds to 0 minutes, which counts as no length; 1790 seconds
        // gives 30.
        if (minutes == 0u) minutes.reset();
        return NfoText(programme, minutes);
      });
    } else {
      // Whatever matched neither name above lands here, so a new kind of sidecar needs its own
      // branch.
      sidecar = std::make_unique<TextSidecar>(path, error, [facts] { return PytivoText(facts()); });
    }
    // The pointer is taken before the move below empties `sidecar`.
    session_.Sidecars.push_back(sidecar.get());
    session_.Output->Add(std::move(sidecar));
  }
}

bool ConversionEngine::WriteSidecars() {
  // The list is empty in this case, so the loop does nothing and the result is still true.
  if (ToStdout() && session_.Options.Sidecars.Any())
    events_.Status(
        "Sidecars: not written: the output goes to standard output, with no file beside it for "
        "them");
  for (Output* sidecar : session_.Sidecars) {
    // The first failure ends the loop, and its file name is kept in SidecarLost.
    if (sidecar->Close(MuxEnd::Complete)) continue;
    session_.SidecarLost = sidecar->Files().front()->Name();
    return false;
  }
  if (session_.Thumbnail && !session_.Thumbnail->Found())
    events_.Status("Thumbnail: no picture of the recording shows anything; " +
                   session_.Thumbnail->Path() + " not written");
  return true;
}

std::string ConversionEngine::SidecarsWritten() const {
  std::vector<std::string> names;
  for (Output* sidecar : session_.Sidecars)
    for (const OutputFile* file : sidecar->Files())
      if (file->Committed()) names.push_back(file->Name());
  std::string text;
  // Three names give " with a, b and c", one gives " with a", none an empty text.
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? " with " : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}
