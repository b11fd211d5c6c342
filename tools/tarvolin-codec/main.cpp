// tarvolin-codec: encodes 16-bit PCM (raw or from a WAVE file) into the voice data of a modem
// codec and decodes modem voice data back into PCM (raw or a WAVE file), through the same
// codec registry and WAVE reader and writer the program uses, chunk by chunk as the voice
// streams do. The input is streamed: memory stays bounded whatever its size.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audiofile/wave_file.h"
#include "core/program_log.h"
#include "core/text.h"
#include "voice/codec_registry.h"
#include "voice/dle_shielding.h"

namespace {

using namespace tarvolin;

constexpr const char* kProgram = "tarvolin-codec";
constexpr uint32_t kDefaultChunk = 64000;             // 8 x 8000 Hz: four seconds of PCM
constexpr uint32_t kMaxChunk = 64u * 1024u * 1024u;
constexpr uint32_t kDefaultRate = 8000;
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 192000;
constexpr size_t kReadBlock = 65536;  // bytes read from the input at a time

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

struct CodecInfo {
  const char* name;
  const char* description;
};

const CodecInfo kCodecInfo[] = {
    {"Rockwell2", "Rockwell ADPCM, 2-bit codes from the least significant bit"},
    {"Rockwell3", "Rockwell ADPCM, 3-bit codes from the least significant bit"},
    {"Rockwell4", "Rockwell ADPCM, 4-bit codes from the least significant bit"},
    {"8bitPCM", "8-bit linear, unsigned (offset 128)"},
    {"8bitSIG", "8-bit linear, signed"},
    {"16bit", "16-bit linear, little-endian, unchanged"},
    {"ALAW", "G.711 A-law"},
    {"ULAW", "G.711 mu-law"},
    {"GSM", "GSM 06.10 full rate, 33-byte frame per 160 samples"},
    {"GSMH", "GSM 06.10 full rate, 38-byte framed block per 160 samples"},
    {"Zyxel2", "Zyxel ADPCM, 2-bit codes, 4 per byte"},
    {"Zyxel3", "Zyxel ADPCM, 3-bit codes, 8 per 3 bytes"},
    {"Zyxel4", "Zyxel ADPCM, 4-bit codes, 2 per byte"},
    {"Zyxel3N", "Zyxel ADPCM, 3-bit codes, 5 per 2 bytes with a marker bit"},
};

void PrintHelp(FILE* to) {
  std::fprintf(to,
      "Usage: %s encode -c CODEC [options] INPUT OUTPUT\n"
      "       %s decode -c CODEC [options] INPUT OUTPUT\n"
      "       %s --list | --help\n"
      "\n"
      "Converts between PCM (16-bit signed little-endian mono) and the voice data a modem\n"
      "sends and receives with one of its codecs. The PCM side (the INPUT of encode, the\n"
      "OUTPUT of decode) is a WAVE file when its name ends in \".wav\" (any case) or with\n"
      "--wav; otherwise, or with --raw, it is raw PCM at any sample rate.\n"
      "\n"
      "  encode   PCM -> modem voice data, as it is sent to the modem: every data byte 16\n"
      "           (DLE) is doubled (use --plain for the data without the doubling). A WAVE\n"
      "           input must be PCM, mono, 8 or 16 bits, at least 7200 Hz; it is read as\n"
      "           the program plays greetings: widened to 16 bits and resampled to --rate\n"
      "  decode   modem voice data -> PCM. The input is plain voice data, as the serial port\n"
      "           hands it on; use --dle-shielded for a raw capture of the serial line. A\n"
      "           WAVE output is 16-bit mono PCM at --rate, as the program's recordings are\n"
      "\n"
      "Options:\n"
      "  -c, --codec NAME      codec (see --list). As in a modem command set, the first codec\n"
      "                        whose name NAME contains is taken, ignoring case\n"
      "  -w, --wav             the PCM side is a WAVE file whatever its name\n"
      "  -R, --raw             the PCM side is raw PCM even when its name ends in .wav\n"
      "  -r, --rate HZ         sample rate of the WAVE side (default %u, the modem's rate)\n"
      "  -s, --chunk BYTES     input bytes per codec call (default %u: four seconds of\n"
      "                        8000 Hz PCM). Codes and frames cut by a chunk boundary go\n"
      "                        on in the next call: the output does not depend on it\n"
      "  -D, --dle-shielded    decode: the input still carries the DLE shielding of the serial\n"
      "                        line; DLE DLE becomes one byte 16, other DLE codes (keys, busy,\n"
      "                        end of data) are dropped and listed on standard error\n"
      "  -p, --plain           encode: write the voice data without the DLE doubling\n"
      "  -v, --verbose         print a summary on standard error\n"
      "  -l, --list            list the codecs\n"
      "  -h, --help            show this help\n"
      "\n"
      "The input is converted as it is read, one chunk at a time, so the memory needed does\n"
      "not grow with the input. INPUT and OUTPUT may be '-' for standard input and output\n"
      "(raw PCM only: a WAVE file needs a name). The output is created when the first data\n"
      "is ready and removed again when the conversion fails. An odd last byte of raw PCM\n"
      "input is ignored with a warning; input the codec cannot take (less than a GSM block\n"
      "of 320 bytes) is reported and left out.\n"
      "\n"
      "Exit status: 0 success, 1 a file could not be read or written, the codec failed, or\n"
      "the decoder found no valid data in its input, 2 a usage error (unknown codec or\n"
      "option, missing argument).\n",
      kProgram, kProgram, kProgram, kDefaultRate, kDefaultChunk);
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
  uint32_t rate = kDefaultRate;
  bool rateGiven = false;
  bool wav = false;
  bool raw = false;
  bool dleShielded = false;
  bool plain = false;
  bool verbose = false;
  std::vector<std::string> files;

  bool encode() const { return command == "encode"; }
  // The file that holds PCM: the input of encode, the output of decode.
  const std::string& pcmFile() const { return encode() ? files[0] : files[1]; }
  bool pcmIsWave() const {
    if (raw) return false;
    if (wav) return true;
    const std::string& name = pcmFile();
    return name.size() > 4 && EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".wav");
  }
};

