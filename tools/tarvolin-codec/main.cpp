// tarvolin-codec: encodes raw 16-bit PCM into the voice data of a modem codec and decodes
// modem voice data back into raw PCM, through the same codec registry the program uses,
// chunk by chunk as the voice streams do.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "voice/codec_registry.h"
#include "voice/dle_shielding.h"

namespace {

using namespace tarvolin;

constexpr const char* kProgram = "tarvolin-codec";
constexpr uint32_t kDefaultChunk = 64000;             // 8 x 8000 Hz: four seconds of PCM
constexpr uint32_t kMaxChunk = 64u * 1024u * 1024u;

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

struct CodecInfo {
  const char* name;
  const char* description;
  uint32_t decodeUnit;  // decoder input that keeps the codec's state whole across calls (bytes)
  uint32_t encodeUnit;  // encoder input that ends each call on a whole byte (bytes)
};

const CodecInfo kCodecInfo[] = {
    {"Rockwell2", "Rockwell ADPCM, 2-bit codes from the least significant bit", 2, 8},
    {"Rockwell3", "Rockwell ADPCM, 3-bit codes from the least significant bit", 6, 16},
    {"Rockwell4", "Rockwell ADPCM, 4-bit codes from the least significant bit", 2, 4},
    {"8bitPCM", "8-bit linear, unsigned (offset 128)", 1, 2},
    {"8bitSIG", "8-bit linear, signed", 1, 2},
    {"16bit", "16-bit linear, little-endian, unchanged", 1, 1},
    {"ALAW", "G.711 A-law", 1, 2},
    {"ULAW", "G.711 mu-law", 1, 2},
    {"GSM", "GSM 06.10 full rate, 33-byte frame per 160 samples", 33, 320},
    {"GSMH", "GSM 06.10 full rate, 38-byte framed block per 160 samples", 38, 320},
    {"Zyxel2", "Zyxel ADPCM, 2-bit codes, 4 per byte", 1, 2},
    {"Zyxel3", "Zyxel ADPCM, 3-bit codes, 8 per 3 bytes", 3, 2},
    {"Zyxel4", "Zyxel ADPCM, 4-bit codes, 2 per byte", 1, 2},
    {"Zyxel3N", "Zyxel ADPCM, 3-bit codes, 5 per 2 bytes with a marker bit", 2, 2},
};

const CodecInfo* InfoFor(uint32_t id) {
  const char* name = CodecNameFromId(id);
  for (const auto& info : kCodecInfo)
    if (std::strcmp(info.name, name) == 0) return &info;
  return nullptr;
}

void PrintHelp(FILE* to) {
  std::fprintf(to,
      "Usage: %s encode -c CODEC [options] INPUT OUTPUT\n"
      "       %s decode -c CODEC [options] INPUT OUTPUT\n"
      "       %s --list | --help\n"
      "\n"
      "Converts between raw PCM (16-bit signed little-endian mono, any sample rate) and the\n"
      "voice data a modem sends and receives with one of its codecs.\n"
      "\n"
      "  encode   PCM -> modem voice data, as it is sent to the modem: every data byte 16\n"
      "           (DLE) is doubled (use --plain for the data without the doubling)\n"
      "  decode   modem voice data -> PCM. The input is plain voice data, as the serial port\n"
      "           hands it on; use --dle-shielded for a raw capture of the serial line\n"
      "\n"
      "Options:\n"
      "  -c, --codec NAME      codec (see --list). As in a modem command set, the first codec\n"
      "                        whose name NAME contains is taken, ignoring case\n"
      "  -s, --chunk BYTES     input bytes per codec call (default %u: four seconds of\n"
      "                        8000 Hz PCM). The ADPCM decoders keep their state across\n"
      "                        calls only at whole groups of bytes; a note says when the\n"
      "                        chunk size cuts them\n"
      "  -D, --dle-shielded    decode: the input still carries the DLE shielding of the serial\n"
      "                        line; DLE DLE becomes one byte 16, other DLE codes (keys, busy,\n"
      "                        end of data) are dropped and listed on standard error\n"
      "  -p, --plain           encode: write the voice data without the DLE doubling\n"
      "  -v, --verbose         print a summary on standard error\n"
      "  -l, --list            list the codecs\n"
      "  -h, --help            show this help\n"
      "\n"
      "INPUT and OUTPUT may be '-' for standard input and output. An odd last byte of PCM\n"
      "input is ignored with a warning; input the codec cannot take (less than a GSM block\n"
      "of 320 bytes) is reported and left out.\n"
      "\n"
      "Exit status: 0 success, 1 a file could not be read or written or the codec failed,\n"
      "2 a usage error (unknown codec or option, missing argument).\n",
      kProgram, kProgram, kProgram, kDefaultChunk);
}

void PrintList() {
  std::printf("%-10s %4s %5s  %s\n", "Codec", "Id", "{vbs}", "Modem data");
  for (const auto& info : kCodecInfo)
    std::printf("%-10s %4u %5u  %s\n", info.name, CodecIdFromName(info.name),
                CodecBitsPerSample(info.name), info.description);
}

struct Options {
  std::string command;
  std::string codec;
  uint32_t chunk = kDefaultChunk;
  bool dleShielded = false;
  bool plain = false;
  bool verbose = false;
  std::vector<std::string> files;
};

int UsageError(const char* format, const char* arg) {
  std::fprintf(stderr, "%s: ", kProgram);
  std::fprintf(stderr, format, arg);
  std::fprintf(stderr, "\nTry '%s --help'.\n", kProgram);
  return kUsage;
}

bool ParseChunk(const char* text, uint32_t* chunk) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end || text[0] == '-' || v == 0 || v > kMaxChunk) return false;
  *chunk = static_cast<uint32_t>(v);
  return true;
}

