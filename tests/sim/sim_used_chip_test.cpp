// The scenario keys of the checks' faults: a chip that arrives programmed (in the socket or from
// the feeder) and a burn that writes one word wrong. What these do to a burn is seen through the
// download engine in tests/download.
#include "raw_host.h"

#include <gtest/gtest.h>

using namespace vexasim;

TEST(SimUsedChip, ScenarioChipsAndTheSilentBitErrorFault)
{
    reset();
    ASSERT_TRUE(loadScenarioText(R"({
        "devices": [
          {"kind": "application", "chip": {"model": 4710, "used": true},
           "chip_feeder_ms": 5, "feeder_chips": [{"used": true, "model": 4711}, {}],
           "faults": [{"kind": "silent_bit_error", "word": 12}]}
        ]})"));
    const ChipState used = usedChip(4710);
    const ChipState c = chip();
    EXPECT_TRUE(c.inserted);
    EXPECT_EQ(c.otp, used.otp);
    EXPECT_EQ(c.cfg0, used.cfg0);
    EXPECT_EQ(c.burn_count, 1);
    // a program of its own at the start, a serial near the end, its configuration words
    EXPECT_EQ(c.otp[0], 0x00);
    EXPECT_EQ(c.otp[1], 0x3A);
    EXPECT_EQ(c.otp[2046 * 2], 0x07);
    EXPECT_EQ(c.cfg0[2], 0x66);  // factory ID 4710 = 0x1266, little-endian
    EXPECT_EQ(c.cfg0[3], 0x12);
    EXPECT_EQ(c.cfg0[4], 0xFF);
    EXPECT_EQ(pendingFaults(), 1);

    // "used" with a memory of its own: the memory given wins
    ASSERT_TRUE(loadScenarioText(R"({"devices": [{"chip": {"used": true, "otp": ")" + std::string(8192, 'F') + R"("}}]})"));
    EXPECT_EQ(chip().otp, std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(chip().cfg0, used.cfg0);

    EXPECT_FALSE(loadScenarioText(R"({"devices": [{"feeder_chips": [4711]}]})"));
    reset();
}