int UsageError(const char* format, const char* arg) {
  std::fprintf(stderr, "%s: ", kProgram);
  std::fprintf(stderr, format, arg);
  std::fprintf(stderr, "\nTry '%s --help'.\n", kProgram);
  return kUsage;
}

bool ParseNumber(const char* text, uint32_t low, uint32_t high, uint32_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end || text[0] == '-' || v < low || v > high) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseChunk(const char* text, uint32_t* chunk) { return ParseNumber(text, 1, kMaxChunk, chunk); }
bool ParseRate(const char* text, uint32_t* rate) { return ParseNumber(text, kMinRate, kMaxRate, rate); }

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
    } else if (a == "-r" || a == "--rate") {
      const char* v = value();
      if (!v) return UsageError("option %s needs a sample rate in Hz", a.c_str());
      if (!ParseRate(v, &o->rate)) return UsageError("bad sample rate \"%s\" (1000 to 192000 Hz)", v);
      o->rateGiven = true;
    } else if (a.rfind("--rate=", 0) == 0) {
      if (!ParseRate(a.c_str() + 7, &o->rate))
        return UsageError("bad sample rate \"%s\" (1000 to 192000 Hz)", a.c_str() + 7);
      o->rateGiven = true;
    } else if (a == "-w" || a == "--wav") {
      o->wav = true;
    } else if (a == "-R" || a == "--raw") {
      o->raw = true;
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
  if (o->wav && o->raw) return UsageError("%s", "--wav and --raw exclude each other");
  if (o->pcmIsWave() && o->pcmFile() == "-")
    return UsageError("%s", "a WAVE file needs a name; standard input and output carry raw PCM only");
  if (o->rateGiven && !o->pcmIsWave())
    return UsageError("%s", "--rate applies to a WAVE file only (raw PCM has no rate)");
  return kOk;
}

