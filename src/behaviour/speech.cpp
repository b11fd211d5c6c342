#include "behaviour/speech.h"

#include <espeak-ng/speak_lib.h>
#include <md5.h>

#include <cstdio>
#include <mutex>
#include <random>

#include "audiofile/sndfile_library.h"
#include "core/program_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "devices/device.h"
#include "platform/file_pruning.h"
#include "platform/paths.h"
#include "platform/shared_module.h"

namespace tarvolin {

namespace {

constexpr uint32_t kVoiceSettingCapacity = 128;

// The speech library is loaded when it is first needed (with its audio libraries, which a
// service that never speaks does not keep in memory); these are the functions used.
struct SpeechFunctions {
  decltype(&espeak_Initialize) initialize = nullptr;
  decltype(&espeak_SetSynthCallback) set_synth_callback = nullptr;
  decltype(&espeak_ListVoices) list_voices = nullptr;
  decltype(&espeak_SetVoiceByName) set_voice_by_name = nullptr;
  decltype(&espeak_Synth) synth = nullptr;
};

constexpr const char* kSpeechLibraryFile = "libespeak-ng.so.1";

// The library's process-wide state: it is initialised once and then used by one thread at
// a time. samples is where the synthesis callback puts its output during a render.
struct SpeechLibrary {
  std::mutex lock;
  bool started = false;
  SpeechFunctions f;
  int sample_rate = 0;
  std::vector<short>* samples = nullptr;
};

SpeechLibrary& Library() {
  static SpeechLibrary library;
  return library;
}

int CollectSamples(short* wav, int count, espeak_EVENT*) {
  // Called by espeak_Synth on the rendering thread, with the library lock held.
  SpeechLibrary& lib = Library();
  if (wav && count > 0 && lib.samples) lib.samples->insert(lib.samples->end(), wav, wav + count);
  return 0;
}

// Loads the library's functions once; the lock must be held.
bool LoadLibraryFunctions(SpeechLibrary& lib) {
  if (lib.f.synth) return true;
  std::string error;
  void* module = LoadSharedModule(kSpeechLibraryFile, &error);
  SpeechFunctions f;
  if (!module || !ResolveSymbol(module, "espeak_Initialize", &f.initialize, &error) ||
      !ResolveSymbol(module, "espeak_SetSynthCallback", &f.set_synth_callback, &error) ||
      !ResolveSymbol(module, "espeak_ListVoices", &f.list_voices, &error) ||
      !ResolveSymbol(module, "espeak_SetVoiceByName", &f.set_voice_by_name, &error) ||
      !ResolveSymbol(module, "espeak_Synth", &f.synth, &error)) {
    Log("Text-To-Speech: espeak-ng could not be loaded: %s", error.c_str());
    return false;
  }
  lib.f = f;
  return true;
}

bool StartLibrary(SpeechLibrary& lib) {
  if (lib.started) return true;
  if (!LoadLibraryFunctions(lib)) return false;
  const int rate = lib.f.initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) {
    Log("Text-To-Speech: espeak-ng could not start (is espeak-ng-data installed?)");
    return false;
  }
  lib.f.set_synth_callback(CollectSamples);
  lib.sample_rate = rate;
  lib.started = true;
  return true;
}

// Voice names are compared without regard to case, '_' standing for a space (espeak-ng
// writes "English_(Great_Britain)").
bool SameVoiceName(std::string a, std::string b) {
  for (char& c : a)
    if (c == '_') c = ' ';
  for (char& c : b)
    if (c == '_') c = ' ';
  return EqualsNoCase(a, b);
}

std::string UniqueSuffix() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  return Format("%016llx", static_cast<unsigned long long>(generator()));
}

bool WriteWave(const std::string& path, const std::vector<short>& samples, int rate) {
  const SndfileUse sndfile;
  if (!sndfile) return false;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sndfile->open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    Log("Text-To-Speech: %s: \"%s\"", sndfile->strerror(nullptr), path.c_str());
    return false;
  }
  const sf_count_t written =
      samples.empty() ? 0 : sndfile->write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  const bool ok = written == static_cast<sf_count_t>(samples.size());
  if (!ok) Log("Text-To-Speech: %s: \"%s\"", sndfile->strerror(file), path.c_str());
  return sndfile->close(file) == 0 && ok;
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  // libmd writes the digest as 32 lowercase hexadecimal digits.
  char hex[MD5_DIGEST_STRING_LENGTH];
  if (!MD5Data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), hex)) return "";
  return hex;
}

