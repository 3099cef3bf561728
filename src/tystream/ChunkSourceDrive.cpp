// The chunk source of a recording on a recorder's drive: its parts' streams joined, read in place
// from the drive's runs, and the opening of drives by their paths, read only.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tystream/DriveImage.h"

namespace {

// pread may deliver less than asked, so this loops until `count` bytes have come, and it ignores
// the handle's own file position. An error records errno and sets `failed`; an early end of the
// drive returns false and leaves `failed` as it was, which lets a caller of ReadPart tell the two
// apart.
bool ReadAt(THandle file, uint64_t at, uint8_t* to, uint64_t count, bool* failed) {
  for (uint64_t done = 0; done < count;) {
    const ssize_t got = ::pread(file, to + done, count - done, static_cast<off_t>(at + done));
    // A signal that interrupts the call before any byte came is no error: the same range is asked
    // for again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastFileError(errno);
      if (failed) *failed = true;
      return false;
    }
    // The drive has shrunk under us: that is its end.
    if (got == 0) return false;
    done += static_cast<uint64_t>(got);
  }
  return true;
}

// Finds a byte in three steps: chunk number to part, byte of the part to piece, piece to an offset
// on one of the drives. A part begins on a fresh chunk number even when the part before it ends in
// a short chunk. Read changes the member `bounce_`, so two threads must not read through one
// source at the same time.
class DriveChunkSource : public ChunkSource {
 public:
  DriveChunkSource(std::shared_ptr<DriveFiles> files, const DriveRecording& recording,
                   std::vector<std::string> notes)
      : files_(std::move(files)) {
    facts_.Wrapping = "drive";
    facts_.Showing = recording.Showing;
    facts_.Notes = std::move(notes);
    facts_.Notes.insert(facts_.Notes.end(), recording.Notes.begin(), recording.Notes.end());
    uint64_t chunks = 0;
    for (size_t i = 0; i < recording.Parts.size(); ++i) {
      const DrivePart& p = recording.Parts[i];
      Part part;
      part.FirstChunk = chunks;
      part.Bytes = p.Bytes;
      part.Pieces = p.Pieces;
      uint64_t at = 0;
      for (const DrivePiece& piece : part.Pieces) {
        // Running sums: pieces of 1000 and 500 bytes get the starts 0 and 1000, the sorted list
        // that ReadPart and Prefetch search.
        part.Starts.push_back(at);
        at += piece.Length;
      }
      const uint64_t partChunks = p.Bytes / ChunkSize + (p.Bytes % ChunkSize != 0);
      if (p.Bytes % ChunkSize != 0 && i + 1 != recording.Parts.size())
        facts_.Notes.push_back("Part " + std::to_string(i + 1) + " ends in a short chunk: chunk #" +
                               std::to_string(chunks + partChunks - 1) + " holds only " +
                               std::to_string(p.Bytes % ChunkSize) + " bytes.");
      chunks += partChunks;
      // Chunks before the last count whole and the last one as it is, so that Chunks() comes out
      // equal to `chunks`. Parts of 2.5 and 1.25 chunks take 3 and 2 chunk numbers: bytes_ is 4.25
      // * ChunkSize, which Chunks() rounds up to 5.
      bytes_ = (chunks - 1) * ChunkSize + (p.Bytes - (partChunks - 1) * ChunkSize);
      parts_.push_back(std::move(part));
    }
  }

  uint64_t Bytes() const override { return bytes_; }

