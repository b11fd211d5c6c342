/*
 * Tests port settings kept in the settings store of a temporary home. A fresh port loads defaults,
 * saved values load back unchanged, and a stored parity survives loading. Window lists are stored
 * as one tab-joined string, and the tests check splitting, joining and trimming that list to a
 * field size.
 */
#include "modem/port_settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/settings_store.h"
#include "support/temp_home.h"

namespace tarvolin {
namespace {

using testing::TempHome;
using testing::WriteTestFile;

// New installations get no parity; a parity stored earlier is kept.
TEST(PortSettings, StoredParityIsKept) {
  TempHome home;
  // Each parity 0, 1 and 2 written under COM3_parity is read back unchanged by
  // LoadPortSettings(3).
  for (uint32_t stored : {0u, 1u, 2u}) {
    SetDword("COM3_parity", stored);
    EXPECT_EQ(LoadPortSettings(3)->parity, stored);
  }
}

TEST(PortSettings, DefaultsAndRoundTrip) {
  TempHome home;
  // Nothing is stored for port 2 yet, so every field comes from the defaults.
  auto fresh = LoadPortSettings(2);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->port_name, "COM2");
  EXPECT_EQ(fresh->enabled, 0u);
  EXPECT_EQ(fresh->baud_rate, 115200u);
  EXPECT_EQ(fresh->parity, 0u);  // no parity: 8N1
  EXPECT_EQ(fresh->stop_bits, 0u);
  EXPECT_EQ(fresh->byte_size, 8u);
  EXPECT_EQ(fresh->device, "/dev/ttyS1");
  EXPECT_TRUE(fresh->windows.empty());

  PortSettings p = *fresh;
  p.enabled = 1;
  p.baud_rate = 38400;
  p.modem_type = "Rockwell";
  p.behaviour = "answer";
  p.windows = {"Fax Viewer", "HyperTerminal"};
  p.device = "/dev/ttyACM0";
  SavePortSettings(2, p);
  std::string stored;
  // The window list is stored under COM2_wnd as one tab-separated string; 1024 is the buffer
  // capacity passed.
  ASSERT_TRUE(GetString("COM2_wnd", &stored, 1024));
  EXPECT_EQ(stored, "Fax Viewer\tHyperTerminal");
  auto back = LoadPortSettings(2);
  EXPECT_EQ(back->enabled, 1u);
  EXPECT_EQ(back->baud_rate, 38400u);
  EXPECT_EQ(back->modem_type, "Rockwell");
  EXPECT_EQ(back->behaviour, "answer");
  EXPECT_EQ(back->windows, p.windows);
  EXPECT_EQ(back->device, "/dev/ttyACM0");
}

TEST(PortSettings, WindowListParsing) {
  EXPECT_EQ(ParseWindowList("a\tb"), (std::vector<std::string>{"a", "b"}));
  // An empty entry between two tabs ends the list, so "b" is dropped.
  EXPECT_EQ(ParseWindowList("a\t\tb"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(ParseWindowList("").empty());
  EXPECT_EQ(JoinWindowList({"x", "y", "z"}), "x\ty\tz");
  // A field of 10 bytes keeps "abc\0" and "de\0" (7 bytes, stopping at capacity - 3).
  EXPECT_EQ(WindowListThatFits({"abc", "de", "fgh"}, 10), (std::vector<std::string>{"abc", "de"}));
}

}  // namespace
}  // namespace tarvolin
