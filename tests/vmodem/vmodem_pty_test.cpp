// The virtual modem on a real pseudo-terminal, driven from the slave side like a program
// drives a serial port; the shipped command set files sent to their own family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vmodem_host.h"

namespace tarvolin::vmodem {
namespace {

using testing::CommandSetFile;
using testing::Host;
using testing::RunCommandLineNaively;
using testing::ShippedFile;
using testing::SteadyMs;
using testing::VmodemOnPty;

// Pairs a personality name, as looked up by FindPersonality, with the shipped command set file
// written for that family.
struct Family {
  const char* personality;
  const char* file;
};
// The three families every test below loops over; the order also settles a tie in the
// identification test, since only a strictly higher score replaces the best.
const Family kFamilies[] = {{"v253", "V253.mdm"}, {"rockwell", "Rockwell.mdm"}, {"zyxel", "ZyXEL.mdm"}};

struct TerminalCase {
  const char* personality;
  const char* command;
  const char* expected;
};

TEST(VmodemOnTerminal, AnswersEachFamilysIdentificationCommands) {
  // Each expected text is matched as a substring of the reply, so most cases give only the
  // identifying part; one case per personality expects the bare ERROR line, showing that it
  // refuses a command as well as answering.
  const TerminalCase cases[] = {
      {"v253", "ATI0", "\r\n56000\r\n\r\nOK\r\n"},      {"v253", "AT+GMM", "VM92"},
      {"v253", "AT#CLS=?", "\r\nERROR\r\n"},             {"rockwell", "ATI3", "V1.400"},
      {"rockwell", "AT+FMI?", "ROCKWELL"},               {"rockwell", "AT+GMI", "\r\nERROR\r\n"},
      {"zyxel", "AT+FMM?", "U1496E"},                    {"zyxel", "ATI0", "1496"},
      {"zyxel", "AT+VCID=1", "\r\nERROR\r\n"},
  };
  for (const TerminalCase& c : cases) {
    // A fresh modem per case, so no setting made by an earlier command carries over.
    VmodemOnPty modem(*FindPersonality(c.personality));
    ASSERT_FALSE(modem.slave().empty());
    Host host(modem.slave());
    ASSERT_TRUE(host.ok());
    const std::string reply = host.Command(c.command);
    // The reply must begin with the command and a CR, so the modem echoes by default; rfind from
    // position 0 tests only the start.
    EXPECT_EQ(reply.rfind(std::string(c.command) + "\r", 0), 0u) << "echo of " << c.command;
    EXPECT_NE(reply.find(c.expected), std::string::npos)
        << c.personality << " " << c.command << " replied " << VisibleBytes(reply);
  }
}

// The format rules that the program's reader relies on.
TEST(ShippedCommandSets, HaveEverySectionInTheExpectedForm) {
  // "0xNN=code" with upper-case hex digits, as the decoder formats the code byte.
  auto dleLine = [](const std::string& l) {
    // At least six characters are needed: "0x", two hex digits, "=" and at least one code digit,
    // e.g. "0x62=1"; lower-case hex such as "0x6a" fails in the loop below.
    if (l.size() < 6 || l.compare(0, 2, "0x") != 0 || l[4] != '=') return false;
    for (size_t i = 2; i < 4; ++i)
      if (!std::isdigit(static_cast<unsigned char>(l[i])) && !(l[i] >= 'A' && l[i] <= 'F')) return false;
    // Everything from index 5 on must be decimal digits; the length check above guarantees at
    // least one.
    return l.find_first_not_of("0123456789", 5) == std::string::npos;
  };
  // "PATTERN=code" with no blank just before "=" (it would belong to the pattern).
  auto modemLine = [](const std::string& l) {
    const size_t eq = l.find('=');
    // Rejects a missing or leading "=", a blank just before it, and an empty code after it.
    if (eq == std::string::npos || eq == 0 || l[eq - 1] == ' ' || eq + 1 >= l.size()) return false;
    // The first character outside upper-case letters, underscore and blank must be the "=" itself,
    // so "NO DIALTONE=7" passes while "Ring=9" fails at the lower-case "i".
    if (l.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_ ") != eq) return false;
    return l.find_first_not_of("0123456789", eq + 1) == std::string::npos;
  };
  for (const Family& f : kFamilies) {
    CommandSetFile file(ShippedFile(f.file));
    ASSERT_TRUE(file.ok) << f.file;
    // Only proves that CR LF appears somewhere, not on every line.
    EXPECT_NE(file.text.find("\r\n"), std::string::npos) << f.file << " uses CR LF line ends";
    // A rate above zero from the codec lookup at 8000 Hz is taken to mean the codec name is known.
    EXPECT_GT(CodecBytesPerSecond(file.Option("Codec"), 8000), 0) << f.file << " names a known codec";
    EXPECT_GE(file.SampleRate(), 7200) << f.file;
    for (const char* section : {"Initialize", "Dial", "Pickup", "Hangup", "Playback", "Record", "Stop_Playback",
                                "Stop_Record", "DLE", "Modem", "Identifier"}) {
      bool has = false;
      // has tells a present header from a missing one; the check needs both the header and at
      // least one line under it.
      const std::vector<std::string> lines = file.Section(section, &has);
      EXPECT_TRUE(has && !lines.empty()) << f.file << " [" << section << "]";
    }
    for (const std::string& line : file.Section("DLE")) EXPECT_TRUE(dleLine(line)) << line;
    for (const std::string& line : file.Section("Modem")) EXPECT_TRUE(modemLine(line)) << line;
    const std::vector<std::string> modem = file.Section("Modem");
    ASSERT_FALSE(modem.empty());
    // Order within the Modem section matters: RING=9 has to be the first entry.
    EXPECT_EQ(modem.front(), "RING=9") << "rings decode before caller ID read with them";
    // Each caller ID line must appear verbatim as a whole line of the section.
    for (const char* cid : {"NMBR=5", "NAME=6", "DATE=3", "TIME=4"})
      EXPECT_NE(std::find(modem.begin(), modem.end(), cid), modem.end()) << f.file << " " << cid;
  }
}

// Initialize, a call with playback and recording, hang-up and re-initialisation, each
// line sent plainly and answered as the file expects.
TEST(ShippedCommandSets, RunOnTheirOwnFamily) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.file);
    CommandSetFile file(ShippedFile(f.file));
    const std::string codec = file.Option("Codec");
    const int rate = file.SampleRate();
    VmodemOnPty modem(*FindPersonality(f.personality));
    Host host(modem.slave());
    ASSERT_TRUE(host.ok());
    // Runs a section's lines in order, each failure a separate expectation; sections that not
    // every file has, such as Call_IN or Pickup_Force, are run the same way.
    auto runSection = [&](const char* name) {
      bool has = false;
      for (const std::string& line : file.Section(name, &has)) {
        auto r = RunCommandLineNaively(host, line, codec, rate);
        EXPECT_TRUE(r.ok) << "[" << name << "] " << line << " got " << VisibleBytes(r.reply);
      }
      return has;
    };
    runSection("Initialize");
    runSection("Call_IN");
    runSection("Pickup_Force");
    runSection("Pickup");
    runSection("Playback");
    // A quarter second of voice with DLE bytes shielded, then the stop section.
    std::string voice;
    // A quarter of the codec's bytes per second at the file's rate, e.g. 4000 bytes/s gives 1000
    // bytes.
    const size_t bytes = static_cast<size_t>(CodecBytesPerSecond(codec, rate) / 4);
    for (size_t i = 0; i < bytes; ++i) {
      // i * 7 cut to a char walks through all byte values; a DLE (0x10) is sent twice so the modem
      // takes it as data, not as the start of a shielded code.
      const char b = static_cast<char>(i * 7);
      voice.push_back(b);
      if (b == '\x10') voice.push_back(b);
    }
    host.Send(voice);
    runSection("Stop_Playback");
    runSection("Record");
    // Collects whatever the modem sends for 200 ms, with no end marker.
    const std::string recorded = host.Read("", 200, false);
    // Needs more than a quarter of the amount played, e.g. over 250 bytes for 1000 played.
    EXPECT_GT(recorded.size(), bytes / 4) << "voice data flows while recording";
    runSection("Stop_Record");
    runSection("Hangup_Force");
    runSection("Hangup");
    // The next call starts from a fresh initialisation; the outgoing line also works.
    runSection("Initialize");
    runSection("Call_OUT");
    runSection("Dial");
    runSection("Hangup_Force");
    runSection("Hangup");
    // The emulator must report a result of 0 after the whole session.
    EXPECT_EQ(modem.result(), 0);
  }
}

