// Project storage, burning the chip and reading it back, as the tool drives them.
#include "raw_host.h"

#include <gtest/gtest.h>

using namespace vexasim;

namespace {

// Drives the simulated programmer packet by packet and compares each answer with what its state
// accessors show. The fixture resets the simulator's shared state before opening the host, so
// projects, chips and faults from one test don't reach the next. Storing goes through a fixed
// sequence: image check, erase, data stream, finish, configuration. A burn then either runs from
// the stored project or gets its data from the PC, and reports back with packets the test must
// read in order. Replies left unread would be taken for answers to the next command, so some tests
// drain them first.
class SimProject : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        setBurnBlockMs(0);
        ASSERT_TRUE(h.open());
    }

    // Stores a one-program project the way the download flow does; returns false on any failure.
    bool store(const std::string& name, uint32_t addr, const Bytes& prog, uint8_t option = 0x10,
               uint16_t factory = 4710, bool* same = nullptr)
    {
        const Bytes img = projectImage(name, addr, prog);
        auto ack = h.sendMarked(0x30, img);
        // The acknowledgement depends on the image size: up to 61 bytes it starts with 3, above
        // that with 0. The verdict on the project comes in a separate reply.
        if (!ack || *ack != Bytes({img.size() <= 61 ? uint8_t(3) : uint8_t(0), 0x55}))
            return false;
        auto res = h.reply(0x30, 2000);
        if (!res)
            return false;
        // Second byte 0x55 means an identical project is already stored. With 0xAA the host has to
        // erase and send the data.
        const bool is_same = *res == Bytes({4, 0x55});
        if (same)
            *same = is_same;
        if (!is_same) {
            // The erase answers twice, first to accept the command and later with its result. Both
            // must be read before streaming.
            if (h.exchange(0x31) != Bytes{0x55} || h.reply(0x31, 5000) != Bytes{0x55})
                return false;
            if (h.stream(0x32, prog) < 0)
                return false;
        }
        // The finish and the configuration are also sent for an identical project; only the erase
        // and the data are skipped.
        if (h.exchange(0x33, {option}) != Bytes{0x55})
            return false;
        // The leading 0 selects writing; a leading 1 reads the configuration back. Factory 4710 is
        // 0x1266 and goes out as 0x66, 0x12.
        Bytes cfg{0};
        putLe(cfg, factory, 2);
        cfg.push_back(0);
        return h.exchange(0x34, cfg) == Bytes{0x55};
    }

    // Reads chip memory through the generic read exchange (function 14).
    std::optional<Bytes> chipRead(uint8_t cf, uint32_t arg, uint32_t len)
    {
        Bytes start{14};
        putLe(start, len, 4);
        // The area number sits in the top byte and the address below it. For area 4 and address 0
        // the value is 0x04000000, sent as 0, 0, 0, 4.
        putLe(start, (uint32_t(cf) << 24) | arg, 4);
        if (h.exchange(0x15, start) != Bytes({14, 0x55}))
            return std::nullopt;
        auto res = h.reply(0x16, 1000);
        if (!res || res->size() != 10 || (*res)[1] != 0x55)
            return std::nullopt;
        // The length is in bytes 2 to 5 and the checksum in bytes 6 to 9, low byte first. The top
        // byte is cast before the shift because a byte promotes to int, where shifting a value of
        // 0x80 or more by 24 would reach the sign bit.
        const uint32_t rlen = (*res)[2] | ((*res)[3] << 8) | ((*res)[4] << 16) | (uint32_t((*res)[5]) << 24);
        const uint32_t crc = (*res)[6] | ((*res)[7] << 8) | ((*res)[8] << 16) | (uint32_t((*res)[9]) << 24);
        if (rlen != len)
            return std::nullopt;
        auto first = h.exchange(0x17, {14});
        if (!first || *first == Bytes({14, 0xAA}))
            return std::nullopt;
        Bytes data = *first;
        // Only the first packet is asked for; the rest arrive unrequested until the announced
        // length is reached. The checksum covers the joined data, so it can be compared only after
        // the loop.
        while (data.size() < len) {
            auto more = h.reply(0x17, 1000);
            if (!more)
                return std::nullopt;
            data.insert(data.end(), more->begin(), more->end());
        }
        if (transferSum(data) != crc)
            return std::nullopt;
        return data;
    }

    // Starts the programmer's own burn; returns the start result payload.
    std::optional<Bytes> startFromVexa()
    {
        if (h.exchange(0x40, {3, 0}) != Bytes({3, 0x55}))
            return std::nullopt;
        return h.reply(0x40, 2000);
    }

    RawHost h;
};

}  // namespace