// Returns kOk, or an exit code after printing the reason; *done is set when the command
// (--help, --list) has already run.
int ParseArgs(int argc, char** argv, Options* o, bool* done) {
  *done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "-h" || a == "--help") {
      PrintHelp(stdout);
      *done = true;
      return kOk;
    } else if (a == "-l" || a == "--list") {
      PrintList();
      *done = true;
      return kOk;
    } else if (a == "-c" || a == "--codec") {
      const char* v = value();
      if (!v) return UsageError("option %s needs a codec name", a.c_str());
      o->codec = v;
    } else if (a.rfind("--codec=", 0) == 0) {
      o->codec = a.substr(8);
    } else if (a == "-s" || a == "--chunk") {
      const char* v = value();
      if (!v) return UsageError("option %s needs a size in bytes", a.c_str());
      if (!ParseChunk(v, &o->chunk)) return UsageError("bad chunk size \"%s\" (1 to 67108864 bytes)", v);
    } else if (a.rfind("--chunk=", 0) == 0) {
      if (!ParseChunk(a.c_str() + 8, &o->chunk))
        return UsageError("bad chunk size \"%s\" (1 to 67108864 bytes)", a.c_str() + 8);
    } else if (a == "-D" || a == "--dle-shielded") {
      o->dleShielded = true;
    } else if (a == "-p" || a == "--plain") {
      o->plain = true;
    } else if (a == "-v" || a == "--verbose") {
      o->verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option \"%s\"", a.c_str());
    } else if (o->command.empty()) {
      if (a != "encode" && a != "decode") return UsageError("unknown command \"%s\" (encode or decode)", a.c_str());
      o->command = a;
    } else {
      o->files.push_back(a);
    }
  }
  if (o->command.empty()) return UsageError("%s", "no command given (encode, decode, --list or --help)");
  if (o->codec.empty()) return UsageError("%s", "no codec given (-c NAME; see --list)");
  if (o->files.size() != 2) return UsageError("%s", "expected an INPUT and an OUTPUT file");
  if (o->dleShielded && o->command != "decode") return UsageError("%s", "--dle-shielded applies to decode only");
  if (o->plain && o->command != "encode") return UsageError("%s", "--plain applies to encode only");
  return kOk;
}

bool ReadAll(const std::string& path, std::vector<uint8_t>* data) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "%s: cannot open \"%s\": %s\n", kProgram, path.c_str(), std::strerror(errno));
    return false;
  }
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  const bool failed = std::ferror(f);
  const int err = errno;
  if (f != stdin) std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "%s: cannot read \"%s\": %s\n", kProgram, path.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

// Writes the output; the file is created only now, after the input was converted.
bool WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "%s: cannot create \"%s\": %s\n", kProgram, path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  int err = errno;
  if (std::fflush(f) != 0) ok = false, err = errno;
  if (f != stdout && std::fclose(f) != 0) ok = false, err = errno;
  if (!ok) std::fprintf(stderr, "%s: cannot write \"%s\": %s\n", kProgram, path.c_str(), std::strerror(err));
  return ok;
}

// Runs the whole input through the codec, at most chunk bytes per call; input a call leaves
// unconsumed is offered again with the next call. Returns the bytes never consumed.
size_t Stream(VoiceCodec* codec, bool encode, const std::vector<uint8_t>& in, uint32_t chunk,
              uint32_t capacity, std::vector<uint8_t>* out, bool* failed) {
  std::vector<uint8_t> buffer(capacity);
  size_t pos = 0;
  *failed = false;
  while (pos < in.size()) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, in.size() - pos));
    uint32_t written = capacity;
    const int ok = encode ? EncodeVoice(codec, in.data() + pos, &n, buffer.data(), &written)
                          : DecodeVoice(codec, in.data() + pos, &n, buffer.data(), &written);
    if (ok != 1) {
      *failed = true;
      break;
    }
    out->insert(out->end(), buffer.begin(), buffer.begin() + written);
    if (n == 0) break;  // the rest is too short for the codec
    pos += n;
  }
  return in.size() - pos;
}