// Outcome of ranking one file: first_failing_line stays -1 when no scored line failed, and
// failed_with_error tells an ERROR reply from a time-out.
struct Score {
  int score = 0;
  int first_failing_line = -1;
  bool failed_with_error = false;
};

// Scores a file's Identifier section the way detection does: weights of the lines that
// succeed, stopping at the first that fails.
Score RankOn(Host& host, const CommandSetFile& file) {
  Score s;
  const std::string codec = file.Option("Codec");
  const int rate = file.SampleRate();
  int index = 0;
  // index counts every Identifier line, skipped ones included, so it is the line's position in the
  // section.
  for (const std::string& line : file.Section("Identifier")) {
    const ScoringLine scoring = ParseScoringLine(line);
    // Lines with no weight or no command are neither sent nor scored. Example: weights 10, 0, 30
    // with the third failing give score 10 and first_failing_line 2.
    if (scoring.weight < 1 || !scoring.has_command) {
      ++index;
      continue;
    }
    auto r = RunCommandLineNaively(host, scoring.command_line, codec, rate);
    if (!r.ok) {
      s.first_failing_line = index;
      s.failed_with_error = r.error_seen;
      // The first failure ends scoring; later lines are not sent.
      break;
    }
    s.score += scoring.weight;
    ++index;
  }
  return s;
}

