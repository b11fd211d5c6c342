// Messages by phone through the real tarvolin /srv and tarvolin-vmodem: the owner keys '*' and
// the PIN during the greeting, hears the count and the newest message (found again in the
// line's capture by correlation with the stored recording), deletes it, hears the count fall,
// records a greeting that the next caller hears, and says goodbye; wrong PINs end the call
// after three and lock the line after ten, and no PIN digit reaches the caller log, the
// program log or the hook. The caller's keys go to the modem as the program log shows each
// step, so no step waits a fixed time.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/secret_hash.h"
#include "core/settings_store.h"
#include "devices/device_hooks.h"
#include "integration/program_harness.h"
#include "records/caller_log.h"
#include "records/message_trash.h"
#include "records/new_messages.h"
#include "support/temp_home.h"
#include "support/sound_files.h"
#include "support/voice_signal.h"

namespace tarvolin {
namespace {

using namespace integration;
namespace fs = std::filesystem;

constexpr int kStepMs = 60000;  // one step of a session on a loaded machine
constexpr const char* kPin = "2468";

// Writes samples as a WAVE file of the libsndfile format (GSM 6.10 or 16-bit PCM).
bool WriteSound(const std::string& path, const std::vector<int16_t>& samples, int rate, int format) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t n = sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
  return n == static_cast<sf_count_t>(samples.size());
}

std::vector<int16_t> ReadSound(const std::string& path, int* rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);
  *rate = info.samplerate;
  if (info.channels > 1) {
    std::vector<int16_t> mono;
    for (size_t i = 0; i < samples.size(); i += static_cast<size_t>(info.channels)) mono.push_back(samples[i]);
    return mono;
  }
  return samples;
}

// Where the reference lies in the capture: the offset (samples) and the normalised
// correlation there; coarse on sums of 8 samples, then fine around the best place.
struct Match {
  long offset = -1;
  double r = 0;
};

