// Speech to the line: a text is rendered once by espeak-ng into a 16-bit mono WAVE file in
// the speech cache ("<MD5 of the text>.wav" in the "Tarvolin" folder of the private
// temporary folder) and played to the line like any greeting.
//
// espeak-ng keeps its state in the library, so every use of it is serialised by one lock;
// files are written outside that lock, through a temporary name in the target's folder
// and a rename, so no reader ever sees a half-written file.
#pragma once

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvolin {

class Device;

// Speaks text to the line: renders it into the cache when it is not there yet (voice from
// the "TTS" setting), then plays the file with the device's Play. Returns Play's result, or
// 0 when no file could be produced.
int SpeakToLine(Device* device, const std::string& text);

// A selected voice.
struct SpeechEngine {
  std::string voice_identifier;  // espeak-ng voice identifier ("gmw/en"); "" = English, the default
  std::string voice_name;
};

// Selects the voice whose name or identifier equals voiceName (without regard to case; '_'
// and ' ' count as equal). An empty name selects the default voice. Null (with the message
// "Text-To-Speec: could not select TTS engine "<name>"") when the library cannot start or
// no voice matches.
std::unique_ptr<SpeechEngine> CreateSpeechEngine(const std::string& voiceName);

// Renders text into a 16-bit mono PCM WAVE file at path (through a temporary file in the
// same folder and a rename). False, with a log line, when it fails; no file is left then.
bool SpeakToFile(const SpeechEngine& engine, const std::string& text, const std::string& path);

// The names of the installed voices, in the library's order.
std::vector<std::string> ListVoices();

// The cache folder ending in '/', created when missing; "" when there is no private
// temporary folder.
std::string SpeechCacheFolder();
// The cache file of a text spoken by a voice (the "TTS" setting; empty for the default
// voice); "" without a cache folder.
std::string SpeechCacheFile(const std::string& text, const std::string& voice = "");

// The speech cache is kept within a size: the files used least recently go first.
constexpr uint64_t kSpeechCacheBytes = 32ull << 20;
void PruneSpeechCache(uint64_t maxBytes = kSpeechCacheBytes);

// The MD5 digest of the bytes as 32 lowercase hexadecimal digits.
std::string Md5Hex(const std::string& bytes);

}  // namespace tarvolin