TEST_F(SimProject, StreamAcknowledgementsPer256Bytes)
{
    // size, acknowledgements the tool reads
    const std::pair<size_t, int> cases[] = {{62, 1}, {256, 1}, {300, 2}, {512, 2}, {600, 3}, {4096, 16}};
    // The expected count is the size divided by 256, rounded up: 300 bytes give one full block and
    // one of 44, so 2. Each size gets its own project name, so every pass is a new project and
    // takes the erase path.
    for (const auto& [size, acks] : cases) {
        SCOPED_TRACE(size);
        const Bytes prog = pattern(size);
        const Bytes img = projectImage("acks" + std::to_string(size), 0, prog);
        ASSERT_TRUE(h.sendMarked(0x30, img));
        ASSERT_EQ(h.reply(0x30, 2000), Bytes({4, 0xAA}));
        ASSERT_EQ(h.exchange(0x31), Bytes{0x55});
        ASSERT_EQ(h.reply(0x31, 5000), Bytes{0x55});
        EXPECT_EQ(h.stream(0x32, prog), acks);
        EXPECT_FALSE(h.readRaw(20)->size());  // nothing left over
        EXPECT_EQ(h.exchange(0x33, {0x10}), Bytes{0x55});
    }
    EXPECT_EQ(projects().size(), 6u);
}

TEST_F(SimProject, StoreThenCheckFindsTheIdenticalProject)
{
    const Bytes prog = pattern(300);
    // Starts as true so that the false expected below can only come from store().
    bool same = true;
    ASSERT_TRUE(store("blink", 0x10, prog, 0x11, 4710, &same));
    EXPECT_FALSE(same);
    ASSERT_EQ(projects().size(), 1u);
    const StoredProject pj = *project(0);
    EXPECT_EQ(pj.name, "blink");
    EXPECT_EQ(pj.option, 0x11);
    ASSERT_EQ(pj.programs.size(), 1u);
    EXPECT_EQ(pj.programs[0], prog);
    EXPECT_EQ(pj.config, (Bytes{0x66, 0x12, 0}));
    // A read returns the status followed by the three stored bytes. The selector byte that led the
    // write is not part of them.
    EXPECT_EQ(h.exchange(0x34, {1}), (Bytes{0x55, 0x66, 0x12, 0}));

    ASSERT_TRUE(store("blink", 0x10, prog, 0x11, 4710, &same));
    EXPECT_TRUE(same);
    EXPECT_EQ(projects().size(), 1u);
}

