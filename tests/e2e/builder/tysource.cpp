// tysource: reads a recording of any kind through its chunk source, writes the chunks as a plain
// recording and prints what the source tells of the file, for the builder's tests.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "tystream/ChunkSource.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tysource RECORDING OUT.ty\n";
    return 2;
  }
  std::string why;
  const auto source = OpenChunkSource(argv[1], &why);
  if (!source) {
    std::cerr << "tysource: " << why << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  auto chunk = std::make_unique<TyChunk>();
  uint64_t n = 0;
  for (bool failed = false; source->ReadChunk(n, *chunk, &failed) > 0; ++n)
    out.write(reinterpret_cast<const char*>(chunk->Bytes), chunk->Length);
  if (!out.flush()) return 1;

  const ChunkSourceFacts& facts = source->Facts();
  std::cout << "container=" << facts.Wrapping << " chunks=" << n << " bytes=" << source->Bytes()
            << "\n";
  for (const auto& note : facts.Notes) std::cout << "note=" << note << "\n";
  if (const auto& s = facts.Showing) {
    const auto field = [](const char* name, const std::optional<std::string>& v) {
      std::cout << name << "=" << v.value_or("-") << "\n";
    };
    field("title", s->Title);
    field("episode", s->EpisodeTitle);
    field("series", s->SeriesTitle);
    field("description", s->Description);
    field("callsign", s->Callsign);
    field("time", s->Time);
    field("date", s->Date());
    field("aired", s->OriginalAirDate);
    field("duration", s->Duration);
    std::cout << "seconds=" << (s->DurationSeconds() ? std::to_string(*s->DurationSeconds()) : "-")
              << "\n";
  }
  return 0;
}
