// The timeline format and its player, on a made-up clock.
#include "vmodem_timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvolin::vmodem {
namespace {

// EXPECT rather than ASSERT, so a failed parse still returns whatever the Timeline holds and the
// test goes on.
Timeline Parse(const std::string& text) {
  Timeline tl;
  std::string error;
  EXPECT_TRUE(ParseTimeline(text, tl, &error)) << error;
  return tl;
}

// What the player hands out between two times, as "time:kind:detail" words.
std::vector<std::string> Play(TimelinePlayer& player, uint64_t from, uint64_t to) {
  std::vector<std::string> out;
  // Steps one millisecond at a time with both ends included, so each action shows at the first
  // millisecond at or after its due time; labels are ms after from.
  for (uint64_t t = from; t <= to; ++t) {
    for (const DueAction& d : player.TakeDue(t)) {
      std::string detail;
      // One label per kind; CallerId lists its fields in order, Dle shows the code as a character,
      // CallWaiting its number.
      switch (d.action.kind) {
        case ActionKind::Ring: detail = "ring"; break;
        case ActionKind::CallerId:
          detail = "cid";
          for (const auto& [f, v] : d.action.fields) detail += " " + f + "=" + v;
          break;
        case ActionKind::Dle: detail = std::string("dle ") + static_cast<char>(d.action.code); break;
        case ActionKind::Keys: detail = "keys"; break;
        case ActionKind::Text: detail = "text " + d.action.text; break;
        case ActionKind::Audio: detail = "audio " + d.action.text; break;
        case ActionKind::Sound: detail = "sound " + d.action.text; break;
        case ActionKind::Call: detail = "call"; break;
        case ActionKind::CallerHangup: detail = "caller-hangup"; break;
        case ActionKind::ExtensionPickup: detail = "extension-pickup"; break;
        case ActionKind::ExtensionHangup: detail = "extension-hangup"; break;
        case ActionKind::CallingTone: detail = std::string("calling-tone ") + CallingMachineName(d.action.machine); break;
        case ActionKind::CallWaiting: detail = "call-waiting " + d.action.call.number; break;
      }
      out.push_back(std::to_string(t - from) + ":" + detail);
    }
  }
  return out;
}

TEST(TimelineParse, ReadsEveryKindOfLine) {
  // Thirteen lines; the comment, start, dial, capture and the blank line make no entry, the other
  // eight do.
  Timeline tl = Parse(
      "# a call with caller ID\n"
      "start ready\r\n"
      "every 6000 ring x3\n"
      "at 2500 cid DATE=0321 TIME=1405 NMBR=5551234 NAME=\"SMITH JOHN\"\n"
      "at 12000 dle 0x62   # busy\n"
      "at 13000 text NO DIALTONE\n"
      "after pickup 1000 keys 12# 150\n"
      "after record 0 audio caller.raw\n"
      "dial busy 2500\n"
      "capture out.raw\n"
      "every 1000 from 200 dle #\n"
      "ring\n"
      "\n");
  // "start ready" still parses with a CR LF line end.
  EXPECT_TRUE(tl.start_on_trigger);
  EXPECT_EQ(tl.start_trigger, LineTrigger::Ready);
  EXPECT_TRUE(tl.dial_set);
  EXPECT_EQ(tl.dial, DialOutcome::Busy);
  EXPECT_EQ(tl.dial_delay_ms, 2500u);
  EXPECT_EQ(tl.capture_path, "out.raw");
  ASSERT_EQ(tl.entries.size(), 8u);

  const TimelineEntry& rings = tl.entries[0];
  EXPECT_EQ(rings.period_ms, 6000u);
  EXPECT_EQ(rings.count, 3u);
  EXPECT_EQ(rings.action.kind, ActionKind::Ring);
  EXPECT_EQ(rings.line, 3);

  const TimelineEntry& cid = tl.entries[1];
  ASSERT_EQ(cid.action.fields.size(), 4u);
  EXPECT_EQ(cid.action.fields[3].first, "NAME");
  // The name arrives without its quotes, inner blank kept.
  EXPECT_EQ(cid.action.fields[3].second, "SMITH JOHN");

  // Text after "#" is a comment, and "0x62" is read as hex.
  EXPECT_EQ(tl.entries[2].action.code, 0x62);
  // text keeps the rest of the line, blanks included.
  EXPECT_EQ(tl.entries[3].action.text, "NO DIALTONE");

  const TimelineEntry& keys = tl.entries[4];
  EXPECT_EQ(keys.anchor, Anchor::Trigger);
  EXPECT_EQ(keys.trigger, LineTrigger::Pickup);
  EXPECT_EQ(keys.delay_ms, 1000u);
  EXPECT_EQ(keys.action.text, "12#");
  // For keys the digits come first, then the gap between them.
  EXPECT_EQ(keys.action.gap_ms, 150u);

  EXPECT_EQ(tl.entries[5].action.kind, ActionKind::Audio);
  EXPECT_EQ(tl.entries[5].trigger, LineTrigger::Record);
  // "from 200" sets the first time, count 0 means it repeats without end, and "dle #" takes the
  // character itself as the code.
  EXPECT_EQ(tl.entries[6].delay_ms, 200u);
  EXPECT_EQ(tl.entries[6].count, 0u);  // without end
  EXPECT_EQ(tl.entries[6].action.code, '#');
  EXPECT_EQ(tl.entries[7].delay_ms, 0u);  // a bare action is "at 0"
  EXPECT_TRUE(tl.notes.empty());
}

TEST(TimelineParse, WaveAudioCaptureAndSounds) {
  // Wave names in either case, mute, and sound with and without a value.
  Timeline tl = Parse("after record 0 audio caller.wav\ncapture out.WAV\nmute\n"
                      "after record 500 sound busy 6\nat 0 sound dialtone\nat 0 sound number 12345678\n");
  EXPECT_TRUE(tl.mute);
  EXPECT_TRUE(tl.notes.empty());
  EXPECT_EQ(tl.capture_path, "out.WAV");
  ASSERT_EQ(tl.entries.size(), 4u);
  EXPECT_EQ(tl.entries[0].action.kind, ActionKind::Audio);
  EXPECT_EQ(tl.entries[1].action.kind, ActionKind::Sound);
  EXPECT_EQ(tl.entries[1].action.text, "busy");
  EXPECT_EQ(tl.entries[1].action.value, "6");
  // "sound dialtone" has no value, which is left empty.
  EXPECT_EQ(tl.entries[2].action.value, "");
  // Each of these is refused, and the error begins with the line number passed in, here 3.
  for (const char* bad : {"sound hum", "sound busy x", "sound number 1234", "sound keys 12Z", "sound"}) {
    Timeline t;
    std::string error;
    EXPECT_FALSE(ParseTimelineLine(bad, 3, t, &error)) << bad;
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << bad;
  }
}

TEST(TimelineParse, CallsAndCallerHangUps) {
  // "start ready" adds no entry, so the three calls and two hang-ups are entries 0 to 4.
  Timeline tl = Parse(
      "start ready\n"
      "at 500 call number=5551234 name=\"SMITH JOHN\" cid=before cadence=4000 rings=3 date=0321 time=1405\n"
      "after ready 1000 call\n"
      "call number=p CID=None\n"
      "after record 5000 caller-hangup silence\n"
      "after play 100 caller-hangup\n");
  ASSERT_EQ(tl.entries.size(), 5u);
  const CallSpec& full = tl.entries[0].action.call;
  EXPECT_EQ(tl.entries[0].action.kind, ActionKind::Call);
  EXPECT_EQ(tl.entries[0].delay_ms, 500u);
  EXPECT_EQ(full.number, "5551234");
  EXPECT_EQ(full.name, "SMITH JOHN");
  EXPECT_EQ(full.cid, CidTiming::Before);
  EXPECT_EQ(full.cadence_ms, 4000u);
  EXPECT_EQ(full.rings, 3u);
  EXPECT_EQ(full.date, "0321");
  EXPECT_EQ(full.time, "1405");
  // What a call does not say is left to the line's defaults.
  const CallSpec& bare = tl.entries[1].action.call;
  EXPECT_EQ(tl.entries[1].trigger, LineTrigger::Ready);
  EXPECT_TRUE(bare.number.empty());
  EXPECT_FALSE(bare.cid.has_value());
  EXPECT_FALSE(bare.cadence_ms.has_value());
  EXPECT_FALSE(bare.rings.has_value());
  // "number=p CID=None" is accepted with an upper-case key and gives the number "P".
  EXPECT_EQ(tl.entries[2].action.call.number, "P");
  EXPECT_EQ(tl.entries[2].action.call.cid, CidTiming::None);
  EXPECT_EQ(tl.entries[3].action.kind, ActionKind::CallerHangup);
  EXPECT_EQ(tl.entries[3].action.signal, LineSignal::Silence);
  // caller-hangup without a signal leaves it unset.
  EXPECT_FALSE(tl.entries[4].action.signal.has_value());

  // Each pair is a line and a phrase that its error must contain.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"call cid=later", "cid takes"},          {"call rings=0", "rings takes"},
      {"call number=555-1234", "number takes"}, {"call cadence=999", "cadence takes"},
      {"call date=321", "four digits"},         {"call colour=red", "unknown call option"},
      {"call 5551234", "KEY=VALUE"},            {"caller-hangup hum", "busy, dialtone or silence"},
      {"caller-hangup busy now", "caller-hangup"},
  };
  for (const auto& [text, want] : bad) {
    Timeline t;
    std::string error;
    EXPECT_FALSE(ParseTimelineLine(text, 4, t, &error)) << text;
    EXPECT_EQ(error.rfind("line 4: ", 0), 0u) << text;
    EXPECT_NE(error.find(want), std::string::npos) << text << " gave " << error;
  }
}