TEST_F(SimProject, StagingRulesCatchHostMistakes)
{
    const Bytes prog = pattern(100);
    // data before erase
    ASSERT_TRUE(h.sendMarked(0x30, projectImage("x", 0, prog)));
    ASSERT_TRUE(h.reply(0x30));
    // The image was accepted but command 0x31 never sent, so the first data packet is refused.
    EXPECT_EQ(h.exchange(0x32, pattern(62)), Bytes{0xAA});
    // a wrong program checksum is refused at the finish
    Bytes img = projectImage("x", 0, prog);
    // Changing both bytes lets the image pass its own check, so the erase and the stream succeed.
    // The mismatch with the data shows only at the finish, and no project may be left behind.
    img[37] ^= 1;
    img[26] ^= 1;  // keep the image's own sum consistent
    ASSERT_TRUE(h.sendMarked(0x30, img));
    ASSERT_EQ(h.reply(0x30), Bytes({4, 0xAA}));
    ASSERT_EQ(h.exchange(0x31), Bytes{0x55});
    ASSERT_EQ(h.reply(0x31, 5000), Bytes{0x55});
    ASSERT_EQ(h.stream(0x32, prog), 1);
    EXPECT_EQ(h.exchange(0x33, {0x10}), Bytes{0xAA});
    EXPECT_TRUE(projects().empty());
    // an inconsistent image: the erase fails
    img = projectImage("x", 0, prog);
    // With only this byte changed, the image still gets the normal "not stored" answer and the
    // erase command is accepted. The refusal comes in the second erase reply.
    img[26] ^= 1;
    ASSERT_TRUE(h.sendMarked(0x30, img));
    ASSERT_EQ(h.reply(0x30), Bytes({4, 0xAA}));
    ASSERT_EQ(h.exchange(0x31), Bytes{0x55});
    EXPECT_EQ(h.reply(0x31, 5000), Bytes{0xAA});
}

TEST_F(SimProject, RollingCodeOfflineLimitsAndDeletion)
{
    ASSERT_TRUE(store("roll", 0, pattern(64)));
    // set area 0, address 0x100, step 3, code 0x00FF 0x0001 as program words (LE)
    EXPECT_EQ(h.exchange(0x37, {1, 0, 0x00, 0x01, 3, 0xFF, 0x00, 0x01, 0x00}), Bytes{0x55});
    // Leading byte 2 advances the code by its step, 1 sets it and 0 reads it. The last word is the
    // least significant: 0x0001 plus 3 gives 0x0004, and 0x00FF stays as it is.
    EXPECT_EQ(h.exchange(0x37, {2}), Bytes{0x55});
    EXPECT_EQ(h.exchange(0x37, {0}), (Bytes{0x55, 0, 0x00, 0x01, 3, 0xFF, 0x00, 0x04, 0x00}));

    // Layout: 0 for writing, the project index, eight password bytes at 2 to 9, the limit at 10 to
    // 13 with the low byte first, and the mode at 14. The edits below rely on these offsets.
    Bytes set{0, 0};
    const Bytes pw{'a', 'b', 'c', 0, 0, 0, 0, 0};
    set.insert(set.end(), pw.begin(), pw.end());
    putLe(set, 10, 4);
    set.push_back(1);
    EXPECT_EQ(h.exchange(0x35, set), Bytes{0x55});
    // The read returns the limit of 10 and a second four-byte number, still 0. The password is not
    // sent back.
    EXPECT_EQ(h.exchange(0x35, {1, 0}), (Bytes{0x55, 10, 0, 0, 0, 0, 0, 0, 0}));
    // mode 0 with a wrong password is refused; with the right one accepted
    Bytes wrong = set;
    wrong[2] = 'x';
    wrong[10] = 20;
    wrong[14] = 0;
    EXPECT_EQ(h.exchange(0x35, wrong), Bytes{0xAA});
    Bytes right = set;
    right[10] = 20;
    right[14] = 0;
    right[1] = static_cast<uint8_t>(currentProject());
    EXPECT_EQ(h.exchange(0x35, right), Bytes{0x55});
    EXPECT_EQ(offline()->total, 20u);
    EXPECT_EQ(h.exchange(0x35, {1, 99}), Bytes{0xAA});

    // offline burns use the count up
    setOffline(0, {true, pw, 2, 1});
    EXPECT_TRUE(offlineBurn());
    EXPECT_EQ(offline()->used, 2u);
    // A fresh chip makes sure the refusal comes from the used-up count and not from a chip already
    // burned.
    insertChip(4710);
    EXPECT_FALSE(offlineBurn());

    // Deleting an index that holds no project is not an error: the status stays 0x55 and the
    // second byte tells whether something was removed.
    EXPECT_EQ(h.exchange(0x36, {7}), (Bytes{0x55, 0}));
    EXPECT_EQ(h.exchange(0x36, {static_cast<uint8_t>(currentProject())}), (Bytes{0x55, 1}));
    EXPECT_EQ(h.exchange(0x36, {0}), (Bytes{0x55, 0}));
    EXPECT_EQ(h.exchange(0x37, {0}), Bytes{0xAA});  // no current project any more
}

