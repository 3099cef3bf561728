#include "engine/ConversionSession.h"

ConversionSession Session;

uint32_t ReadChunk(TyChunk& chunk) {
  chunk.Length = FileRead(Session.InputHandle, chunk.Bytes, ChunkSize);
  return chunk.Length;
}
