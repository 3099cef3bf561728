#include "mux/BatchedFile.h"

#include <cstring>

namespace {
// Final bytes collect ahead of the window until a batch is full, so that a conversion writes a
// megabyte at a time instead of once per picture.
constexpr uint32_t kWriteBatch = 1 << 20;
}  // namespace

BatchedFile::BatchedFile(uint32_t window, const char* error)
    : Size(window),
      storage_(new uint8_t[kWriteBatch + window]),
      window_(storage_.get()),
      error_(error) {}

BatchedFile::~BatchedFile() { Close(); }

bool BatchedFile::Create() {
  handle_ = file_.Create();
  return handle_ != INVALID_HANDLE_VALUE;
}

bool BatchedFile::WriteNow(const void* bytes, uint32_t count, const MuxErrorSink& error) {
  if (FileWrite(handle_, bytes, count)) return true;
  if (error) error(error_, file_.Name());
  return false;
}

void BatchedFile::Append(const void* bytes, uint32_t count) {
  std::memcpy(window_ + Fill, bytes, count);
  Fill += count;
}

// A batch that fails is dropped: the error is reported once and the conversion ends.
bool BatchedFile::WriteBatch(const MuxErrorSink& error) {
  const auto count = static_cast<uint32_t>(window_ - storage_.get());
  window_ = storage_.get();
  return count == 0 || WriteNow(storage_.get(), count, error);
}

bool BatchedFile::HandOver(const MuxErrorSink& error) {
  window_ += Fill;
  Fill = 0;
  return window_ - storage_.get() < kWriteBatch || WriteBatch(error);
}

bool BatchedFile::Flush(const MuxErrorSink& error) {
  if (window_ == storage_.get()) return true;
  uint8_t* start = window_;
  const bool ok = WriteBatch(error);
  std::memmove(window_, start, Fill);
  return ok;
}

void BatchedFile::Close() {
  if (handle_ != INVALID_HANDLE_VALUE) FileClose(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

void BatchedFile::Remove() {
  Close();
  file_.Discard();
}