TEST(ShippedCommandSets, IdentifierPicksTheRightFamilyAndOthersFailAtOnce) {
  // One modem serves all three files in turn, so whatever an earlier file's lines changed stays in
  // effect for the next file.
  for (const Family& modemFamily : kFamilies) {
    VmodemOnPty modem(*FindPersonality(modemFamily.personality));
    Host host(modem.slave());
    ASSERT_TRUE(host.ok());
    // Starting below any possible score makes the first file the initial best.
    int best = -1;
    std::string bestFile;
    for (const Family& fileFamily : kFamilies) {
      CommandSetFile file(ShippedFile(fileFamily.file));
      const uint64_t start = SteadyMs();
      const Score s = RankOn(host, file);
      // Time the ranking took, used to show that a wrong family is refused quickly.
      const uint64_t spent = SteadyMs() - start;
      if (s.score > best) {
        best = s.score;
        bestFile = fileFamily.file;
      }
      if (std::string(fileFamily.file) == modemFamily.file) {
        EXPECT_EQ(s.first_failing_line, -1) << modemFamily.personality << " on its own file";
        // On its own file every scored line succeeds and the weights add up to at least 40.
        EXPECT_GE(s.score, 40);
      } else {
        // Another family's file must fail on its very first line, with an ERROR, within 1.5 s.
        EXPECT_EQ(s.score, 0) << fileFamily.file << " on a " << modemFamily.personality << " modem";
        EXPECT_EQ(s.first_failing_line, 0) << fileFamily.file << " on a " << modemFamily.personality << " modem";
        EXPECT_TRUE(s.failed_with_error) << "a wrong family is refused with ERROR, not by a time-out";
        EXPECT_LT(spent, 1500u) << "the refusal comes at once";
      }
    }
    EXPECT_EQ(bestFile, modemFamily.file);
  }
}

