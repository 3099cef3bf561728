#include "engine/ConversionSession.h"

#include "platform/Application.h"

ConversionSession Session;

uint32_t ReadChunk(TyChunk& chunk, bool* failed) {
  chunk.Length = FileRead(Session.InputHandle, chunk.Bytes, ChunkSize, failed);
  return chunk.Length;
}

void CloseSessionFiles() {
  for (THandle* handle : {&Session.InputHandle, &Session.AudioOutHandle, &Session.VideoOutHandle}) {
    if (*handle != INVALID_HANDLE_VALUE) FileClose(*handle);
    *handle = INVALID_HANDLE_VALUE;
  }
}

void FileErrorBox(const char* text) {
  if (Application) Application->MessageBox(text, "File error", TMsgButtons::OK);
}