TEST(TimelineParse, SharedLineActions) {
  // Actions of a shared line: an extension going off and on hook, calling tones and a
  // call-waiting.
  Timeline tl = Parse(
      "at 100 extension-pickup\n"
      "after pickup 200 calling-tone fax\n"
      "after record 0 calling-tone data\n"
      "at 300 call-waiting number=5559876 name=\"BOB SMITH\"\n"
      "at 400 extension-hangup\n");
  ASSERT_EQ(tl.entries.size(), 5u);
  EXPECT_EQ(tl.entries[0].action.kind, ActionKind::ExtensionPickup);
  EXPECT_EQ(tl.entries[1].action.kind, ActionKind::CallingTone);
  EXPECT_EQ(tl.entries[1].action.machine, CallingMachine::Fax);
  EXPECT_EQ(tl.entries[2].action.machine, CallingMachine::Data);
  EXPECT_EQ(tl.entries[3].action.kind, ActionKind::CallWaiting);
  EXPECT_EQ(tl.entries[3].action.call.number, "5559876");
  EXPECT_EQ(tl.entries[3].action.call.name, "BOB SMITH");
  EXPECT_EQ(tl.entries[4].action.kind, ActionKind::ExtensionHangup);
  TimelinePlayer player(tl);
  player.Begin(0);
  // Only the three "at" lines play; the two "after" lines wait for pickup and record, which are
  // never signalled here.
  EXPECT_EQ(Play(player, 0, 500),
            (std::vector<std::string>{"100:extension-pickup", "300:call-waiting 5559876", "400:extension-hangup"}));
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"extension-pickup now", "takes nothing"},
      {"calling-tone", "fax or data"},
      {"calling-tone voice", "fax or data"},
      {"call-waiting rings=2", "number, name, date, time"},
      {"call-waiting number=55-1", "number takes"},
  };
  for (const auto& [text, want] : bad) {
    Timeline t;
    std::string error;
    EXPECT_FALSE(ParseTimelineLine(text, 2, t, &error)) << text;
    EXPECT_NE(error.find(want), std::string::npos) << text << " gave " << error;
  }
}