// The WAVE reader and writer report their failures to the program log; the tool shows
// them on standard error.
class LogToStderr : public ProgramLogView {
 public:
  LogToStderr() {
    OpenProgramLog(false);
    SetProgramLogView(this);
  }
  ~LogToStderr() override {
    SetProgramLogView(nullptr);
    CloseProgramLog();
  }
  // Called under the log's lock: only keeps the line.
  void OnLogLine(const std::string& line) override { lines_.push_back(line); }
  // Prints the lines logged since the last call; true when there were any.
  bool Flush() {
    std::vector<std::string> lines;
    lines.swap(lines_);
    for (const std::string& line : lines) {
      // Drop the time prefix ("%5d  " or "%2u.%02u  ").
      size_t at = line.find("  ", line.find_first_not_of(' '));
      std::fprintf(stderr, "%s: %s\n", kProgram, at == std::string::npos ? line.c_str() : line.c_str() + at + 2);
    }
    return !lines.empty();
  }

 private:
  std::vector<std::string> lines_;
};

// The input: raw bytes from a file or standard input, or PCM from a WAVE file.
class Input {
 public:
  Input(const Options& o, LogToStderr* log) : path_(o.files[0]), rate_(o.rate), log_(log) {}
  ~Input() {
    if (file_ && file_ != stdin) std::fclose(file_);
    CloseWave(std::move(wave_));
  }

  bool Open(bool wave) {
    if (wave) {
      wave_ = OpenWaveForPlayback(path_, rate_);
      log_->Flush();
      if (!wave_) std::fprintf(stderr, "%s: cannot read \"%s\" as a WAVE file\n", kProgram, path_.c_str());
      return wave_ != nullptr;
    }
    file_ = path_ == "-" ? stdin : std::fopen(path_.c_str(), "rb");
    if (!file_) std::fprintf(stderr, "%s: cannot open \"%s\": %s\n", kProgram, path_.c_str(), std::strerror(errno));
    return file_ != nullptr;
  }

  // Reads up to size bytes; 0 at the end, -1 after printing an error.
  long Read(uint8_t* buffer, size_t size) {
    if (wave_) {
      const uint32_t n = ReadWave(wave_.get(), buffer, static_cast<uint32_t>(size));
      if (log_->Flush()) return -1;  // the reader only logs failures
      return n;
    }
    const size_t n = std::fread(buffer, 1, size, file_);
    if (n == 0 && std::ferror(file_)) {
      std::fprintf(stderr, "%s: cannot read \"%s\": %s\n", kProgram, path_.c_str(), std::strerror(errno));
      return -1;
    }
    return static_cast<long>(n);
  }

 private:
  std::string path_;
  uint32_t rate_;
  LogToStderr* log_;
  FILE* file_ = nullptr;
  std::unique_ptr<WaveFile> wave_;
};

// The output, created with its first data: raw bytes to a file or standard output, or a
// 16-bit mono WAVE recording. A failed conversion removes what was written.
class Output {
 public:
  Output(const Options& o, LogToStderr* log)
      : path_(o.files[1]), wave_(!o.encode() && o.pcmIsWave()), rate_(o.rate), log_(log) {}
  ~Output() { Abandon(); }

  bool Write(const uint8_t* data, size_t size) {
    if (!created_ && !Create()) return false;
    if (size == 0) return true;
    if (waveFile_) {
      const uint32_t n = WriteWave(waveFile_.get(), data, static_cast<uint32_t>(size));
      log_->Flush();
      if (n != size) return Failed(nullptr);
      return true;
    }
    if (std::fwrite(data, 1, size, file_) != size) return Failed(std::strerror(errno));
    return true;
  }