  uint32_t ReadPart(uint64_t n, uint32_t offset, uint8_t* to, uint32_t count,
                    bool* failed) override {
    if (failed) *failed = false;
    const Part* part = PartOf(n);
    if (!part) return 0;
    const uint64_t k = n - part->FirstChunk;
    // The subtraction cannot wrap: PartOf gives a part only when k * ChunkSize lies below its
    // bytes.
    const uint32_t length =
        static_cast<uint32_t>(std::min<uint64_t>(ChunkSize, part->Bytes - k * ChunkSize));
    if (offset >= length) return 0;
    count = std::min(count, length - offset);
    uint64_t pos = k * ChunkSize + offset;
    // The first start past `pos` belongs to the next piece, so the one before it holds `pos`. For
    // a part without pieces i is -1, which as a size_t lies past size(), and the loop below does
    // not run.
    auto i =
        std::upper_bound(part->Starts.begin(), part->Starts.end(), pos) - part->Starts.begin() - 1;
    uint32_t done = 0;
    // A chunk may straddle pieces, even pieces on different drives; after the first round `in` is
    // 0 because `pos` has reached the start of the next piece.
    while (done < count && static_cast<size_t>(i) < part->Pieces.size()) {
      const DrivePiece& piece = part->Pieces[i];
      const uint64_t in = pos - part->Starts[i];
      const uint32_t take =
          static_cast<uint32_t>(std::min<uint64_t>(count - done, piece.Length - in));
      // Counts only the pieces that came whole; what a broken read put into `to` beyond `done` is
      // not reported.
      if (!Read(piece, piece.Offset + in, to + done, take, failed)) return done;
      done += take;
      pos += take;
      ++i;
    }
    return done;
  }

  void ExpectRandomReads(bool random) override {
    for (const THandle f : files_->File)
      if (f != INVALID_HANDLE_VALUE) FileExpectRandomReads(f, random);
  }
  // Hints from the start of chunk n to the end of the piece that holds it at most; what the chunk
  // holds in later pieces gets no hint.
  void Prefetch(uint64_t n, uint32_t count) override {
    const Part* part = PartOf(n);
    if (!part || part->Pieces.empty()) return;
    const uint64_t pos = (n - part->FirstChunk) * ChunkSize;
    const auto i =
        std::upper_bound(part->Starts.begin(), part->Starts.end(), pos) - part->Starts.begin() - 1;
    const DrivePiece& piece = part->Pieces[i];
    const uint64_t in = pos - part->Starts[i];
    if (in < piece.Length)
      FilePrefetch(files_->File[piece.Drive], piece.Offset + in,
                   static_cast<uint32_t>(std::min<uint64_t>(count, piece.Length - in)));
  }

 private:
  struct Part {
    uint64_t FirstChunk = 0, Bytes = 0;
    std::vector<DrivePiece> Pieces;
    std::vector<uint64_t> Starts;  // of each piece in the part's bytes
  };

  // The last part that begins at or before n, or null when n lies past that part's bytes. With
  // parts beginning at chunks 0 and 3 and the second two chunks long, n = 3 gives the second part,
  // while n = 5 gives k = 2 and null.
  const Part* PartOf(uint64_t n) const {
    auto p = std::upper_bound(parts_.begin(), parts_.end(), n,
                              [](uint64_t k, const Part& x) { return k < x.FirstChunk; });
    if (p == parts_.begin()) return nullptr;
    --p;
    const uint64_t k = n - p->FirstChunk;
    if (k * ChunkSize >= p->Bytes) return nullptr;
    return &*p;
  }

  // A swapped drive's words are swapped back whole: a read that starts or ends inside one
  // reads it all.
  bool Read(const DrivePiece& piece, uint64_t at, uint8_t* to, uint32_t count, bool* failed) {
    const THandle file = files_->File[piece.Drive];
    if (!piece.Swapped) return ReadAt(file, at, to, count, failed);
    // Whole words can be swapped in the caller's own buffer; an odd start or length needs the
    // detour through `bounce_`.
    if (at % 2 == 0 && count % 2 == 0) {
      if (!ReadAt(file, at, to, count, failed)) return false;
      SwapWords(to, count);
      return true;
    }
    // Widens the range to even bounds: for at = 5 and count = 4 it reads bytes 4 to 9 (from = 4,
    // end = 10), swaps them and copies four bytes from the second on.
    const uint64_t from = at & ~uint64_t{1};
    const uint64_t end = (at + count + 1) & ~uint64_t{1};
    bounce_.resize(end - from);
    if (!ReadAt(file, from, bounce_.data(), end - from, failed)) return false;
    SwapWords(bounce_.data(), bounce_.size());
    std::memcpy(to, bounce_.data() + (at - from), count);
    return true;
  }

  // Shared ownership keeps the drives' handles in place as long as this source lives.
  std::shared_ptr<DriveFiles> files_;
  std::vector<Part> parts_;
  uint64_t bytes_ = 0;
  std::vector<uint8_t> bounce_;
};