TEST(TimelineParse, RejectsMalformedLinesWithTheirNumber) {
  // Each pair is a line and a phrase its error must contain, either the line label or the fault.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"at ring", "line 1: "},
      {"at -5 ring", "line 1: "},
      {"at 99999999999 ring", "line 1: "},
      {"at 100 bell", "unknown action"},
      {"every 0 ring", "line 1: "},
      {"after lunch 100 ring", "unknown moment"},
      {"after pickup ring", "line 1: "},
      {"at 0 cid NMBR", "FIELD=VALUE"},
      {"at 0 cid N-M=1", "field"},
      {"at 0 dle bb", "0xNN"},
      {"at 0 dle 0xZZ", "0xNN"},
      {"at 0 keys 12X", "touch-tone"},
      {"at 0 text", "needs"},
      {"at 0 ring now", "nothing after"},
      {"start tomorrow", "unknown moment"},
      {"dial maybe", "unknown dial result"},
      {"capture", "one file"},
      {"ring\nring\nfrobnicate", "line 3: "},
  };
  for (const auto& [text, want] : bad) {
    Timeline tl;
    std::string error;
    EXPECT_FALSE(ParseTimeline(text, tl, &error)) << text;
    EXPECT_NE(error.find(want), std::string::npos) << text << " gave " << error;
  }
}