  // Finishes the file (created empty when nothing was written). False after printing an error.
  bool Finish() {
    if (!created_ && !Create()) return false;
    if (waveFile_) {
      const bool ok = CloseWave(std::move(waveFile_));
      log_->Flush();
      if (!ok) return Failed(nullptr);
    } else if (file_) {
      FILE* f = std::exchange(file_, nullptr);
      bool ok = std::fflush(f) == 0;
      int err = errno;
      if (f != stdout && std::fclose(f) != 0) ok = false, err = errno;
      if (!ok) return Failed(std::strerror(err));
    }
    finished_ = true;
    return true;
  }

  // Closes and removes an unfinished output file.
  void Abandon() {
    if (!created_ || finished_) return;
    waveFile_.reset();
    if (file_ && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (path_ != "-") std::remove(path_.c_str());
    finished_ = true;
  }

 private:
  bool Create() {
    created_ = true;
    if (wave_) {
      waveFile_ = CreateWaveForRecording(path_, rate_);
      log_->Flush();
      if (!waveFile_) {
        std::fprintf(stderr, "%s: cannot create \"%s\"\n", kProgram, path_.c_str());
        finished_ = true;  // nothing of ours to remove
        return false;
      }
      return true;
    }
    file_ = path_ == "-" ? stdout : std::fopen(path_.c_str(), "wb");
    if (!file_) {
      std::fprintf(stderr, "%s: cannot create \"%s\": %s\n", kProgram, path_.c_str(), std::strerror(errno));
      finished_ = true;
      return false;
    }
    return true;
  }

  bool Failed(const char* reason) {
    if (reason)
      std::fprintf(stderr, "%s: cannot write \"%s\": %s\n", kProgram, path_.c_str(), reason);
    else
      std::fprintf(stderr, "%s: cannot write \"%s\"\n", kProgram, path_.c_str());
    return false;
  }

  std::string path_;
  bool wave_;
  uint32_t rate_;
  LogToStderr* log_;
  bool created_ = false;
  bool finished_ = false;
  FILE* file_ = nullptr;
  std::unique_ptr<WaveFile> waveFile_;
};

// The one place that drives the codec: a codec instance of one direction and its calls.
class Codec {
 public:
  Codec(const char* name, bool encode) : codec_(CreateVoiceCodec(name, encode)), encode_(encode) {}
  ~Codec() { FreeVoiceCodec(codec_); }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  bool ok() const { return codec_ != nullptr; }
  // Converts input: on return *inputCount holds the bytes consumed, *outputCount the bytes
  // written. False when the codec refused the call.
  bool Run(const uint8_t* input, uint32_t* inputCount, uint8_t* output, uint32_t* outputCount) {
    return (encode_ ? EncodeVoice(codec_, input, inputCount, output, outputCount)
                    : DecodeVoice(codec_, input, inputCount, output, outputCount)) == 1;
  }
  // Writes what an encoder still holds at the end; *outputCount: capacity in, bytes out.
  bool Flush(uint8_t* output, uint32_t* outputCount) {
    return encode_ && FlushVoiceEncoder(codec_, output, outputCount) == 1;
  }

 private:
  VoiceCodec* codec_;
  bool encode_;
};

// Input bytes on their way to the codec: read in blocks, with the DLE shielding removed
// when asked, kept until the codec consumes them.
class PendingInput {
 public:
  PendingInput(Input* input, bool dleShielded) : input_(input), dleShielded_(dleShielded), block_(kReadBlock) {}

  // Reads until more than want bytes wait or the input ends. False on a read error.
  bool Fill(size_t want) {
    while (!eof_ && Available() <= want) {
      const long n = input_->Read(block_.data(), block_.size());
      if (n < 0) return false;
      if (n == 0) {
        eof_ = true;
        break;
      }
      Append(block_.data(), static_cast<size_t>(n));
    }
    return true;
  }
  // Reads the rest of the input without keeping it; returns the bytes it held (after
  // unshielding), -1 on a read error.
  long long Drain() {
    long long dropped = 0;
    while (!eof_) {
      const long n = input_->Read(block_.data(), block_.size());
      if (n < 0) return -1;
      if (n == 0) {
        eof_ = true;
        break;
      }
      const size_t before = Available();
      Append(block_.data(), static_cast<size_t>(n));
      dropped += static_cast<long long>(Available() - before);
      data_.resize(start_ + before);
    }
    return dropped;
  }