double Correlation(const std::vector<double>& a, const std::vector<double>& b, size_t at) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[at + i];
    aa += a[i] * a[i];
    bb += b[at + i] * b[at + i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Every place (at least a reference's length apart) where the reference correlates with the
// capture above threshold, in order.
std::vector<Match> FindAll(const std::vector<int16_t>& capture, const std::vector<int16_t>& reference, double threshold) {
  std::vector<Match> found;
  if (reference.empty() || capture.size() < reference.size()) return found;
  constexpr size_t kStep = 8;
  auto reduce = [](const std::vector<int16_t>& s) {
    std::vector<double> out(s.size() / kStep);
    for (size_t i = 0; i < out.size(); ++i)
      for (size_t k = 0; k < kStep; ++k) out[i] += s[i * kStep + k];
    return out;
  };
  const std::vector<double> c = reduce(capture), r = reduce(reference);
  std::vector<double> full_c(capture.begin(), capture.end()), full_r(reference.begin(), reference.end());
  size_t at = 0;
  while (at + r.size() <= c.size()) {
    const double coarse = Correlation(r, c, at);
    if (coarse < threshold * 0.8) {
      ++at;
      continue;
    }
    // The best coarse place near here, then the best sample around it.
    size_t best = at;
    double best_r = coarse;
    for (size_t k = at; k < at + 16 && k + r.size() <= c.size(); ++k)
      if (double v = Correlation(r, c, k); v > best_r) best_r = v, best = k;
    Match m;
    for (long s = static_cast<long>(best * kStep) - 16; s <= static_cast<long>(best * kStep) + 16; ++s) {
      if (s < 0 || static_cast<size_t>(s) + full_r.size() > full_c.size()) continue;
      if (double v = Correlation(full_r, full_c, static_cast<size_t>(s)); v > m.r) m.r = v, m.offset = s;
    }
    if (m.r >= threshold) {
      found.push_back(m);
      at = static_cast<size_t>(m.offset) / kStep + r.size();
    } else {
      at = best + 1;
    }
  }
  return found;
}

class RemoteAccess : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }

  // Two logged messages, both new: the older one speech in 16-bit PCM from a caller the
  // phone book names, the newer one music in GSM 6.10 (as the converter leaves it) from a
  // number alone.
  void SeedMessages() {
    older_ = home_.File("data/records/2026-12-12 10.00.00 COM1 5551234.wav");
    newer_ = home_.File("data/records/2026-12-13 15.15.00 COM1 5559876.wav");
    fs::create_directories(home_.File("data/records"));
    ASSERT_TRUE(WriteSound(older_, test::SpeechLikeSignal(8000, 2.0), 8000, SF_FORMAT_PCM_16));
    ASSERT_TRUE(WriteSound(newer_, test::MusicSignal(11025, 2.5, false), 11025, SF_FORMAT_GSM610));
    std::string log;
    for (const auto& [path, date, number, name] :
         {std::tuple{older_, "2026-12-12,10:00:00", "5551234", "Anna Example"},
          std::tuple{newer_, "2026-12-13,15:15:00", "5559876", ""}}) {
      log += std::string("1,") + date + ",COM1," + number + "," + name + ",\"3|" + path + "\",\r\n";
    }
    WriteTestFile(home_.File("data/caller.log"), log);
    std::string error;
    ASSERT_TRUE(NewMessages(home_.File("data/messages.new")).Add({older_, newer_}, &error)) << error;
  }

  void StartProgram(const std::string& personality, const std::string& timeline) {
    std::string error;
    ASSERT_TRUE(SetRemotePin(kPin, &error)) << error;
    modem_ = std::make_unique<VirtualModem>(home_, home_.File("ttyV1"), "modem");
    ASSERT_TRUE(modem_->TakeInput());
    ASSERT_TRUE(modem_->Start(personality, timeline, {"--speed", "2"}));
    SetDword("COM1_enabled", 1);
    SetString("COM1_device", modem_->link());
    SetString("COM1_behaviour", "answering-machine");
    SetDword("COM1_rings", 1);
    SetDword("Wave_Disable_Converter", 1);
    program_ = std::make_unique<Program>(home_);
    ASSERT_TRUE(program_->Start());
  }

  // Waits for the program log to hold text count times, then sends the keys.
  void KeysAfter(const std::string& text, int count, const std::string& keys) {
    ASSERT_TRUE(program_->WaitForLogCount(text, count, kStepMs)) << "waiting for: " << text << Diagnosis();
    ASSERT_TRUE(modem_->Send("keys " + keys + " 150"));
    step_ += 1;
    std::printf("remote-step | %2d | after \"%s\" (x%d) | keys %s\n", step_, text.c_str(), count, keys.c_str());
  }

  std::string Diagnosis() const {
    return CallDiagnosis(*program_, modem_->Transcript(), home_.File("data/caller.log"));
  }

  TempHome home_;
  std::unique_ptr<VirtualModem> modem_;
  std::unique_ptr<Program> program_;
  std::string older_, newer_;
  int step_ = 0;
};