TEST_F(SimProject, BurnFromTheProgrammerPushesReportsInOrder)
{
    const Bytes prog = pattern(600, 3);
    ASSERT_TRUE(store("burn", 0x20, prog, 0x15));  // reset + rolling code, chip version 1
    ASSERT_EQ(h.exchange(0x37, {1, 1, 4, 0, 1, 0x41, 0x42}), Bytes{0x55});  // EEPROM at 4
    auto start = startFromVexa();
    ASSERT_EQ(start, (Bytes{0x55, 0x55, 0x55, 0x55, 0x55}));
    // The rolling code is reported before the progress of the program data, with the value that
    // went into this chip.
    EXPECT_EQ(h.reply(0x44, 2000), (Bytes{0x55, 0x41, 0x42}));
    uint32_t pos = 0;
    int reports = 0;
    while (pos < prog.size()) {
        auto p = h.reply(0x41, 2000);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->size(), 8u);
        EXPECT_TRUE((*p)[0] == 0x55 || (*p)[0] == 0x35);
        EXPECT_EQ((*p)[1], 0);
        EXPECT_EQ((*p)[2] | ((*p)[3] << 8), 600);
        // Bytes 5 and 6 hold the position reached and bytes 2 and 3 the total. The loop ends when
        // the position reaches 600, and a missing report ends the test.
        pos = (*p)[5] | ((*p)[6] << 8);
        ++reports;
    }
    EXPECT_EQ(reports, 3);
    EXPECT_EQ(h.reply(0x42, 2000), Bytes{0x55});

    const ChipState c = chip();
    // Program addresses count 16-bit words, so address 0x20 is byte 0x40 of the memory. The byte
    // just below must still be blank.
    EXPECT_TRUE(std::equal(prog.begin(), prog.end(), c.otp.begin() + 0x40));
    EXPECT_EQ(c.otp[0x3F], 0xFF);
    EXPECT_EQ(c.eeprom[4], 0x41);
    EXPECT_EQ(c.eeprom[5], 0x42);
    EXPECT_EQ(c.burn_count, 1);
    // In EEPROM the code counts by bytes with the last one least significant: 0x41 0x42 plus 1
    // becomes 0x41 0x43. The chip keeps the old value, since the project advances for the next
    // chip.
    EXPECT_EQ(project(0)->roll.code, (Bytes{0x41, 0x43}));  // advanced by the step

    // read back through function 14
    auto otp = chipRead(0, 0x20, 600);
    ASSERT_TRUE(otp);
    EXPECT_EQ(*otp, prog);
    EXPECT_EQ(chipRead(4, 0, 2), (Bytes{0x66, 0x12}));
    auto ee = chipRead(1, 0, 32);
    ASSERT_TRUE(ee);
    EXPECT_EQ((*ee)[4], 0x41);
    auto cfg0 = chipRead(2, 0, 32);
    ASSERT_TRUE(cfg0);
    EXPECT_EQ((*cfg0)[0], 0x11);  // option without the rolling-code bit
    EXPECT_TRUE(chipRead(3, 0, 32));
    // The address is in words and the length in bytes: 1537 * 2 + 1024 = 4098 is past the end,
    // while 1536 * 2 + 1024 = 4096 just fits.
    EXPECT_FALSE(chipRead(0, 1537, 1024));  // beyond the 4096 bytes
    EXPECT_TRUE(chipRead(0, 1536, 1024));
}