  bool eof() const { return eof_; }
  size_t Available() const { return data_.size() - start_; }
  const uint8_t* Front() const { return data_.data() + start_; }
  uint8_t Back(size_t fromEnd) const { return data_[data_.size() - 1 - fromEnd]; }
  void Consume(size_t n) { start_ += n; }
  void DropLast() { data_.pop_back(); }

  uint64_t totalRead = 0;  // bytes taken in (after unshielding)
  std::vector<uint8_t> codes;  // DLE codes dropped from the input
  size_t codeCount = 0;
  bool trailingDle = false;

 private:
  void Append(const uint8_t* bytes, size_t n) {
    // Move the unconsumed rest to the front before the buffer grows.
    if (start_ > 0) {
      data_.erase(data_.begin(), data_.begin() + static_cast<long>(start_));
      start_ = 0;
    }
    if (!dleShielded_) {
      data_.insert(data_.end(), bytes, bytes + n);
      totalRead += n;
      return;
    }
    // A lone DLE at the end of a block belongs to the first byte of the next one.
    std::vector<uint8_t> shielded;
    shielded.reserve(n + 1);
    if (trailingDle) shielded.push_back(kDle);
    shielded.insert(shielded.end(), bytes, bytes + n);
    UnshieldedStream s = RemoveDleShielding(shielded.data(), shielded.size());
    trailingDle = s.trailingDle;
    codeCount += s.codes.size();
    for (uint8_t c : s.codes)
      if (codes.size() < 32) codes.push_back(c);
    data_.insert(data_.end(), s.data.begin(), s.data.end());
    totalRead += s.data.size();
  }

  Input* input_;
  bool dleShielded_;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> data_;
  size_t start_ = 0;
  bool eof_ = false;
};

void PrintDroppedCodes(const PendingInput& in) {
  if (in.codeCount) {
    std::fprintf(stderr, "%s: note: dropped %zu DLE code(s) from the input:", kProgram, in.codeCount);
    for (uint8_t c : in.codes) {
      if (c >= 0x21 && c < 0x7F)
        std::fprintf(stderr, " '%c'", c);
      else
        std::fprintf(stderr, " 0x%02X", c);
    }
    std::fprintf(stderr, "%s\n", in.codeCount > in.codes.size() ? " ..." : "");
  }
  if (in.trailingDle) std::fprintf(stderr, "%s: note: the input ends with a lone DLE, dropped\n", kProgram);
}

int Run(const Options& o) {
  const uint32_t id = CodecIdFromName(o.codec.c_str());
  if (id == kCodecUnknown) {
    std::fprintf(stderr, "%s: unknown codec \"%s\"; known codecs:", kProgram, o.codec.c_str());
    for (const auto& info : kCodecInfo) std::fprintf(stderr, " %s", info.name);
    std::fprintf(stderr, "\n");
    return kUsage;
  }
  const char* name = CodecNameFromId(id);
  if (!EqualsNoCase(o.codec, name))
    std::fprintf(stderr, "%s: note: codec \"%s\" is taken as %s\n", kProgram, o.codec.c_str(), name);

  const bool encode = o.encode();
  LogToStderr log;
  Input input(o, &log);
  if (!input.Open(encode && o.pcmIsWave())) return kFailed;
  Output output(o, &log);
  Codec codec(o.codec.c_str(), encode);
  if (!codec.ok()) {
    std::fprintf(stderr, "%s: could not create codec \"%s\": out of memory\n", kProgram, o.codec.c_str());
    return kFailed;
  }

  // Room for the largest output of a chunk: doubled bytes when encoding, the 8 samples of a
  // 2-bit code byte (or a GSM frame's 320 bytes per 33) when decoding. Only a flood of
  // Rockwell reset words asks for more; that silence is cut at the capacity.
  const uint32_t capacity = encode ? 2 * o.chunk + 16 : 16 * o.chunk + 4096;
  std::vector<uint8_t> buffer(capacity);
  PendingInput pending(&input, !encode && o.dleShielded);
  bool oddChecked = false;
  uint64_t produced = 0;
  for (;;) {
    if (!pending.Fill(o.chunk)) return kFailed;
    if (pending.eof() && encode && !oddChecked) {
      oddChecked = true;
      if (pending.totalRead % 2) {
        std::fprintf(stderr, "%s: warning: the PCM input has an odd size (%llu bytes); the last byte is ignored\n",
                     kProgram, static_cast<unsigned long long>(pending.totalRead));
        pending.DropLast();
        --pending.totalRead;
      }
    }
    if (pending.Available() == 0) break;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(o.chunk, pending.Available()));
    uint32_t written = capacity;
    if (!codec.Run(pending.Front(), &n, buffer.data(), &written)) {
      std::fprintf(stderr, "%s: the codec refused the data\n", kProgram);
      return kFailed;
    }
    if (written) {
      if (encode && o.plain) {
        // Each call's output holds whole DLE pairs, so it can be undoubled on its own.
        const std::vector<uint8_t> plain = RemoveDleShielding(buffer.data(), written).data;
        if (!output.Write(plain.data(), plain.size())) return kFailed;
        produced += plain.size();
      } else {
        if (!output.Write(buffer.data(), written)) return kFailed;
        produced += written;
      }
    }
    if (n == 0) break;  // the rest is too short for the codec
    pending.Consume(n);
  }

