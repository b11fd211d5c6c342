// Every menu key of every shipped behaviour, pressed as a caller does through the real
// tarvolin /srv and tarvolin-vmodem: the key stops the prompt, and the next step starts at
// once. The silence after the key (from the end of the prompt's audio on the line to the start
// of the next audio) is read from the modem's transcript and printed; the bound is generous,
// since it is a check of the behaviour, not of speed.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "core/text.h"
#include "integration/program_harness.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using namespace integration;

constexpr int kCallMs = 90000;         // one call with its key, on a loaded machine
constexpr long kSilenceBoundMs = 1000;  // a menu that waits on for its pause would leave 5 s

struct MenuKey {
  std::string behaviour;  // file name without extension
  char key;
};

// The shipped port behaviours and the keys their entry section leads to
// (sections "[incoming_*<digit>]").
std::vector<MenuKey> ShippedMenuKeys() {
  std::vector<MenuKey> keys;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TARVOLIN_SOURCE_DIR "/data"))
    if (entry.path().extension() == ".bhv") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  const std::regex section(R"(\[incoming_\*([0-9])\])", std::regex::icase);
  for (const auto& path : files) {
    const std::string text = ReadText(path.string());
    // A port's behaviour takes the line at the answer ring; the remote-access menu runs
    // inside a call that is already taken.
    if (text.find("wait_rings=") == std::string::npos) continue;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), section); it != std::sregex_iterator(); ++it)
      keys.push_back({path.stem().string(), (*it)[1].str()[0]});
  }
  return keys;
}

// The transcript's number after the first occurrence of mark behind from, or -1.
long NumberAfter(const std::string& transcript, const std::string& mark, size_t from = 0) {
  const size_t at = transcript.find(mark, from);
  return at == std::string::npos ? -1 : std::atol(transcript.c_str() + at + mark.size());
}

class MenuKeys : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TARVOLIN_SCAN_SECONDS", "1", 1); }
  void TearDown() override { unsetenv("TARVOLIN_SCAN_SECONDS"); }
};

TEST_F(MenuKeys, TheNextStepFollowsEveryMenuKeyAtOnce) {
  const std::vector<MenuKey> keys = ShippedMenuKeys();
  // The touch-tone menu is shipped with three keys; the other behaviours have no menu.
  ASSERT_GE(keys.size(), 3u);
  for (const MenuKey& k : keys) {
    SCOPED_TRACE(k.behaviour + " key " + std::string(1, k.key));
    TempHome home;
    // The key comes 2.5 s after the line is taken, well inside the prompt; the caller hangs up
    // once the next step has had its time.
    const std::string timeline = std::string("start ready\nat 300 call number=5551234\n") +
                                 "after pickup 2500 keys " + k.key + "\n" +
                                 "after pickup 9000 caller-hangup busy\n";
    VirtualModem modem(home, home.File("ttyV1"), "modem");
    ASSERT_TRUE(modem.Start("v253", timeline));
    std::string error;
    ASSERT_TRUE(CreateSettingsStore(&error)) << error;
    SetDword("COM1_enabled", 1);
    SetString("COM1_device", modem.link());
    SetString("COM1_behaviour", k.behaviour);
    SetDword("COM1_rings", 1);
    SetDword("Wave_Disable_Converter", 1);
    Program program(home);
    ASSERT_TRUE(program.Start());

    const std::string after_key = "ms after the touch-tone key";
    const std::string starts = "note  playback audio starts ";
    auto measured = [&] {
      const std::string t = modem.Transcript();
      const size_t key = t.find(after_key);
      return key != std::string::npos && t.find(starts, key) != std::string::npos;
    };
    const bool done = WaitUntil(measured, kCallMs);
    const std::string transcript = modem.Transcript();
    const std::string diagnosis = CallDiagnosis(program, transcript);
    ASSERT_TRUE(done) << "no playback followed the key" << diagnosis;
    // The prompt's audio after the key, then the silence until the next step's audio.
    const size_t key_at = transcript.find(after_key);
    const long key_to_silence = NumberAfter(transcript, "playback audio ended ");
    const long silence = NumberAfter(transcript, starts, key_at);
    EXPECT_TRUE(program.WaitForLog(std::string("COM1: key ") + k.key)) << diagnosis;
    std::printf("menu-key | %s | key %c | prompt audio after the key: %ld ms | silence after it: %ld ms\n",
                k.behaviour.c_str(), k.key, key_to_silence, silence);
    EXPECT_GE(silence, 0) << diagnosis;
    EXPECT_LT(silence, kSilenceBoundMs) << diagnosis;
    // The key stopped the prompt at once: the modem threw away the prompt audio it held
    // (instead of playing out the stream's lead) before the playback was ended, and only then.
    const std::string flushed = "note  host flushed the playback buffer (DLE CAN)";
    const size_t key_code = transcript.rfind(std::string("modem< <DLE>") + k.key, key_at);
    const size_t flush_at = transcript.find(flushed);
    ASSERT_NE(key_code, std::string::npos) << diagnosis;
    EXPECT_NE(flush_at, std::string::npos) << diagnosis;
    EXPECT_GT(flush_at, key_code) << diagnosis;
    EXPECT_LT(flush_at, transcript.rfind("host ended the playback", key_at)) << diagnosis;
    EXPECT_GT(transcript.find(flushed, flush_at + 1), transcript.find(starts, key_at))
        << "a playback that ended by itself was cut" << diagnosis;
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_TRUE(modem.Stop());
  }
}

}  // namespace
}  // namespace tarvolin
