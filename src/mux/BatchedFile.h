// An output file written in large batches: bytes are placed in a window that moves forward over
// its storage once they are final, and reach the file a megabyte at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mux/Output.h"
#include "platform/Files.h"
#include "platform/OutputFile.h"

class BatchedFile {
 public:
  // `window`: the bytes that may stay open to change; `error`: how a failed write reads.
  BatchedFile(uint32_t window, const char* error);
  ~BatchedFile();
  BatchedFile(const BatchedFile&) = delete;
  BatchedFile& operator=(const BatchedFile&) = delete;

  void Name(const std::string& path) { file_.Name(path); }
  // Creates the file named, under its temporary name. False, with LastFileErrorText() telling
  // why, when it cannot be.
  bool Create();
  const std::string& Path() const { return file_.Name(); }
  OutputFile& File() { return file_; }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Writes bytes straight to the file, ahead of anything in the window. False when reported.
  bool WriteNow(const void* bytes, uint32_t count, const MuxErrorSink& error);

  uint8_t* Window() const { return window_; }
  uint32_t Fill = 0;
  const uint32_t Size;
  uint32_t Room() const { return Size - Fill; }
  void Append(const void* bytes, uint32_t count);
  // The window's bytes are final: the window moves past them, and a full batch goes out.
  bool HandOver(const MuxErrorSink& error);
  // Writes every byte handed over; the window's own bytes stay where they are.
  bool Flush(const MuxErrorSink& error);
  void Close();
  // Closes the file and removes what was written.
  void Remove();

 private:
  bool WriteBatch(const MuxErrorSink& error);

  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* window_;
  const char* error_;
  THandle handle_ = INVALID_HANDLE_VALUE;
  OutputFile file_;
};