std::string SpeechCacheFolder() {
  std::string folder = PrivateTempDirectory();
  if (folder.empty()) return "";
  folder += "Tarvolin";
  if (!MakeDirectories(folder, 0700)) return "";
  return folder + "/";
}

std::string SpeechCacheFile(const std::string& text, const std::string& voice) {
  const std::string folder = SpeechCacheFolder();
  // The default voice keeps the plain digest of the text; a chosen voice is part of the key,
  // so that a change of voice is heard at once.
  const std::string digest = Md5Hex(voice.empty() ? text : voice + '\n' + text);
  if (folder.empty() || digest.empty()) return "";
  return folder + digest + ".wav";
}

void PruneSpeechCache(uint64_t maxBytes) {
  const std::string folder = SpeechCacheFolder();
  if (!folder.empty()) RemoveOldestBeyond(folder, ".wav", maxBytes);
}

std::vector<std::string> ListVoices() {
  std::vector<std::string> names;
  SpeechLibrary& lib = Library();
  std::lock_guard<std::mutex> guard(lib.lock);
  if (!StartLibrary(lib)) return names;
  for (const espeak_VOICE** v = lib.f.list_voices(nullptr); v && *v; ++v) {
    if ((*v)->name) names.push_back((*v)->name);
  }
  return names;
}

std::unique_ptr<SpeechEngine> CreateSpeechEngine(const std::string& voiceName) {
  SpeechLibrary& lib = Library();
  std::unique_ptr<SpeechEngine> engine;
  {
    std::lock_guard<std::mutex> guard(lib.lock);
    if (StartLibrary(lib)) {
      if (voiceName.empty()) {
        engine = std::make_unique<SpeechEngine>();
      } else {
        for (const espeak_VOICE** v = lib.f.list_voices(nullptr); v && *v; ++v) {
          const char* name = (*v)->name ? (*v)->name : "";
          const char* id = (*v)->identifier ? (*v)->identifier : "";
          if (SameVoiceName(name, voiceName) || EqualsNoCase(id, voiceName)) {
            engine = std::make_unique<SpeechEngine>();
            engine->voice_identifier = id;
            engine->voice_name = name;
            break;
          }
        }
      }
    }
  }
  if (!engine) Log("Text-To-Speec: could not select TTS engine \"%s\"", voiceName.c_str());
  return engine;
}

bool SpeakToFile(const SpeechEngine& engine, const std::string& text, const std::string& path) {
  std::vector<short> samples;
  int rate = 0;
  {
    SpeechLibrary& lib = Library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (!StartLibrary(lib)) return false;
    // The library finds a voice by its identifier as well as by its name; "en" is its
    // default voice.
    const espeak_ERROR selected =
        lib.f.set_voice_by_name(engine.voice_identifier.empty() ? "en" : engine.voice_identifier.c_str());
    if (selected != EE_OK) {
      Log("Text-To-Speech: the voice \"%s\" could not be loaded", engine.voice_name.c_str());
      return false;
    }
    lib.samples = &samples;
    const espeak_ERROR spoken = lib.f.synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_AUTO, nullptr, nullptr);
    lib.samples = nullptr;
    rate = lib.sample_rate;
    if (spoken != EE_OK) {
      Log("Text-To-Speech: the text could not be rendered (%d)", static_cast<int>(spoken));
      return false;
    }
  }
  const std::string temporary = path + ".part-" + UniqueSuffix();
  if (!WriteWave(temporary, samples, rate)) {
    RemoveFile(temporary);
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string error = LastErrorText();
    Log("Text-To-Speech: %s: \"%s\"", error.c_str(), path.c_str());
    RemoveFile(temporary);
    return false;
  }
  return true;
}

int SpeakToLine(Device* device, const std::string& text) {
  if (!device) return 0;
  std::string voice;
  if (!GetString("TTS", &voice, kVoiceSettingCapacity)) voice.clear();
  const std::string file = SpeechCacheFile(text, voice);
  if (file.empty()) {
    Log("%s: no folder for the speech cache", device->GetName().c_str());
    return 0;
  }
  if (FileExists(file)) {
    TouchFile(file);  // used now: pruning keeps it longest
  } else {
    std::unique_ptr<SpeechEngine> engine = CreateSpeechEngine(voice);
    if (!engine) return 0;
    if (!SpeakToFile(*engine, text, file)) return 0;
    PruneSpeechCache();
  }
  return device->Play(file.c_str());
}

}  // namespace tarvolin