TEST_F(SimProject, StartFlagsTellWhatWentWrong)
{
    // Byte 0 is the overall verdict. In the cases below, byte 1 turns to 0x55 once a project is
    // stored, byte 2 is 0xAA when the chip is out, and byte 3 is 0xAA when chip and project models
    // differ.
    EXPECT_EQ(startFromVexa(), (Bytes{0xAA, 0xAA, 0x55, 0xAA, 0xAA}));  // no project stored
    ASSERT_TRUE(store("flags", 0, pattern(64), 0x10, 4711));
    EXPECT_EQ(startFromVexa(), (Bytes{0xAA, 0x55, 0x55, 0xAA, 0x55}));  // TRV4711 project, TRV4710 chip
    insertChip(4711);
    EXPECT_EQ(startFromVexa()->at(0), 0x55);
    // This start succeeded, so its burn sends reports. They are read away until nothing comes, or
    // the next start would meet them.
    while (h.readRaw(50)->size()) {
    }
    armFault({FaultKind::ChipModelMismatch});
    insertChip(4711);
    EXPECT_EQ(startFromVexa(), (Bytes{0xAA, 0x55, 0x55, 0xAA, 0xAA}));
    removeChip();
    EXPECT_EQ(startFromVexa(), (Bytes{0xAA, 0x55, 0xAA, 0xAA, 0xAA}));
}

TEST_F(SimProject, ChipRemovedDuringTheProgrammerBurn)
{
    ASSERT_TRUE(store("gone", 0, pattern(1024)));
    Fault f{FaultKind::ChipRemovedMidBurn};
    // Two blocks are reported as good, the third fails, and the final result fails too. The 1024
    // bytes are long enough for the removal to fall inside the burn.
    f.after_reports = 2;
    armFault(f);
    ASSERT_EQ(startFromVexa()->at(0), 0x55);
    EXPECT_EQ(h.reply(0x41, 2000)->at(0), 0x55);
    EXPECT_EQ(h.reply(0x41, 2000)->at(0), 0x55);
    EXPECT_EQ(h.reply(0x41, 2000)->at(0), 0xAA);
    EXPECT_EQ(h.reply(0x42, 2000), Bytes{0xAA});
    EXPECT_FALSE(chip().inserted);
}

namespace {

// The PC burn: configuration, start with the program table, rolling code, data, finish.
int pcBurn(RawHost& h, uint32_t addr, const Bytes& prog, uint8_t option, Bytes* start_result = nullptr)
{
    // Each step returns its own negative number, so a test can tell where the burn stopped: -3 is
    // a refused start, -4 a failed data stream.
    if (h.exchange(0x43, {0x66, 0x12, 0}) != Bytes{0x55})
        return -1;
    Bytes block{1};
    const Bytes e = tableEntry(addr, prog);
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(option);
    if (h.sendMarked(0x40, block, 1) != Bytes({3, 0x55}))
        return -2;
    auto res = h.reply(0x40, 2000);
    // Filled before the verdict is checked, so the caller can see the flags of a refused start as
    // well.
    if (start_result && res)
        *start_result = *res;
    if (!res || (*res)[0] != 0x55)
        return -3;
    if (h.stream(0x41, prog) < 0)
        return -4;
    // Clears the rolling-code bit, as the programmer's own burn does: 0x15 would become 0x11,
    // while 0x10 is unchanged.
    if (h.exchange(0x42, {static_cast<uint8_t>(option & ~4)}) != Bytes{0x55})
        return -5;
    return 0;
}

}  // namespace

