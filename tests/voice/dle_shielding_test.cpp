/*
 * Checks the DLE helpers. PutModemByte appends a byte to a bounded buffer and writes a 16 as the
 * pair 16 16, refusing the pair whole when only one byte is free. RemoveDleShielding splits a
 * stream into data, the codes that follow a lone 16, and a flag for a 16 left at the end.
 */
#include "voice/dle_shielding.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvolin {
namespace {

TEST(DleShielding, PutModemByte) {
  uint8_t out[4] = {};
  uint32_t written = 0;
  EXPECT_TRUE(PutModemByte(out, 4, &written, 7));
  EXPECT_TRUE(PutModemByte(out, 4, &written, 16));
  EXPECT_EQ(written, 3u);
  EXPECT_FALSE(PutModemByte(out, 4, &written, 16));  // one byte of room: no single 16
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(PutModemByte(out, 4, &written, 9));
  // At four bytes the buffer is full, so even a plain byte is refused and written stays 4.
  EXPECT_FALSE(PutModemByte(out, 4, &written, 9));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{7, 16, 16, 9}));
}

TEST(DleShielding, RemoveDleShielding) {
  const struct {
    std::vector<uint8_t> in;
    std::vector<uint8_t> data;
    std::vector<uint8_t> codes;
    bool trailing;
  } cases[] = {
      {{1, 16, 16, 2}, {1, 16, 2}, {}, false},
      {{16, 16, 16, 16}, {16, 16}, {}, false},
      {{1, 16, '5', 2, 16, 3}, {1, 2}, {'5', 3}, false},
      {{1, 16}, {1}, {}, true},
      {{}, {}, {}, false},
  };
  for (const auto& c : cases) {
    const UnshieldedStream s = RemoveDleShielding(c.in.data(), c.in.size());
    EXPECT_EQ(s.data, c.data);
    EXPECT_EQ(s.codes, c.codes);
    EXPECT_EQ(s.trailingDle, c.trailing);
  }
}

}  // namespace
}  // namespace tarvolin
