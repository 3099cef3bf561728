#include "engine/ConversionSession.h"

#include "platform/Application.h"
#include "ui/Unit1.h"

ConversionSession Session;

uint32_t ReadChunk(TyChunk& chunk, bool* failed) {
  chunk.Length = FileRead(Session.InputHandle, chunk.Bytes, ChunkSize, failed);
  return chunk.Length;
}

bool ReadAhead() {
  ChunkPipeline& pipeline = Session.Pipeline;
  if (Session.InputExhausted || pipeline.Count == PipelineChunks) return true;
  bool failed = false;
  TyChunk& chunk = pipeline.Free();
  const uint32_t delivered = ReadChunk(chunk, &failed);
  ++Session.ChunkNumber;
  if (failed) return false;
  if (delivered == 0) {
    Session.InputExhausted = true;
    return true;
  }
  Timeline.Scan(chunk, Session.ChunkNumber);
  pipeline.Push(Session.ChunkNumber);
  return true;
}

void CloseSessionFiles() {
  for (THandle* handle : {&Session.InputHandle, &Session.AudioOutHandle, &Session.VideoOutHandle}) {
    if (*handle != INVALID_HANDLE_VALUE) FileClose(*handle);
    *handle = INVALID_HANDLE_VALUE;
  }
}

bool RefuseValue(const std::string& line) {
  Form1->StatusBox.Add(line);
  Session.Refusal = ConvertRefusal::BadValue;
  return false;
}

void FileErrorBox(const std::string& text, const std::string& path) {
  Session.LastFileError = text + ": " + path + " (" + LastFileErrorText() + ")";
  if (Application) Application->MessageBox(Session.LastFileError, "File error", TMsgButtons::OK);
}