// The size of a drive: a device's is where it ends.
bool SizeOf(THandle file, const std::string& path, uint64_t& size, std::string* why) {
  if (IsRegularFile(path)) {
    size = FileSize(file);
    return true;
  }
  // A pipe cannot seek and gives -1 here. Moving the file position does no harm, since the reads
  // use pread with offsets of their own.
  const off_t end = ::lseek(file, 0, SEEK_END);
  if (end <= 0) {
    if (why)
      *why =
          "it cannot be read in place (a drive is read from an image file or a device, not a "
          "pipe)";
    return false;
  }
  size = static_cast<uint64_t>(end);
  return true;
}

// Slot 0 is the first drive and slot 1 the second; an empty path leaves its slot as DriveFiles
// sets it up. On failure the shared pointer lets go of what was opened before.
std::shared_ptr<DriveFiles> OpenDrives(const std::string& path, const std::string& second,
                                       std::string* why) {
  auto files = std::make_shared<DriveFiles>();
  const std::string* paths[2] = {&path, &second};
  for (int i = 0; i < 2; ++i) {
    if (paths[i]->empty()) continue;
    files->File[i] = FileOpenRead(*paths[i]);
    if (files->File[i] == INVALID_HANDLE_VALUE) {
      if (why)
        *why = (i == 1 ? "the second drive " + second + ": " : std::string()) + LastFileErrorText();
      return nullptr;
    }
    std::string problem;
    if (!SizeOf(files->File[i], *paths[i], files->Size[i], &problem)) {
      if (why) *why = (i == 1 ? "the second drive " + second + ": " : std::string()) + problem;
      return nullptr;
    }
  }
  return files;
}

}  // namespace

// Takes over the recording's own notes; those on the drive as a whole stay in the listing.
HeldRecording HeldRecordingOf(const DriveRecording& recording) {
  HeldRecording held;
  held.Number = recording.Number;
  held.Facts.Wrapping = "drive";
  held.Facts.Showing = recording.Showing;
  held.Facts.Notes = recording.Notes;
  held.Bytes = recording.Bytes();
  return held;
}

std::optional<DriveListing> ListDrive(const std::string& path, const std::string& second,
                                      std::string* why) {
  const auto files = OpenDrives(path, second, why);
  if (!files) return std::nullopt;
  // 0 asks for each recording, which leaves out where the stream bytes lie; the listing can
  // therefore outlive `files`.
  return ReadDrive(*files, 0, why);
}

std::unique_ptr<ChunkSource> OpenDriveRecording(std::shared_ptr<DriveFiles> files, uint32_t number,
                                                std::string* why) {
  // Naming one recording makes ReadDrive keep the places of its bytes, which the chunk source
  // needs. Numbers begin at 1, so a `number` of 0 finds nothing below and is refused.
  auto listing = ReadDrive(*files, number, why);
  if (!listing) return nullptr;
  const auto found = std::find_if(listing->Recordings.begin(), listing->Recordings.end(),
                                  [number](const DriveRecording& r) { return r.Number == number; });
  if (found == listing->Recordings.end()) {
    // The space at the end keeps "Recording 1 " from matching a note on recording 12. When several
    // notes match, the last one is given as the reason.
    const std::string prefix = "Recording " + std::to_string(number) + " ";
    std::string reason;
    for (const std::string& note : listing->Notes)
      if (note.rfind(prefix, 0) == 0) reason = note;
    if (why)
      *why = !reason.empty() ? reason
                             : "The drive holds no recording " + std::to_string(number) +
                                   " (quenby-cli list DRIVE lists those it holds).";
    return nullptr;
  }
  if (found->Encrypted()) {
    if (why) *why = EncryptedRecordingText(number) + ".";
    return nullptr;
  }
  if (found->Parts.empty()) {
    if (why) *why = "Recording " + std::to_string(number) + " holds no stream that can be read.";
    return nullptr;
  }
  return std::make_unique<DriveChunkSource>(std::move(files), *found, std::move(listing->Notes));
}

std::unique_ptr<ChunkSource> OpenDriveRecording(const std::string& path, const std::string& second,
                                                uint32_t number, std::string* why) {
  auto files = OpenDrives(path, second, why);
  if (!files) return nullptr;
  return OpenDriveRecording(std::move(files), number, why);
}