// Waits for each marker in turn and returns when it arrived, in ms after start.
std::vector<int64_t> ArrivalTimes(Host& host, const std::vector<std::string>& markers, uint64_t start,
                                  int timeoutMs, std::string* all) {
  std::vector<int64_t> times;
  // next is the marker awaited; searchFrom keeps each match after the end of the previous one, so
  // markers count only in order and one piece of text cannot satisfy two markers.
  size_t next = 0, searchFrom = 0;
  while (next < markers.size() && SteadyMs() - start < static_cast<uint64_t>(timeoutMs)) {
    *all += host.Read("", 10, false);
    size_t at;
    while (next < markers.size() && (at = all->find(markers[next], searchFrom)) != std::string::npos) {
      // Several markers found in one pass all get the same time.
      times.push_back(static_cast<int64_t>(SteadyMs() - start));
      searchFrom = at + markers[next].size();
      ++next;
    }
  }
  // Fewer times than markers means the time-out came first.
  return times;
}

TEST(VmodemOnTerminal, TimelineEventsArriveAtTheirTimes) {
  Timeline tl;
  std::string error;
  // A ring at 200 ms, caller ID at 500, a DLE b at 800, and after pickup the keys 5 and # starting
  // at 300 ms with 100 ms between them.
  ASSERT_TRUE(ParseTimeline("at 200 ring\n"
                            "at 500 cid DATE=0321 TIME=1405 NMBR=5551234 NAME=\"SMITH JOHN\"\n"
                            "at 800 dle b\n"
                            "after pickup 300 keys 5# 100\n",
                            tl, &error))
      << error;
  VmodemOnPty modem(*FindPersonality("zyxel"), tl);
  // start is taken before the port is opened, so the arrival times include opening it.
  const uint64_t start = SteadyMs();
  Host host(modem.slave());
  ASSERT_TRUE(host.ok());
  std::string all;
  const std::vector<int64_t> t =
      ArrivalTimes(host, {"\r\nRING\r\n", "\r\nDATE = 0321\r\nTIME = 1405\r\nNMBR = 5551234\r\nNAME = SMITH JOHN\r\n",
                          "\x10" "b"},
                   start, 3000, &all);
  ASSERT_EQ(t.size(), 3u) << VisibleBytes(all);
  // A busy machine may deliver late, never early: each event waits for its moment.
  const int64_t nominal[] = {200, 500, 800};
  for (size_t i = 0; i < 3; ++i) {
    // Lower bound only, allowing 100 ms of slack below the nominal time; no upper bound is
    // checked.
    EXPECT_GE(t[i], nominal[i] - 100) << i;
    if (i > 0) {
      EXPECT_GE(t[i], t[i - 1]) << i;
    }
  }
  EXPECT_NE(host.Command("AT+FCLASS=8").find("OK"), std::string::npos);
  // Taken before ATA, so key times count from the pickup request.
  const uint64_t pickup = SteadyMs();
  EXPECT_NE(host.Command("ATA").find("VCON"), std::string::npos);
  all.clear();
  const std::vector<int64_t> keys = ArrivalTimes(host, {"\x10" "5", "\x10#"}, pickup, 2000, &all);
  ASSERT_EQ(keys.size(), 2u) << VisibleBytes(all);
  // 300 ms after pickup less 50 ms of slack.
  EXPECT_GE(keys[0], 250);
  // 300 + 100 ms for the second key, less the same slack.
  EXPECT_GE(keys[1], 350) << "the second key waits its 100 ms after the first";
}

TEST(VmodemOnTerminal, StartReadyWaitsForAnInitialisedIdleModem) {
  Timeline tl;
  std::string error;
  // The clock waits for the ready moment, then the ring follows 200 ms later.
  ASSERT_TRUE(ParseTimeline("start ready\nat 200 ring\n", tl, &error)) << error;
  VmodemOnPty modem(*FindPersonality("rockwell"), tl);
  Host host(modem.slave());
  ASSERT_TRUE(host.ok());
  // Up to 900 ms of waiting for RING must yield nothing before the voice class is set.
  EXPECT_EQ(host.Read("RING", 900, false), "");  // not in voice mode yet: no call
  EXPECT_NE(host.Command("AT#CLS=8").find("OK"), std::string::npos);
  // Measured from the moment AT#CLS=8 has been answered.
  const uint64_t init = SteadyMs();
  const std::string ring = host.Read("RING", 3000, false);
  const uint64_t spent = SteadyMs() - init;
  EXPECT_NE(ring.find("\r\nRING\r\n"), std::string::npos);
  EXPECT_GE(spent, 600u);  // 500 ms of quiet, then 200 ms
  // The upper bound allows 800 ms beyond the nominal 700.
  EXPECT_LE(spent, 1500u);
}