TEST(TimelinePlayer, RepeatsEveryLineTheGivenNumberOfTimes) {
  // x3 caps the ring at three plays; cid plays once.
  Timeline tl = Parse("every 6000 ring x3\nat 2500 cid NMBR=5551234\n");
  TimelinePlayer p(tl);
  p.Begin(1000);
  // With no "start" line, Begin starts the clock, and the first ring is due at once.
  EXPECT_EQ(p.NextDue(), 1000u);
  EXPECT_EQ(Play(p, 1000, 40000),
            (std::vector<std::string>{"0:ring", "2500:cid NMBR=5551234", "6000:ring", "12000:ring"}));
  // kNever once every entry is spent.
  EXPECT_EQ(p.NextDue(), kNever);
}

TEST(TimelinePlayer, StartWaitsForItsMoment) {
  Timeline tl = Parse("start ready\nat 100 ring\n");
  TimelinePlayer p(tl);
  p.Begin(0);
  // "start ready" holds the clock, so nothing is due.
  EXPECT_EQ(p.NextDue(), kNever);
  // A different moment does not start it.
  p.OnTrigger(LineTrigger::Voice, 50);
  EXPECT_EQ(p.NextDue(), kNever);
  p.OnTrigger(LineTrigger::Ready, 500);
  EXPECT_TRUE(p.clock_started());
  // Ready at 500 plus the 100 ms delay.
  EXPECT_EQ(p.NextDue(), 600u);
  p.OnTrigger(LineTrigger::Ready, 700);  // only the first "ready" starts the clock
  EXPECT_EQ(Play(p, 500, 5000), std::vector<std::string>{"100:ring"});
}

TEST(TimelinePlayer, AfterLinesFollowEachMomentAndHangUpDropsThem) {
  Timeline tl = Parse("after pickup 1000 dle b\nafter record 200 keys 12 100\n");
  TimelinePlayer p(tl);
  p.Begin(0);
  // after pickup 1000 and after record 200 both count from 0.
  p.OnTrigger(LineTrigger::Pickup, 0);
  p.OnTrigger(LineTrigger::Record, 0);
  // Keys come out as one Dle action per digit, the first at 200 and the next a 100 ms gap later.
  EXPECT_EQ(Play(p, 0, 2000), (std::vector<std::string>{"200:dle 1", "300:dle 2", "1000:dle b"}));

  // A hang-up before they are due drops them; the next pickup schedules afresh.
  p.OnTrigger(LineTrigger::Pickup, 5000);
  // The hang-up at 5500 cancels the dle b pending for 6000.
  p.OnTrigger(LineTrigger::Hangup, 5500);
  EXPECT_EQ(p.NextDue(), kNever);
  p.OnTrigger(LineTrigger::Pickup, 6000);
  p.OnTrigger(LineTrigger::Pickup, 6400);  // the same moment again replaces what is pending
  // The second pickup at 6400 puts dle b at 7400, which is 1400 after 6000, and only once.
  EXPECT_EQ(Play(p, 6000, 9000), std::vector<std::string>{"1400:dle b"});
}

TEST(TimelinePlayer, ClosingThePortDropsEveryPendingAfterLine) {
  // Two after lines would be due at 500; the at line is at 800 on the clock.
  Timeline tl = Parse("after open 500 ring\nafter voice 500 ring\nat 800 text HELLO\n");
  TimelinePlayer p(tl);
  p.Begin(0);
  p.OnTrigger(LineTrigger::Open, 0);
  p.OnTrigger(LineTrigger::Voice, 0);
  // Closing at 100 drops both pending after lines; the at line still plays.
  p.OnTrigger(LineTrigger::Close, 100);
  EXPECT_EQ(Play(p, 0, 2000), std::vector<std::string>{"800:text HELLO"});
}

// An empty timeline whose clock starts at 0.
TEST(TimelinePlayer, EntriesAddedWhileRunningCountFromNow) {
  Timeline tl;
  TimelinePlayer p(tl);
  p.Begin(0);
  Timeline typed;
  std::string error;
  // Line number 0 here only labels errors.
  ASSERT_TRUE(ParseTimelineLine("at 300 dle 5", 0, typed, &error));
  ASSERT_TRUE(ParseTimelineLine("ring", 0, typed, &error));
  // now is 10000, so each delay counts from then, not from Begin.
  for (const TimelineEntry& e : typed.entries) p.AddEntry(e, 10000);
  // Handed out by due time, not by the order added: ring at once, dle 5 300 ms later.
  EXPECT_EQ(Play(p, 10000, 11000), (std::vector<std::string>{"0:ring", "300:dle 5"}));
}

}  // namespace
}  // namespace tarvolin::vmodem