TEST_P(RemoteAccess, AWholeSessionByPhone) {
  const std::string personality = GetParam();
  ASSERT_NO_FATAL_FAILURE(SeedMessages());
  ASSERT_TRUE(test::WriteSpeechWave(home_.File("new-greeting.wav"), 2.0));
  // The owner keys * and the PIN as the greeting begins; the new greeting is spoken into the
  // recording and ended with #.
  const std::string capture = home_.File("line.wav");
  ASSERT_NO_FATAL_FAILURE(StartProgram(personality,
                                       "start ready\n"
                                       "capture " + capture + "\n"
                                       "at 300 call number=5550100\n"
                                       "after record 200 audio " + home_.File("new-greeting.wav") + "\n"
                                       "after record 3000 keys #\n"));
  const std::string envelope = "COM1: new message ";
  KeysAfter("COM1: playing back \"" + GetProgramDirectory("answering-machine-greeting.wav"), 1,
            std::string("*") + kPin + "#");
  ASSERT_TRUE(program_->WaitForLog("COM1: remote access opened", kStepMs)) << Diagnosis();
  ASSERT_TRUE(program_->WaitForLog("playback_text \"You have 2 new and 0 saved messages.\"", kStepMs)) << Diagnosis();
  // Message 1 is the newest: played to its end it is heard; 3 deletes it.
  ASSERT_TRUE(program_->WaitForLog(envelope + "1 of 2: " + newer_, kStepMs)) << Diagnosis();
  KeysAfter("COM1: message " + newer_ + " heard by phone", 1, "3");
  // The older message comes next; * leads to the main menu, * there to the count again.
  KeysAfter(envelope + "2 of 2: " + older_, 1, "*");
  KeysAfter("executing [Incoming_*0]", 1, "*");
  ASSERT_TRUE(program_->WaitForLog("playback_text \"You have 1 new and 0 saved messages.\"", kStepMs)) << Diagnosis();
  KeysAfter(envelope + "1 of 1: " + older_, 1, "*");
  // 3 records a greeting; it is played back and 1 keeps it; 9 says goodbye.
  KeysAfter("executing [Incoming_*0]", 2, "3");
  KeysAfter("COM1: the new greeting was played back; 1 keeps it", 1, "1");
  KeysAfter("executing [Incoming_*0]", 3, "9");
  ASSERT_TRUE(program_->WaitForLog("COM1: done all operations", kStepMs)) << Diagnosis();
  ASSERT_TRUE(WaitUntil([&] { return LoadCallerLog(home_.File("data/caller.log"), {}).size() >= 3; }, kStepMs))
      << Diagnosis();

  // The next caller hears the new greeting.
  ASSERT_TRUE(modem_->Send("call number=5550111"));
  ASSERT_TRUE(program_->WaitForLog("COM1: the own greeting is played", kStepMs)) << Diagnosis();
  // After the greeting and the beep the caller hangs up.
  ASSERT_TRUE(program_->WaitForLogCount("COM1: recording \"", 2, kStepMs)) << Diagnosis();
  ASSERT_TRUE(modem_->Send("caller-hangup busy"));
  ASSERT_TRUE(WaitUntil([&] { return LoadCallerLog(home_.File("data/caller.log"), {}).size() >= 4; }, kStepMs))
      << Diagnosis();
  EXPECT_EQ(program_->Stop(), 0);
  EXPECT_TRUE(modem_->Stop());
  const std::string log = program_->Log();

  // What the program log says of the session, for the record.
  for (const std::string& line : Lines(log)) {
    for (const char* mark : {"COM1: key", "remote access", "message", "greeting", "executing [", "Executing: playback_text",
                             "Executing: play_messages", "Executing: record_greeting", "Executing: hangup"}) {
      if (line.find(mark) == std::string::npos) continue;
      std::printf("remote-log | %s | %s\n", personality.c_str(), line.c_str());
      break;
    }
  }

  // Each key that fell into a prompt or a message: how long the line still heard it, and the
  // silence until the next step's voice (from the modem's transcript).
  const std::string transcript = modem_->Transcript();
  const std::string after_key = "ms after the touch-tone key", starts = "playback audio starts ";
  long most_audio = -1, most_silence = -1;
  int keyed = 0;
  for (size_t at = transcript.find(after_key); at != std::string::npos; at = transcript.find(after_key, at + 1)) {
    const size_t number = transcript.rfind("ended ", at);
    const long audio = number == std::string::npos ? -1 : std::atol(transcript.c_str() + number + 6);
    const size_t next = transcript.find(starts, at);
    const long silence = next == std::string::npos ? -1 : std::atol(transcript.c_str() + next + starts.size());
    // The '*' that stops the greeting is followed by the PIN the caller keys, not by a prompt.
    if (keyed++ == 0) continue;
    most_audio = std::max(most_audio, audio);
    most_silence = std::max(most_silence, silence);
    std::printf("remote-key | %s | prompt audio after the key: %ld ms | silence until the next voice: %ld ms\n",
                personality.c_str(), audio, silence);
  }
  std::printf("remote-key | %s | %d keys in prompts after the PIN: audio after the key at most %ld ms (line clock), silence "
              "after it at most %ld ms\n", personality.c_str(), keyed - 1, most_audio, most_silence);
  EXPECT_GE(keyed, 5);
  EXPECT_LT(most_silence, 2000);  // no pause runs on after a key (the bound is the behaviour's, not speed)

  // The message state: the newest message is in the trash and no longer new, the older one
  // was not played to its end and is still new.
  EXPECT_FALSE(fs::exists(newer_));
  EXPECT_TRUE(fs::exists(home_.File("data/trash/" + fs::path(newer_).filename().string())));
  const std::vector<std::string> still_new = NewMessages(home_.File("data/messages.new")).List();
  EXPECT_EQ(still_new, std::vector<std::string>{older_});
  EXPECT_TRUE(fs::exists(home_.File("data/greeting.wav")));

  // The line carried the stored message: the capture holds the decoded recording.
  int capture_rate = 0, message_rate = 0, greeting_rate = 0;
  const std::vector<int16_t> line = ReadSound(capture, &capture_rate);
  ASSERT_GT(capture_rate, 0);
  std::vector<int16_t> reference = ReadSound(home_.File("data/trash/" + fs::path(newer_).filename().string()),
                                             &message_rate);
  reference = test::Resample(reference, message_rate, capture_rate);
  const std::vector<Match> message = FindAll(line, reference, 0.6);
  std::printf("remote-capture | %s | message 1 (%s, %d Hz GSM 6.10) found %zu time(s) in the line capture",
              personality.c_str(), fs::path(newer_).filename().c_str(), message_rate, message.size());
  for (const Match& m : message)
    std::printf(" | at %.2f s of the capture, r = %.3f", static_cast<double>(m.offset) / capture_rate, m.r);
  std::printf("\n");
  EXPECT_EQ(message.size(), 1u);
  // The kept greeting is heard twice: played back to the owner, then by the next caller.
  std::vector<int16_t> greeting = ReadSound(home_.File("data/greeting.wav"), &greeting_rate);
  greeting = test::Resample(greeting, greeting_rate, capture_rate);
  const std::vector<Match> greetings = FindAll(line, greeting, 0.6);
  std::printf("remote-capture | %s | the new greeting found %zu time(s)", personality.c_str(), greetings.size());
  for (const Match& m : greetings)
    std::printf(" | at %.2f s, r = %.3f", static_cast<double>(m.offset) / capture_rate, m.r);
  std::printf("\n");
  EXPECT_EQ(greetings.size(), 2u);

  // No PIN digit anywhere: the keys after * are masked.
  const std::string caller_log = ReadText(home_.File("data/caller.log"));
  EXPECT_EQ(caller_log.find(kPin), std::string::npos) << caller_log;
  for (const char* digit : {"COM1: key 2", "COM1: key 4", "COM1: key 6", "COM1: key 8"})
    EXPECT_EQ(log.find(digit), std::string::npos) << digit;
  const std::vector<CallerLogEntry> entries = LoadCallerLog(home_.File("data/caller.log"), {});
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[2].keys.substr(0, 1), "*") << entries[2].keys;
  EXPECT_EQ(entries[2].keys.find_first_not_of("x", 1), std::string::npos) << entries[2].keys;
  std::printf("remote-log | %s | session keys in caller.log: %s\n", personality.c_str(), entries[2].keys.c_str());
}