TEST(VmodemOnTerminal, KeepsRunningWhenTheHostClosesAndHangsUpTheLine) {
  // The modem writes its traffic log there; it is read back at the end.
  const std::string log = ::testing::TempDir() + "/vmodem_reopen.log";
  VmodemOnPty modem(*FindPersonality("v253"), Timeline{}, log);
  {
    // This host lives only in the block; leaving it closes the port with the line still off-hook.
    Host host(modem.slave());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(SetTerminalExclusive(host.fd(), true));  // as the program takes the port
    EXPECT_NE(host.Command("AT+FCLASS=8").find("OK"), std::string::npos);
    EXPECT_NE(host.Command("AT+VLS=1").find("OK"), std::string::npos);
    // AT+VLS=1 took the line; the query confirms it before closing.
    EXPECT_NE(host.Command("AT+VLS?").find("\r\n1\r\n"), std::string::npos);
  }
  SleepMs(300);  // the modem looks for a closed port every 100 ms
  Host again(modem.slave());
  ASSERT_TRUE(again.ok());
  // 0 means exclusive use is no longer set on the reopened port.
  EXPECT_EQ(TerminalExclusive(again.fd()), 0) << "the last user's exclusive use ends with it";
  const std::string reply = again.Command("AT+VLS?");
  EXPECT_NE(reply.find("\r\n0\r\n"), std::string::npos) << "dropping DTR put the modem on-hook: "
                                                         << VisibleBytes(reply);
  // The log records the close and each exchange, host lines after "host> " and modem lines after
  // "modem< ", with CR and LF written as <CR> and <LF>.
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("host closed the port"), std::string::npos);
  EXPECT_NE(text.str().find("host> AT+VLS=1<CR>"), std::string::npos);
  EXPECT_NE(text.str().find("modem< <CR><LF>OK<CR><LF>"), std::string::npos);
}

TEST(VmodemOnTerminal, SurvivesGarbageFromTheHost) {
  VmodemOnPty modem(*FindPersonality("rockwell"));
  // A fixed seed makes the same garbage on every run.
  std::mt19937 rng(99);
  {
    Host host(modem.slave());
    ASSERT_TRUE(host.ok());
    std::string garbage;
    // 200000 random bytes, so control characters and broken commands of any kind may appear.
    for (int i = 0; i < 200000; ++i) garbage.push_back(static_cast<char>(rng() & 0xFF));
    // Then real commands: voice class and start of playback, after which the 5000 'A's arrive as
    // voice data.
    garbage += "AT#CLS=8\rAT#VTX\r";
    garbage += std::string(5000, 'A');  // a playback the host never ends
    host.Send(garbage);
    // Drains replies for 300 ms before the port closes.
    host.Read("", 300, false);
  }
  // Waits past the modem's port check so it notices the close.
  SleepMs(300);
  Host again(modem.slave());
  ASSERT_TRUE(again.ok());
  // Discards anything left over from the first session.
  again.Read("", 100, false);
  // Echo may still be on, so the reply only needs to contain OK.
  const std::string reply = again.Command("ATE0");
  EXPECT_NE(reply.find("\r\nOK\r\n"), std::string::npos) << VisibleBytes(reply);
  // With echo now off, a bare AT yields exactly the OK line.
  EXPECT_EQ(again.Command("AT"), "\r\nOK\r\n");
}

}  // namespace
}  // namespace tarvolin::vmodem
