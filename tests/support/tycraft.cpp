// tycraft: writes crafted recording chunks to stdout, for fault tests. Each kind is a
// chunk that a recorder would not write but a reader must survive; tests place them
// into real recordings (dd ... conv=notrunc) or use them alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunkSize = 131072;
constexpr std::uint32_t kMaxSize = (1u << 20) - 1;  // the largest a 20-bit size field says

const char kUsage[] = R"(usage: tycraft KIND [--chunks N] [--seed S] > OUT
  random      pseudo-random bytes from --seed (default 1), --chunks chunks (default 1)
  full-table  a record table of 8191 records that fills the chunk to its last 12 bytes;
              the last record, a video PES header, has no room for its 16-byte copy
  over-table  a table of 8192 records without payload: it runs 4 bytes past the chunk
  max-size    records whose size fields say 1048575: two that own no payload (other
              types), an empty audio record, then a video record that cannot fit
Every kind but random is written --chunks times.
)";

using Chunk = std::vector<std::uint8_t>;

// Record header: a 20-bit size and a 4-bit subtype, big-endian, then the type.
void put_record(Chunk& c, std::size_t index, std::uint32_t size, std::uint8_t subtype,
                std::uint8_t type) {
  std::uint8_t* h = c.data() + 4 + 16 * index;
  h[0] = static_cast<std::uint8_t>(size >> 12);
  h[1] = static_cast<std::uint8_t>(size >> 4);
  h[2] = static_cast<std::uint8_t>((size & 0xF) << 4 | subtype);
  h[3] = type;
}

Chunk with_count(std::size_t count) {
  Chunk c(kChunkSize, 0);
  c[0] = static_cast<std::uint8_t>(count);
  c[1] = static_cast<std::uint8_t>(count >> 8);
  c[3] = 0x80;  // a 16-bit count, as recorders mark it
  return c;
}

// Records that own nothing, or nothing but their zero bytes, so that the table is walked
// to its end; the last one claims room the chunk does not have. A table that runs past the
// chunk leaves no payload area at all, so it holds only records without payload.
Chunk table_chunk(std::size_t count) {
  Chunk c = with_count(count);
  const std::size_t room = (kChunkSize - 4) / 16;  // entries that fit
  const int kinds = count > room ? 2 : 4;
  for (std::size_t i = 0; i + 1 < count && i < room; ++i) {
    switch (i % kinds) {
      case 0:
        put_record(c, i, 0x80002, 0xE, 0x01);
        break;  // closed captions
      case 1:
        put_record(c, i, kMaxSize, 0xE, 0x02);
        break;
      case 2:
        put_record(c, i, 0, 2, 0xE0);
        break;  // empty video data
      default:
        put_record(c, i, 0, 2, 0xC0);
        break;  // empty audio data
    }
  }
  if (count - 1 < room) put_record(c, count - 1, 16, 6, 0xE0);
  return c;
}

Chunk max_size_chunk() {
  Chunk c = with_count(5);
  put_record(c, 0, kMaxSize, 0xE, 0x01);
  put_record(c, 1, kMaxSize, 0xE, 0x02);
  put_record(c, 2, 0, 2, 0xC0);
  put_record(c, 3, kMaxSize, 2, 0xE0);
  put_record(c, 4, kMaxSize, 3, 0xC0);  // never reached: the walk stops at the record before
  return c;
}

// splitmix64: the same bytes for the same seed on every machine.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

[[noreturn]] void usage_error(const std::string& msg) {
  std::fprintf(stderr, "tycraft: %s\n%s", msg.c_str(), kUsage);
  std::exit(2);
}

long long number(const char* s, const char* opt) {
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (!*s || *end || v < 0) usage_error(std::string("bad number for ") + opt + ": " + s);
  return v;
}

void put(const Chunk& c) {
  if (std::fwrite(c.data(), 1, c.size(), stdout) != c.size()) {
    std::perror("tycraft");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage_error("no kind");
  const std::string kind = argv[1];
  if (kind == "-h" || kind == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  long long chunks = 1;
  std::uint64_t seed = 1;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) usage_error(opt + " needs a value");
    if (opt == "--chunks")
      chunks = number(argv[++i], "--chunks");
    else if (opt == "--seed")
      seed = static_cast<std::uint64_t>(number(argv[++i], "--seed"));
    else
      usage_error("unknown option " + opt);
  }

  Chunk c;
  if (kind == "full-table")
    c = table_chunk(8191);
  else if (kind == "over-table")
    c = table_chunk(8192);
  else if (kind == "max-size")
    c = max_size_chunk();
  else if (kind != "random")
    usage_error("unknown kind " + kind);

  std::uint64_t state = seed;
  for (long long n = 0; n < chunks; ++n) {
    if (kind == "random") {
      c.resize(kChunkSize);
      for (std::size_t i = 0; i < kChunkSize; i += 8) {
        const std::uint64_t r = next_random(state);
        for (int k = 0; k < 8; ++k) c[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
      }
    }
    put(c);
  }
  if (std::fflush(stdout) != 0) {
    std::perror("tycraft");
    return 1;
  }
  return 0;
}
