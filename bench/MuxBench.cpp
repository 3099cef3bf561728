// Times the Matroska and transport stream outputs over a long recording's worth of pictures and
// audio frames, beside the floor of writing the same bytes as they come, and reports each
// one's peak memory (each runs in a process of its own).
//
//   build/bench/mux_bench [GIB] [FOLDER]      (default: 1 GiB into /dev/shm)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "elementary.hpp"
#include "mpeg/PictureClock.h"
#include "mux/AvMuxer.h"

namespace fs = std::filesystem;

namespace {

struct Source {
  tybuild::VideoStream video;
  tybuild::AudioStream audio;
};

Source Encode(const fs::path& folder) {
  const std::string v = (folder / "v.m2v").string(), a = (folder / "a.mp2").string();
  const std::string video =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=10"
      " -vf noise=alls=20:allf=t -c:v mpeg2video -g 15 -bf 2 -b:v 6M -maxrate 6M -bufsize 1835008"
      " -f mpeg2video '" +
      v + "'";
  const std::string audio =
      "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=sample_rate=48000:duration=10 -ac 2"
      " -c:a mp2 -b:a 256k -f mp2 '" +
      a + "'";
  if (std::system(video.c_str()) != 0 || std::system(audio.c_str()) != 0) std::exit(1);
  return {tybuild::parse_video(tybuild::read_file(v)), tybuild::parse_audio(tybuild::read_file(a))};
}

// The pictures and audio of the source over and over, on one timeline, until `total` bytes.
template <typename Video, typename Audio>
void Feed(const Source& s, uint64_t total, Video&& video, Audio&& audio) {
  const int64_t span = int64_t(s.video.pictures.size()) * 3003;
  const int64_t audioTicks = 2160;
  uint64_t fed = 0;
  for (int64_t loop = 0; fed < total; ++loop) {
    size_t frame = 0;
    for (const auto& p : s.video.pictures) {
      const int64_t decode = loop * span + int64_t(&p - s.video.pictures.data()) * 3003;
      while (frame < s.audio.frames.size() && int64_t(frame) * audioTicks + loop * span <= decode) {
        const auto& f = s.audio.frames[frame];
        audio(s.audio.data.data() + f.begin, f.size,
              uint32_t(loop * span + int64_t(frame) * audioTicks));
        fed += f.size;
        ++frame;
      }
      video(s.video.data.data() + p.begin, p.end - p.begin,
            uint32_t(loop * span + p.display_index * 3003 + 6006));
      fed += p.end - p.begin;
    }
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Run(const char* name, const Source& s, uint64_t total, const fs::path& folder) {
  const pid_t child = fork();
  if (child == 0) {
    const fs::path out = folder / (std::string("mux-bench.") + name);
    const auto start = std::chrono::steady_clock::now();
    const std::string kind = name;
    if (kind == "floor") {
      FILE* f = std::fopen(out.c_str(), "wb");
      auto put = [f](const uint8_t* b, size_t n, uint32_t) { std::fwrite(b, 1, n, f); };
      Feed(s, total, put, put);
      std::fclose(f);
    } else {
      MuxerSettings settings;
      auto muxer = kind == "matroska" ? MakeMatroskaMuxer(out.string(), settings)
                                      : MakeTransportStreamMuxer(out.string(), settings);
      std::string failed;
      if (!muxer->Open({}, failed)) _exit(1);
      const uint8_t header[16] = {};
      // The pictures timed as the record walk times them.
      mpeg::PictureClock clock;
      std::vector<uint8_t> scratch;
      bool first = true;
      Feed(
          s, total,
          [&](const uint8_t* b, size_t n, uint32_t pts) {
            const std::span<const uint8_t> piece(b, n);
            PictureUnit picture;
            picture.Bytes = std::span(&piece, 1);
            picture.Size = uint32_t(n);
            picture.PesHeader = header;
            picture.Pts = pts;
            picture.First = first;
            first = false;
            TimePicture(clock, picture, scratch);
            if (muxer->Write(picture) != PictureWrite::Written) _exit(1);
          },
          [&](const uint8_t* b, size_t n, uint32_t pts) {
            AudioUnit audio;
            audio.PesHeader = header;
            audio.Pts = pts;
            audio.Bytes = std::span(b, n);
            if (!muxer->Write(audio)) _exit(1);
          });
      if (!muxer->Close(MuxEnd::Complete)) _exit(1);
    }
    const double seconds = Seconds(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-9s %7.2f s  %7.1f MiB/s  peak %6.1f MiB  output %6.0f MiB\n", name, seconds,
                double(total) / seconds / (1 << 20), usage.ru_maxrss / 1024.0,
                double(fs::file_size(out)) / (1 << 20));
    std::fflush(stdout);
    fs::remove(out);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%s failed\n", name);
}

}  // namespace

int main(int argc, char** argv) {
  const double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
  const fs::path folder = argc > 2 ? argv[2] : "/dev/shm";
  const fs::path scratch = folder / ("mux-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const Source s = Encode(scratch);
  const uint64_t total = uint64_t(gib * double(1ull << 30));
  std::printf("%.2f GiB of 720x480 MPEG-2 at 6 Mbit/s and MP2 at 256 kbit/s into %s\n", gib,
              folder.c_str());
  std::fflush(stdout);
  for (const char* name : {"floor", "matroska", "ts", "floor", "matroska", "ts"})
    Run(name, s, total, scratch);
  fs::remove_all(scratch);
}
