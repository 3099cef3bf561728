#include "engine/ConversionSession.h"

#include "engine/ConversionEngine.h"
#include "platform/Application.h"
#include "ui/Unit1.h"

uint32_t ConversionEngine::ReadChunk(uint64_t n, TyChunk& chunk, bool* failed) {
  if (!Session.Input) {
    if (failed) *failed = false;
    return chunk.Length = 0;
  }
  return Session.Input->ReadChunk(n, chunk, failed);
}

bool ConversionEngine::ReadAhead() {
  ChunkPipeline& pipeline = Session.Pipeline;
  if (Session.InputExhausted || pipeline.Count == PipelineChunks) return true;
  bool failed = false;
  TyChunk& chunk = pipeline.Free();
  const uint32_t delivered = ReadChunk(Session.ChunkNumber + 1, chunk, &failed);
  ++Session.ChunkNumber;
  if (failed) return false;
  if (delivered == 0) {
    Session.InputExhausted = true;
    return true;
  }
  Session.Normalizer.Normalize(chunk, Session.NormalizeScratch);
  Timeline.Scan(chunk, Session.ChunkNumber);
  pipeline.Push(Session.ChunkNumber);
  return true;
}

void ConversionEngine::CloseSessionFiles() {
  Session.Input.reset();
  for (THandle* handle : {&Session.AudioOutHandle, &Session.VideoOutHandle}) {
    if (*handle != INVALID_HANDLE_VALUE) FileClose(*handle);
    *handle = INVALID_HANDLE_VALUE;
  }
}

bool ConversionEngine::RefuseValue(const std::string& line) {
  Form.StatusBox.Add(line);
  return Refuse(ConvertRefusal::BadValue, line);
}

void ConversionEngine::FileErrorBox(const std::string& text, const std::string& path) {
  Session.LastFileError = text + ": " + path + " (" + LastFileErrorText() + ")";
  Session.LastFileErrorPath = path;
  if (Application) Application->ReportFileError(Session.LastFileError);
}