// Three wrong PINs end a call; the tenth within the hour locks the line's remote access, which
// then refuses even the right PIN. The log and the hook get an event; no digit of a PIN is in
// the caller log, the program log or the hook's environment.
TEST_P(RemoteAccess, WrongPinsEndTheCallAndLockTheLine) {
  const std::string personality = GetParam();
  WriteTestFile(home_.File("hook.sh"), "#!/bin/sh\nenv >> \"$TARVOLIN_HOME/hook-env.txt\"\necho --- >> \"$TARVOLIN_HOME/hook-env.txt\"\n");
  fs::permissions(home_.File("hook.sh"), fs::perms::owner_all);
  SetString("Notify_Hook_Program", home_.File("hook.sh"));
  ASSERT_NO_FATAL_FAILURE(StartProgram(personality, "start ready\n"));
  const std::string greeting = "COM1: playing back \"" + GetProgramDirectory("answering-machine-greeting.wav");
  const std::string wrong = "COM1: remote access: wrong PIN (";
  int wrong_pins = 0;
  for (int call = 1; call <= 4; ++call) {
    ASSERT_TRUE(WaitUntil([&] { return modem_->Readies() >= call; }, kStepMs)) << Diagnosis();
    ASSERT_TRUE(modem_->Send("call number=555010" + std::to_string(call)));
    // Three wrong PINs in each call, the last call's first one is the tenth.
    const int in_call = call < 4 ? 3 : 1;
    KeysAfter(greeting, call, "*" + std::to_string(91370000 + wrong_pins) + "#");
    for (int k = 1; k < in_call; ++k) KeysAfter(wrong, wrong_pins + k, std::to_string(91370000 + wrong_pins + k) + "#");
    wrong_pins += in_call;
    ASSERT_TRUE(program_->WaitForLogCount(wrong, wrong_pins, kStepMs)) << Diagnosis();
    if (call < 4) {
      ASSERT_TRUE(program_->WaitForLogCount("3 wrong PINs; the call ends", call, kStepMs)) << Diagnosis();
    }
    ASSERT_TRUE(WaitUntil([&] { return LoadCallerLog(home_.File("data/caller.log"), {}).size() >= static_cast<size_t>(call); },
                          kStepMs)) << Diagnosis();
  }
  ASSERT_TRUE(program_->WaitForLog("COM1: remote access locked for 60 minutes after 10 wrong PINs", kStepMs))
      << Diagnosis();
  // Locked: the right PIN is refused too.
  ASSERT_TRUE(WaitUntil([&] { return modem_->Readies() >= 5; }, kStepMs)) << Diagnosis();
  ASSERT_TRUE(modem_->Send("call number=5550105"));
  KeysAfter(greeting, 5, std::string("*") + kPin + "#");
  ASSERT_TRUE(program_->WaitForLog("COM1: remote access refused: locked after too many wrong PINs", kStepMs))
      << Diagnosis();
  ASSERT_TRUE(WaitUntil([&] { return LoadCallerLog(home_.File("data/caller.log"), {}).size() >= 5; }, kStepMs))
      << Diagnosis();
  ASSERT_TRUE(WaitUntil([&] { return ReadText(home_.File("hook-env.txt")).find("TARVOLIN_EVENT=remote_locked") !=
                                     std::string::npos; }, kStepMs)) << Diagnosis();
  // Every call's hook has run.
  ASSERT_TRUE(WaitUntil([&] { return Count(ReadText(home_.File("hook-env.txt")), "---") >= 6; }, kStepMs))
      << ReadText(home_.File("hook-env.txt"));
  EXPECT_EQ(program_->Stop(), 0);
  EXPECT_TRUE(modem_->Stop());
  EXPECT_FALSE(program_->Log().find("COM1: remote access opened") != std::string::npos);

  const std::string caller_log = ReadText(home_.File("data/caller.log"));
  const std::string log = program_->Log();
  const std::string hook = ReadText(home_.File("hook-env.txt"));
  std::printf("remote-pins | %s | caller.log:\n%s", personality.c_str(), caller_log.c_str());
  for (const std::string& line : Lines(log))
    if (line.find("remote access") != std::string::npos || line.find("COM1: key") != std::string::npos)
      std::printf("remote-pins | %s | log: %s\n", personality.c_str(), line.c_str());
  for (const std::string& line : Lines(hook))
    if (line.rfind("TARVOLIN_EVENT=", 0) == 0 || line.rfind("TARVOLIN_KEYS=", 0) == 0)
      std::printf("remote-pins | %s | hook: %s\n", personality.c_str(), line.c_str());
  for (int pin = 91370000; pin < 91370000 + wrong_pins; ++pin)
    for (const std::string* text : {&caller_log, &log, &hook})
      EXPECT_EQ(text->find(std::to_string(pin)), std::string::npos) << pin << "\n" << *text;
  for (const std::string* text : {&caller_log, &hook}) EXPECT_EQ(text->find(kPin), std::string::npos) << *text;
  for (const char* key : {"COM1: key 0", "COM1: key 9", "COM1: key 2", "COM1: key 4", "COM1: key 6", "COM1: key 8"})
    EXPECT_EQ(log.find(key), std::string::npos) << key;
}

INSTANTIATE_TEST_SUITE_P(Personalities, RemoteAccess, ::testing::Values("v253", "rockwell"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace tarvolin