int Run(const Options& o) {
  const uint32_t id = CodecIdFromName(o.codec.c_str());
  if (id == kCodecUnknown) {
    std::fprintf(stderr, "%s: unknown codec \"%s\"; known codecs:", kProgram, o.codec.c_str());
    for (const auto& info : kCodecInfo) std::fprintf(stderr, " %s", info.name);
    std::fprintf(stderr, "\n");
    return kUsage;
  }
  const CodecInfo* info = InfoFor(id);
  const char* name = CodecNameFromId(id);
  if (!EqualsNoCase(o.codec, name))
    std::fprintf(stderr, "%s: note: codec \"%s\" is taken as %s\n", kProgram, o.codec.c_str(), name);

  const bool encode = o.command == "encode";
  std::vector<uint8_t> input;
  if (!ReadAll(o.files[0], &input)) return kFailed;

  if (encode && input.size() % 2) {
    std::fprintf(stderr, "%s: warning: the PCM input has an odd size (%zu bytes); the last byte is ignored\n",
                 kProgram, input.size());
    input.pop_back();
  }
  if (!encode && o.dleShielded) {
    UnshieldedStream s = RemoveDleShielding(input.data(), input.size());
    if (!s.codes.empty()) {
      std::fprintf(stderr, "%s: note: dropped %zu DLE code(s) from the input:", kProgram, s.codes.size());
      for (size_t i = 0; i < s.codes.size() && i < 32; ++i) {
        const uint8_t c = s.codes[i];
        if (c >= 0x21 && c < 0x7F)
          std::fprintf(stderr, " '%c'", c);
        else
          std::fprintf(stderr, " 0x%02X", c);
      }
      std::fprintf(stderr, "%s\n", s.codes.size() > 32 ? " ..." : "");
    }
    if (s.trailingDle) std::fprintf(stderr, "%s: note: the input ends with a lone DLE, dropped\n", kProgram);
    input = std::move(s.data);
  }

  if (info) {
    const uint32_t unit = encode ? info->encodeUnit : info->decodeUnit;
    if (o.chunk % unit && o.chunk < input.size())
      std::fprintf(stderr,
                   "%s: note: a chunk of %u bytes is not a multiple of %u; %s\n", kProgram, o.chunk, unit,
                   encode ? "each call ends on a padded byte or a cut block"
                          : "codes cut at chunk boundaries are lost");
  }

  VoiceCodec* codec = CreateVoiceCodec(o.codec.c_str(), encode);
  if (!codec) {
    std::fprintf(stderr, "%s: could not create codec \"%s\": out of memory\n", kProgram, o.codec.c_str());
    return kFailed;
  }
  // Room for the largest output of a chunk: doubled bytes when encoding, the 8 samples of a
  // 2-bit code byte (or a GSM frame's 320 bytes per 33) when decoding. Only a flood of
  // Rockwell reset words asks for more; that silence is cut at the capacity.
  const uint32_t capacity = encode ? 2 * o.chunk + 16 : 16 * o.chunk + 4096;
  std::vector<uint8_t> output;
  bool failed = false;
  const size_t left = Stream(codec, encode, input, o.chunk, capacity, &output, &failed);
  FreeVoiceCodec(codec);
  if (failed) {
    std::fprintf(stderr, "%s: the codec refused the data\n", kProgram);
    return kFailed;
  }
  // The tail 0x00 0xA5 0xA5 of the last "GSMH" block is left behind by the frame search.
  const bool gsmhTail = !encode && id == kCodecGsmH && left == 3 && input[input.size() - 3] == 0x00 &&
                        input[input.size() - 2] == 0xA5 && input[input.size() - 1] == 0xA5;
  if (left && !gsmhTail)
    std::fprintf(stderr, "%s: warning: the last %zu input byte(s) %s and were left out\n", kProgram, left,
                 encode ? "do not fill a whole block" : "do not form a whole frame or group");
  if (encode && o.plain) output = RemoveDleShielding(output.data(), output.size()).data;
  if (!WriteAll(o.files[1], output)) return kFailed;
  if (o.verbose)
    std::fprintf(stderr, "%s: %s %s: %zu bytes in, %zu bytes out\n", kProgram, encode ? "encoded" : "decoded",
                 name, input.size() - left, output.size());
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool done = false;
  const int parsed = ParseArgs(argc, argv, &options, &done);
  if (parsed != kOk || done) return parsed;
  return Run(options);
}