  // The codes an encoder still holds (a last byte of ADPCM codes, padded).
  if (encode) {
    uint32_t written = capacity;
    if (codec.Flush(buffer.data(), &written) && written) {
      if (o.plain) {
        const std::vector<uint8_t> plain = RemoveDleShielding(buffer.data(), written).data;
        if (!output.Write(plain.data(), plain.size())) return kFailed;
        produced += plain.size();
      } else {
        if (!output.Write(buffer.data(), written)) return kFailed;
        produced += written;
      }
    }
  }

  // Input the codec could not take: what waits, and whatever the input still holds.
  const bool gsmhTail = !encode && id == kCodecGsmH && pending.Available() == 3 && pending.Back(2) == 0x00 &&
                        pending.Back(1) == 0xA5 && pending.Back(0) == 0xA5;
  const long long rest = pending.Drain();
  if (rest < 0) return kFailed;
  uint64_t left = pending.Available() + static_cast<uint64_t>(rest);
  if (encode && !oddChecked && pending.totalRead % 2) {
    std::fprintf(stderr, "%s: warning: the PCM input has an odd size (%llu bytes); the last byte is ignored\n",
                 kProgram, static_cast<unsigned long long>(pending.totalRead));
    --pending.totalRead;
    --left;
  }
  PrintDroppedCodes(pending);
  // The tail 0x00 0xA5 0xA5 of the last "GSMH" block is left behind by the frame search.
  if (left && !(gsmhTail && rest == 0))
    std::fprintf(stderr, "%s: warning: the last %llu input byte(s) %s and were left out\n", kProgram,
                 static_cast<unsigned long long>(left),
                 encode ? "do not fill a whole block" : "do not form a whole frame or group");
  if (!encode && produced == 0) {
    std::fprintf(stderr, "%s: no valid %s data found in \"%s\"; nothing was decoded\n", kProgram, name,
                 o.files[0].c_str());
    output.Abandon();
    return kFailed;
  }
  if (!output.Finish()) return kFailed;
  if (o.verbose)
    std::fprintf(stderr, "%s: %s %s: %llu bytes in, %llu bytes out\n", kProgram, encode ? "encoded" : "decoded", name,
                 static_cast<unsigned long long>(pending.totalRead - left), static_cast<unsigned long long>(produced));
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