TEST_F(SimProject, BurnFromThePcAndOtpCannotBeBurnedBack)
{
    const Bytes prog = pattern(300, 9);
    Bytes start;
    ASSERT_EQ(pcBurn(h, 0, prog, 0x10, &start), 0);
    // No project is stored here, yet the project flag is 0x55, because the PC supplies the program
    // itself.
    EXPECT_EQ(start, (Bytes{0x55, 0x55, 0x55, 0x55, 0x55}));
    EXPECT_TRUE(std::equal(prog.begin(), prog.end(), chip().otp.begin()));
    EXPECT_EQ(lastPcBurnConfig(), (Bytes{0x66, 0x12, 0}));

    EXPECT_EQ(pcBurn(h, 0, prog, 0x10), 0);  // the same data again is harmless
    // Burning can only clear bits of this memory. The start still succeeds, and the refusal comes
    // while the data is streamed.
    EXPECT_EQ(pcBurn(h, 0, pattern(300, 10), 0x10), -4);  // bits that would have to come back
    // The two complete burns count; the one that failed does not.
    EXPECT_EQ(chip().burn_count, 2);
}

TEST_F(SimProject, PcBurnWithoutChipOrWithTheChipPulled)
{
    Fault f{FaultKind::ChipRemovedMidBurn};
    f.after_reports = 3;
    armFault(f);
    EXPECT_EQ(pcBurn(h, 0, pattern(512), 0x10), -4);
    while (h.readRaw(30)->size()) {
    }
    Bytes start;
    // The fault left the socket empty, so this second try already fails at the start, with the
    // chip flag at 0xAA.
    EXPECT_EQ(pcBurn(h, 0, pattern(512), 0x10, &start), -3);
    EXPECT_EQ(start, (Bytes{0xAA, 0x55, 0xAA, 0xAA, 0xAA}));
}

TEST_F(SimProject, RollingCodeOnlyBurnFromThePc)
{
    EXPECT_EQ(h.exchange(0x44, {0, 0x10, 0, 1, 0x34, 0x12}), Bytes{0x55});
    // No start and no program data are sent: the code and the finish are enough. Word address 0x10
    // is byte 0x20 of the memory.
    EXPECT_EQ(h.exchange(0x42, {0x10, 0}), Bytes{0x55});
    EXPECT_EQ(chip().otp[0x20], 0x34);
    EXPECT_EQ(chip().otp[0x21], 0x12);
}

TEST_F(SimProject, OtherPeripheralFunctionsAnswer)
{
    // send: beeper (12, sub-function 6)
    Bytes data{2, 100, 0, 100, 0};
    // The function number is followed by three four-byte values: data length, checksum and
    // sub-function. Data goes out with 0x12, 0x13 runs it, and the result follows as 0x14.
    Bytes start{12};
    putLe(start, static_cast<uint32_t>(data.size()), 4);
    putLe(start, transferSum(data), 4);
    putLe(start, 6, 4);
    ASSERT_EQ(h.exchange(0x11, start), Bytes({12, 0x55}));
    ASSERT_TRUE(h.send(0x12, data));
    EXPECT_EQ(h.exchange(0x13, {12}), Bytes({12, 0x55}));
    EXPECT_EQ(h.reply(0x14, 2000), Bytes({12, 0x55}));

    // a bad checksum is refused at the run
    start[5] ^= 1;
    ASSERT_EQ(h.exchange(0x11, start), Bytes({12, 0x55}));
    ASSERT_TRUE(h.send(0x12, data));
    EXPECT_EQ(h.exchange(0x13, {12}), Bytes({12, 0xAA}));

    // write and read over SPI
    Bytes wr{6};
    const Bytes w{0x05, 0x9F};
    putLe(wr, 2, 4);
    putLe(wr, transferSum(w), 4);
    // For the combined transfer the last value is the number of bytes to read, here 3, which is
    // how many command 0x1C returns.
    putLe(wr, 3, 4);
    ASSERT_EQ(h.exchange(0x18, wr), Bytes({6, 0x55}));
    ASSERT_TRUE(h.send(0x19, w));
    EXPECT_EQ(h.exchange(0x1A, {6}), Bytes({6, 0x55}));
    auto res = h.reply(0x1B, 2000);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->size(), 10u);
    EXPECT_EQ(h.exchange(0x1C, {6}), (Bytes{0xFF, 0xFF, 0xFF}));
}
