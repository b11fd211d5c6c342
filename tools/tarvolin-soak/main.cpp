// Checks recordings for scripts/soak: opens each WAVE file with libsndfile and prints its
// length, or why it does not open.
//
//   tarvolin-soak wave-lengths FILE...
//
// One line per file: "<seconds> <file>" (seconds with two decimals), or "BAD <file>: <reason>".
// The status is 1 when any file is bad, 2 on a wrong command line.
#include <sndfile.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "wave-lengths") != 0) {
    std::fprintf(stderr, "usage: tarvolin-soak wave-lengths FILE...\n");
    return 2;
  }
  int bad = 0;
  for (int i = 2; i < argc; ++i) {
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[i], SFM_READ, &info);
    if (!file) {
      std::printf("BAD %s: %s\n", argv[i], sf_strerror(nullptr));
      ++bad;
      continue;
    }
    sf_close(file);
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || info.samplerate <= 0) {
      std::printf("BAD %s: not a WAVE file\n", argv[i]);
      ++bad;
      continue;
    }
    std::printf("%.2f %s\n", static_cast<double>(info.frames) / info.samplerate, argv[i]);
  }
  return bad ? 1 : 0;
}
