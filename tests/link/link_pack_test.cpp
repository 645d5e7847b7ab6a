// Golden byte vectors of the programmer protocol: packets, marked runs, checksums, CRC-32,
// reply decoding and the packets of every command family.
#include "vexa/vexa2_command_pack.h"
#include "vexa/vexa2_dld_chip_command.h"
#include "vexa/vexa2_dld_command.h"
#include "vexa/vexa2_normal_command.h"
#include "vexa/vexa2_update_command.h"
#include "vexa/vexa_normal_command_ctrl.h"

#include <gtest/gtest.h>

#include <string>

using namespace vexa2;

namespace {

// Byte i holds start + i, wrapping after 255, so a byte's value tells its position and a dropped
// or swapped byte shows up in a comparison.
VexaBytes seq(std::size_t n, std::uint8_t start = 0)
{
    VexaBytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(start + i);
    return b;
}

// A 64-byte reply report with the given command and payload.
VexaBytes report(std::uint8_t cmd, const VexaBytes& payload)
{
    // The length byte counts the payload and not the zero padding, so a decoder has to cut by byte
    // 1 rather than take the whole report. The payload must stay within 62 bytes: resize would cut
    // a longer one while the length byte still claimed it.
    VexaBytes r{cmd, static_cast<std::uint8_t>(payload.size())};
    r.insert(r.end(), payload.begin(), payload.end());
    r.resize(64, 0);
    return r;
}

// Splits a block the way a sender does; returns (mark, carried) per packet.
std::vector<std::pair<int, int>> splitPlain(const VexaBytes& block)
{
    Vexa2CommandPack pack;
    std::vector<std::pair<int, int>> out;
    std::size_t at = 0;
    bool first = true;
    while (at < block.size()) {
        // The packer is given the bytes still to send and the first flag, and picks the mark from
        // these two. Advancing by the count read back from the packet keeps the loop in step with
        // what was really carried; the loop ends only if that count is above zero.
        const VexaBytes p = pack.getPackDataCmd(0x30, vexa_bytes::tail(block, at), first);
        const int n = pack.calcPackCmdDataLen(p);
        // Byte 2 is the mark, behind command and length, and n leaves the mark out: a packet with
        // length byte 46 carries 45 block bytes.
        out.push_back({p[2], n});
        at += static_cast<std::size_t>(n);
        first = false;
    }
    return out;
}

// Splits a block whose first packet also carries a function byte behind the mark, which leaves
// room for 60 block bytes instead of 61. Later packets are counted with the plain
// calcPackCmdDataLen, because they have no function byte.
std::vector<std::pair<int, int>> splitWithFun(const VexaBytes& block)
{
    Vexa2CommandPack pack;
    std::vector<std::pair<int, int>> out;
    const VexaBytes p0 = pack.getFunPackDataCmd(0x40, 0x01, block, true);
    EXPECT_EQ(p0[3], 0x01);
    std::size_t at = static_cast<std::size_t>(pack.calcFunPackCmdDataLen(p0));
    out.push_back({p0[2], static_cast<int>(at)});
    while (at < block.size()) {
        const VexaBytes p = pack.getFunPackDataCmd(0x40, 0x01, vexa_bytes::tail(block, at), false);
        const int n = pack.calcPackCmdDataLen(p);
        out.push_back({p[2], n});
        at += static_cast<std::size_t>(n);
    }
    return out;
}

} // namespace

TEST(Vexa2CommandPack, BuildsCommandPackets)
{
    Vexa2CommandPack pack;
    EXPECT_EQ(pack.buildPackCmd(0x10, {0x85}), (VexaBytes{0x10, 0x01, 0x85}));
    EXPECT_EQ(pack.buildPackCmd(0x60), (VexaBytes{0x60, 0x00}));
    // 62 payload bytes plus command and length fill the 64-byte packet exactly.
    const VexaBytes p62 = pack.buildPackCmd(0x12, seq(62));
    EXPECT_EQ(p62.size(), 64u);
    EXPECT_EQ(p62[1], 62);
    const VexaBytes p63 = pack.buildPackCmd(0x12, seq(63));
    EXPECT_EQ(p63, p62) << "bytes beyond the 62nd are dropped";
    EXPECT_EQ(pack.calcPackDataLen(p62), 62);
    // A packet without a length byte, or one that claims 5 bytes and holds 2, counts as 0 rather
    // than as the claimed length.
    EXPECT_EQ(pack.calcPackDataLen(VexaBytes{0x12}), 0);
    EXPECT_EQ(pack.calcPackDataLen(VexaBytes{0x12, 5, 1, 2}), 0) << "length beyond the packet";
}

TEST(Vexa2CommandPack, ValidatesReplies)
{
    Vexa2CommandPack pack;
    VexaBytes r = report(0x10, seq(62));
    ReportDatas d = pack.checkAndGetReportDatas(0x10, r);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.payload, seq(62));

    // The payload is untouched, so the length byte alone causes the refusal: 63 bytes cannot
    // follow a two-byte header in a 64-byte report.
    r[1] = 63;
    EXPECT_FALSE(pack.checkAndGetReportDatas(0x10, r).ok) << "length byte 63";
    EXPECT_FALSE(pack.checkAndGetReportDatas(0x11, report(0x10, {0x55})).ok) << "another command";
    EXPECT_FALSE(pack.checkAndGetReportDatas(0x10, VexaBytes{0x10}).ok) << "one byte";
    EXPECT_FALSE(pack.checkAndGetReportDatas(0x10, VexaBytes{0x10, 3, 1}).ok) << "payload cut short";
    // A bare header with length 0 is a valid reply, and padding to 64 bytes is not required.
    EXPECT_TRUE(pack.checkAndGetReportDatas(0x10, VexaBytes{0x10, 0}).ok);

    // The last argument selects the match: false accepts a payload that begins with the expected
    // bytes, true also demands the same length. With 55 01 02 received, expecting 55 passes the
    // first way and fails the second.
    const VexaBytes r3 = report(0x13, {0x55, 0x01, 0x02});
    EXPECT_TRUE(pack.checkCmdRpt(r3, 0x13, {0x55}, false));
    EXPECT_FALSE(pack.checkCmdRpt(r3, 0x13, {0x55}, true));
    EXPECT_TRUE(pack.checkCmdRpt(r3, 0x13, {0x55, 0x01, 0x02}, true));
}

TEST(Vexa2CommandPack, SplitsMarkedRuns)
{
    using Run = std::vector<std::pair<int, int>>;
    // Command, length and mark take 3 of the 64 bytes and leave 61, so 143 splits into 61 + 61 +
    // 21. At the edge, 61 bytes still fit one FULL packet, while 62 need a HEAD and a one-byte
    // TAIL with no MID between them.
    EXPECT_EQ(splitPlain(seq(143)), (Run{{HEAD_PACK_MARK, 61}, {MID_PACK_MARK, 61}, {TAIL_PACK_MARK, 21}}));
    EXPECT_EQ(splitPlain(seq(45)), (Run{{FULL_PACK_MARK, 45}}));
    EXPECT_EQ(splitPlain(seq(61)), (Run{{FULL_PACK_MARK, 61}}));
    EXPECT_EQ(splitPlain(seq(62)), (Run{{HEAD_PACK_MARK, 61}, {TAIL_PACK_MARK, 1}}));

    // The function byte moves the edge down by one: 60 bytes fit a FULL packet and 61 already need
    // two.
    EXPECT_EQ(splitWithFun(seq(114)), (Run{{HEAD_PACK_MARK, 60}, {TAIL_PACK_MARK, 54}}));
    EXPECT_EQ(splitWithFun(seq(60)), (Run{{FULL_PACK_MARK, 60}}));
    EXPECT_EQ(splitWithFun(seq(61)), (Run{{HEAD_PACK_MARK, 60}, {TAIL_PACK_MARK, 1}}));

    // The block bytes travel in order behind the mark.
    Vexa2CommandPack pack;
    // After offset 61 there are 82 bytes left, more than one packet holds, so this is a middle
    // packet. Its length 62 is the mark plus 61 bytes, and indices 3 to 63 hold block[61] to
    // block[121].
    const VexaBytes block = seq(143, 1);
    const VexaBytes mid = pack.getPackDataCmd(0x30, vexa_bytes::tail(block, 61), false);
    EXPECT_EQ(mid[0], 0x30);
    EXPECT_EQ(mid[1], 62);
    EXPECT_EQ(mid[3], block[61]);
    EXPECT_EQ(mid[63], block[121]);

    // The reply carries the mark in front of 0x55, so a reply to a FULL packet does not pass as
    // one to a HEAD packet. The return reply has 0x04 in that place and must be exactly two bytes
    // long.
    EXPECT_TRUE(pack.checkPackCmdFullRpt(0x30, report(0x30, {0x03, 0x55})));
    EXPECT_FALSE(pack.checkPackCmdHeadRpt(0x30, report(0x30, {0x03, 0x55})));
    EXPECT_TRUE(pack.checkPackCmdRetRpt(0x30, report(0x30, {0x04, 0x55})));
    EXPECT_FALSE(pack.checkPackCmdRetRpt(0x30, report(0x30, {0x04, 0x55, 0x00})));
}

TEST(Vexa2CommandPack, Checksums)
{
    Vexa2CommandPack pack;
    EXPECT_EQ(pack.calcTranDatasCrc({}), 0u);
    // These vectors fit a byte sum in which a zero counts as 1: 00 00 gives 2, and 00 01 FF gives
    // 1 + 1 + 255 = 257. The number of zeros therefore affects the result.
    EXPECT_EQ(pack.calcTranDatasCrc({0x00, 0x00}), 2u);
    EXPECT_EQ(pack.calcTranDatasCrc({0x00, 0x01, 0xFF}), 257u);
    // Here a zero counts as 256, so 256 + 256 and 256 + 1 + 255 both give 512. The two checksums
    // differ on data with zeros and must not be swapped.
    EXPECT_EQ(pack.calcProgramCrc({0x00, 0x00}), 512u);
    EXPECT_EQ(pack.calcProgramCrc({0x00, 0x01, 0xFF}), 512u);
}

TEST(Vexa2CommandPack, Crc32AndItsSplitModes)
{
    Vexa2CommandPack pack;
    const VexaBytes digits = vexa_bytes::fromString("123456789");
    // 0xCBF43926 is the standard CRC-32 check value for these nine digits.
    EXPECT_EQ(pack.calcCrc32(0, digits), 0xCBF43926u);
    // In normal mode the first argument has no effect: 0x1234 gives the same result as 0. A
    // negative mode returns 0 instead of a checksum.
    EXPECT_EQ(pack.calcCrc32(0x1234, digits, 7), 0xCBF43926u) << "modes above 3 count as normal";
    EXPECT_EQ(pack.calcCrc32(0, digits, -1), 0u);

    // The pieces must be fed in order, with the value returned by one step passed as the first
    // argument of the next. The END step then yields the same value as the single call.
    const std::uint32_t head = pack.calcCrc32(0, vexa_bytes::fromString("1234"), CRC32_STEP_HEAD);
    const std::uint32_t mid = pack.calcCrc32(head, vexa_bytes::fromString("567"), CRC32_STEP_MID);
    EXPECT_EQ(pack.calcCrc32(mid, vexa_bytes::fromString("89"), CRC32_STEP_END), 0xCBF43926u);
    EXPECT_EQ(pack.calcCrc32(0, {}), 0u);
}

TEST(Vexa2NormalCommand, DecodesCheckReplies)
{
    Vexa2NormalCommand cmd;
    EXPECT_EQ(cmd.getCheckVexaCmd({0x85}), (VexaBytes{0x10, 0x01, 0x85}));

    // The payload is hard_v, soft_v in two bytes, the model count, the models in two bytes each,
    // chip_state, chip_check and the current in two bytes. Numbers are little-endian: 66 12 is
    // 0x1266 = 4710, and 10 27 is 10000, which decodes to 100.0 in steps of 0.01.
    CheckVexaResult c = cmd.checkCheckVexaRpt(
        report(0x10, {0x01, 0x1A, 0x00, 0x02, 0x66, 0x12, 0x67, 0x12, 0x01, 0x01, 0x10, 0x27}));
    ASSERT_TRUE(c.ret);
    EXPECT_EQ(c.hard_v, 1);
    EXPECT_EQ(c.soft_v, 26);
    EXPECT_EQ(c.s_chip_n, 2);
    EXPECT_EQ(c.chip_models, (std::vector<std::uint16_t>{4710, 4711}));
    EXPECT_EQ(c.chip_state, 1);
    EXPECT_EQ(c.chip_check, 1);
    EXPECT_DOUBLE_EQ(c.chip_current, 100.0);

    c = cmd.checkCheckVexaRpt(report(0x10, {0x01, 0x1A, 0x00, 0x02, 0x66, 0x12, 0x67, 0x12, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(c.ret);
    EXPECT_EQ(c.chip_check, 0);
    EXPECT_DOUBLE_EQ(c.chip_current, 0.0);

    // State and check follow the count directly, and the single byte left over is too short for a
    // current, so chip_current becomes -1.0. That keeps a missing current apart from a measured
    // 0.0.
    c = cmd.checkCheckVexaRpt(report(0x10, {0x01, 0x1A, 0x00, 0x00, 0x01, 0x00, 0x09}));  // N = 0, 7 bytes
    ASSERT_TRUE(c.ret);
    EXPECT_TRUE(c.chip_models.empty());
    EXPECT_EQ(c.chip_state, 1);
    EXPECT_EQ(c.chip_check, 0);
    EXPECT_DOUBLE_EQ(c.chip_current, -1.0);

    // The model ends at byte 6, so the seventh byte is chip_state and nothing remains for the
    // check. A missing chip_check reads as 1, not 0.
    c = cmd.checkCheckVexaRpt(report(0x10, {0x01, 0x1A, 0x00, 0x01, 0x66, 0x12, 0x01}));  // N = 1, 7 bytes
    ASSERT_TRUE(c.ret);
    EXPECT_EQ(c.chip_check, 1);
    EXPECT_DOUBLE_EQ(c.chip_current, -1.0);

    EXPECT_FALSE(cmd.checkCheckVexaRpt(report(0x10, {0x01, 0x1A, 0x00, 0x02, 0x66, 0x12, 0x67, 0x12})).ret)
        << "N = 2 with 8 bytes leaves no chip_state";
    // State and check would fit in these 6 bytes, yet the reply is refused: a payload needs at
    // least 7 bytes whatever the model count.
    EXPECT_FALSE(cmd.checkCheckVexaRpt(report(0x10, {0x01, 0x1A, 0x00, 0x00, 0x01, 0x00})).ret) << "6 bytes";
    EXPECT_FALSE(cmd.checkCheckVexaRpt(report(0x10, {0x01, 0x1A, 0x00, 0x1F, 0x01, 0x00, 0x00})).ret)
        << "model list beyond the payload";
    EXPECT_FALSE(
        cmd.checkCheckVexaRpt(report(0x11, {0x01, 0x1A, 0x00, 0x00, 0x01, 0x00, 0x00})).ret) << "foreign reply";
}

TEST(Vexa2NormalCommand, TransferPackets)
{
    Vexa2NormalCommand cmd;
    // Behind the leading selector byte the arguments travel as four-byte little-endian values in
    // call order: 100 becomes 64 00 00 00 and 0x02000000 becomes 00 00 00 02. One selector and two
    // values make the length 9; three values make it 13.
    EXPECT_EQ(cmd.getReadDataStartCmd(0x0E, 100, 0x02000000),
              (VexaBytes{0x15, 0x09, 0x0E, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}));
    EXPECT_EQ(cmd.getSendDataStartCmd(0x04, 0, 0, 0x37),
              (VexaBytes{0x11, 0x0D, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x37, 0, 0, 0}));
    EXPECT_EQ(cmd.getWrDataStartCmd(0x06, 3, 6, 5),
              (VexaBytes{0x18, 0x0D, 0x06, 3, 0, 0, 0, 6, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(cmd.getReadDataReadCmd(0x0E), (VexaBytes{0x17, 0x01, 0x0E}));

    // The reply holds the selector, 0x55, then length and checksum in four bytes each: 10 27 00 00
    // is 10000. One byte less, or another selector, is refused.
    const DataRetResult ret = cmd.checkReadDataRetRpt(0x0E, report(0x16, {0x0E, 0x55, 0x64, 0, 0, 0, 0x10, 0x27, 0, 0}));
    ASSERT_TRUE(ret.ok);
    EXPECT_EQ(ret.length, 100u);
    EXPECT_EQ(ret.crc, 10000u);
    EXPECT_FALSE(cmd.checkReadDataRetRpt(0x0E, report(0x16, {0x0E, 0x55, 0x64, 0, 0, 0, 0x10, 0x27, 0})).ok);
    EXPECT_FALSE(cmd.checkReadDataRetRpt(0x0E, report(0x16, {0x0D, 0x55, 0x64, 0, 0, 0, 0x10, 0x27, 0, 0})).ok);

    // Selector plus 0xAA means failure in the first read reply, but the same two bytes are plain
    // data afterwards. A caller must use this check for the first reply and
    // checkAndGetReadDataReadRpt for the later ones.
    EXPECT_FALSE(cmd.checkReadDataReadCmdRpt(0x0E, report(0x17, {0x0E, 0xAA})).ok) << "failure report";
    EXPECT_TRUE(cmd.checkReadDataReadCmdRpt(0x0E, report(0x17, {})).ok) << "empty first data";
    const ReadDataResult later = cmd.checkAndGetReadDataReadRpt(report(0x17, {0x0E, 0xAA}));
    EXPECT_TRUE(later.ok) << "the same bytes later are data";
    EXPECT_EQ(later.data, (VexaBytes{0x0E, 0xAA}));
    EXPECT_TRUE(cmd.checkSendDataRunRpt(0x04, report(0x13, {0x04, 0x55})));
    EXPECT_FALSE(cmd.checkSendDataRunRpt(0x04, report(0x13, {0x05, 0x55})));
}

TEST(Vexa2UpdateCommand, ImageChecksAndPackets)
{
    Vexa2UpdateCommand cmd;
    const AppSizeCrc sc = cmd.calcAppCrc({0x01, 0x02, 0x03});
    EXPECT_EQ(sc.size, 3u);
    EXPECT_EQ(sc.crc, 6u);
    // Size and checksum are packed in three little-endian bytes each, which is why the checksum is
    // kept to 24 bits.
    EXPECT_EQ(cmd.getCheckAppCmd(sc.size, sc.crc), (VexaBytes{0x6A, 0x06, 0x03, 0x00, 0x00, 0x06, 0x00, 0x00}));
    // The sum 70000 * 255 = 17850000 passes 2^24 and wraps to 1072784.
    EXPECT_EQ(cmd.calcAppCrc(VexaBytes(70000, 0xFF)).crc, (70000u * 0xFFu) & 0xFFFFFFu);
    EXPECT_EQ(cmd.getEraseAppCmd(), (VexaBytes{0x6B, 0x00}));

    // The first byte must be 0x55 for a valid answer; the second then selects 1 for 0x55 or 2 for
    // 0xAA. A short or refused reply gives 0, so callers have to tell three outcomes apart.
    EXPECT_EQ(cmd.checkCheckAppRpt(report(0x6A, {0x55, 0x55})), 1);
    EXPECT_EQ(cmd.checkCheckAppRpt(report(0x6A, {0x55, 0xAA})), 2);
    EXPECT_EQ(cmd.checkCheckAppRpt(report(0x6A, {0x55})), 0);
    EXPECT_EQ(cmd.checkCheckAppRpt(report(0x6A, {0xAA, 0x55})), 0);
    EXPECT_TRUE(cmd.checkJumpBootloaderRpt(report(0x60, {0x55})));
    EXPECT_FALSE(cmd.checkJumpBootloaderRpt(report(0x60, {0x55, 0x55})));
    EXPECT_TRUE(cmd.checkJumpAppRpt(report(0x6E, {0x55, 0x55})));
}

TEST(Vexa2DldCommand, ProjectImageAndCheckPacket)
{
    Vexa2DldCommand cmd;
    VexaBytes name = vexa_bytes::fromString("Test");
    // The name field is fixed at 26 bytes, and the table below holds four integers per program.
    name.resize(26, 0);
    const VexaProgramTable table{0, 256, 300, 0};
    const VexaBytes image = cmd.getProjectImage(name, table);
    VexaBytes expected(name);
    // Behind the name come 300 in four bytes, a 0x01 byte and a 14-byte program entry, which holds
    // 256 in three bytes and 300 in four. That makes 26 + 4 + 1 + 14 = 45 bytes.
    const VexaBytes rest{0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), rest.begin(), rest.end());
    ASSERT_EQ(image.size(), 45u);
    EXPECT_EQ(image, expected);

    const VexaBytes pack = cmd.getDldProjectCheckCmd(image);
    // Length 0x2E is 46: the FULL mark 0x03 plus the 45 image bytes, so the image fits one packet.
    VexaBytes expected_pack{0x30, 0x2E, 0x03};
    expected_pack.insert(expected_pack.end(), image.begin(), image.end());
    EXPECT_EQ(pack, expected_pack);

    // Bad input yields an empty image rather than a cut one: a name over 26 bytes, a table that is
    // empty or not a multiple of four, or too many programs. Callers must test for empty before
    // sending.
    VexaBytes long_name(27, 'a');
    EXPECT_TRUE(cmd.getProjectImage(long_name, table).empty());
    EXPECT_TRUE(cmd.getProjectImage(name, {0, 256, 300, 0, 1}).empty()) << "five integers";
    EXPECT_TRUE(cmd.getProjectImage(name, {}).empty());
    EXPECT_TRUE(cmd.getProjectImage(name, VexaProgramTable(36, 1)).empty()) << "nine programs";
    // Twelve integers are three programs of 14 bytes each, behind the 31 bytes of name, leading
    // value and count.
    EXPECT_EQ(cmd.getProjectImage(name, VexaProgramTable(12, 1)).size(), 31u + 42u);

    EXPECT_TRUE(cmd.checkDldProjectCheckRetRpt(report(0x30, {0x04, 0x55})));
    EXPECT_FALSE(cmd.checkDldProjectCheckRetRpt(report(0x30, {0x04, 0xAA})));
}

TEST(Vexa2DldCommand, ManagementPacketsAndReplies)
{
    Vexa2DldCommand cmd;
    EXPECT_EQ(cmd.getDldProjectOverCmd(), (VexaBytes{0x33, 0x01, 0xFF}));
    EXPECT_EQ(cmd.getDldProjectConfigCmd({0x66, 0x12, 0x13}), (VexaBytes{0x34, 0x04, 0x00, 0x66, 0x12, 0x13}));
    EXPECT_EQ(cmd.getVexaProjectOfflineReadCmd(3), (VexaBytes{0x35, 0x02, 0x01, 0x03}));
    // The name is zero-padded to 8 bytes and 100 takes four, so the length is 1 + 1 + 8 + 4 + 1 =
    // 15. A 9-byte name returns an empty packet.
    EXPECT_EQ(cmd.getVexaProjectOfflineSetCmd(2, vexa_bytes::fromString("abc"), 100, 1),
              (VexaBytes{0x35, 0x0F, 0x00, 0x02, 'a', 'b', 'c', 0, 0, 0, 0, 0, 100, 0, 0, 0, 0x01}));
    EXPECT_TRUE(cmd.getVexaProjectOfflineSetCmd(2, VexaBytes(9, 'x'), 100).empty());
    // The address goes out low byte first, and the step is sent before the code bytes although it
    // is the last argument.
    EXPECT_EQ(cmd.getVexaProjectRollCodeSetCmd(1, 0x0102, {0xAA, 0xBB}, 3),
              (VexaBytes{0x37, 0x07, 0x01, 0x01, 0x02, 0x01, 0x03, 0xAA, 0xBB}));

    EXPECT_TRUE(cmd.checkDldProjectProgramRpt(report(0x32, {0x35})));
    EXPECT_TRUE(cmd.checkDldProjectProgramRpt(report(0x32, {0x55})));
    EXPECT_FALSE(cmd.checkDldProjectProgramRpt(report(0x32, {0x55, 0x01})));

    // The reply needs 0x55 and two four-byte counters, 9 bytes in all. The counters are passed on
    // as received, even with used above times.
    const OfflineResult off = cmd.checkAndGetVexaProjectOfflineReadRpt(report(0x35, {0x55, 10, 0, 0, 0, 12, 0, 0, 0}));
    ASSERT_TRUE(off.ok);
    EXPECT_EQ(off.times, 10u);
    EXPECT_EQ(off.used, 12u);
    EXPECT_FALSE(cmd.checkAndGetVexaProjectOfflineReadRpt(report(0x35, {0x55, 10, 0, 0, 0, 12, 0, 0})).ok);

    const DeleteResult del = cmd.checkAndGetVexaProjectDeleteRpt(report(0x36, {0x55, 0x00}));
    EXPECT_TRUE(del.ok);
    EXPECT_EQ(del.result, 0);
    EXPECT_FALSE(cmd.checkAndGetVexaProjectDeleteRpt(report(0x36, {0x55})).ok);

    // The address is little-endian here too, and whatever follows the step is the roll code, so
    // its length comes from the reply's length byte.
    const RollCodeResult roll = cmd.checkVexaProjectRollCodeReadRpt(report(0x37, {0x55, 1, 0x10, 0x00, 2, 0xAB, 0xCD}));
    ASSERT_TRUE(roll.ok);
    EXPECT_EQ(roll.area, 1);
    EXPECT_EQ(roll.addr, 0x10);
    EXPECT_EQ(roll.step, 2);
    EXPECT_EQ(roll.roll_code, (VexaBytes{0xAB, 0xCD}));
    EXPECT_FALSE(cmd.checkVexaProjectRollCodeReadRpt(report(0x37, {0x55, 1, 0x10, 0x00})).ok);

    const ProjectConfigResult cfg = cmd.checkGetProjectConfigRpt(report(0x34, {0x55, 0x66, 0x12, 0x00}));
    ASSERT_TRUE(cfg.ok);
    EXPECT_EQ(cfg.cfg, (VexaBytes{0x66, 0x12, 0x00}));
    EXPECT_FALSE(cmd.checkGetProjectConfigRpt(report(0x34, {0x55})).ok);
}

TEST(Vexa2DldChipCommand, StartPacketsAndReports)
{
    Vexa2DldChipCommand chip;
    Vexa2DldCommand dld;
    EXPECT_EQ(chip.getDldProjectToChipFromVexaStartCmd(), (VexaBytes{0x40, 0x02, 0x03, 0x00}));

    VexaBytes block = dld.getProjectProgramImage({0, 256, 300, 0});
    ASSERT_EQ(block.size(), 15u);
    // The option byte makes the block 16 bytes. With the mark and the function byte 0x01 the
    // length is 18 = 0x12, and the whole packet has 20 bytes.
    block.push_back(0x15);
    const VexaBytes start = chip.getDldProjectToChipFromPcStartCmd(block);
    ASSERT_EQ(start.size(), 20u);
    EXPECT_EQ((VexaBytes(start.begin(), start.begin() + 4)), (VexaBytes{0x40, 0x12, 0x03, 0x01}));
    EXPECT_EQ((VexaBytes(start.begin() + 4, start.end())), block);
    EXPECT_EQ(start.back(), 0x15) << "the option byte comes last";

    struct Case {
        VexaBytes payload;
        bool ok;
        std::vector<bool> flags;
    };
    // The first byte decides ok, and the following ones become flags, 0x55 true and 0xAA false.
    // Flags are kept even when ok is false, and reading stops at the first other value: 55 55 01
    // 55 gives a single flag.
    const std::vector<Case> cases{
        {{0x55, 0x55, 0x55, 0x55, 0x55}, true, {true, true, true, true}},
        {{0x55, 0x55, 0xAA, 0x55, 0x55}, true, {true, false, true, true}},
        {{0xAA, 0x55, 0xAA}, false, {true, false}},
        {{0x55, 0x55, 0x01, 0x55}, true, {true}},
    };
    for (const Case& c : cases) {
        const StartChipResult r = chip.checkDldProjectToChipFromPcStartRetRpt(report(0x40, c.payload));
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.flags, c.flags);
    }
    EXPECT_FALSE(chip.checkDldProjectToChipFromVexaStartRpt(report(0x40, {})).ok);
    EXPECT_TRUE(chip.checkDldProjectToChipFromVexaStartRpt(report(0x40, {})).flags.empty());

    // Status 0x35 is accepted here, followed by the index and two three-byte little-endian
    // numbers: 00 01 00 is 256. The unpadded 10-byte packet decodes as well, while status 0xAA or
    // a missing last byte is refused.
    const ProgressResult p = chip.checkDldProjectToChipFromVexaRpt(
        VexaBytes{0x41, 0x08, 0x35, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.index, 0);
    EXPECT_EQ(p.size, 256u);
    EXPECT_EQ(p.position, 256u);
    EXPECT_FALSE(chip.checkDldProjectToChipFromVexaRpt(report(0x41, {0xAA, 0, 0, 1, 0, 0, 1, 0})).ok);
    EXPECT_FALSE(chip.checkDldProjectToChipFromVexaRpt(report(0x41, {0x55, 0, 0, 1, 0, 0, 1})).ok);

    const ReadDataResult roll = chip.checkDldRollCodeToChipFromVexaRpt(report(0x44, {0x55, 0x12, 0x34}));
    ASSERT_TRUE(roll.ok);
    EXPECT_EQ(roll.data, (VexaBytes{0x12, 0x34}));
    EXPECT_EQ(chip.getDldProjectToChipFromPcOverCmd({0x05, 0x00}), (VexaBytes{0x42, 0x02, 0x05, 0x00}));
}

TEST(VexaNormalCommandCtrl, ParameterEncodingsAndConversions)
{
    // The second argument lands in the high four bits and the first in the low ones.
    EXPECT_EQ(VexaNormalCommandCtrl::spiSettings(7, 3), 0x37);
    EXPECT_EQ(VexaNormalCommandCtrl::uartParam(1, 1, 0), 0x00010100u);
    // The first argument occupies the top byte and the second the low part, so 2 becomes 2 << 24
    // and 512 stays 0x200.
    EXPECT_EQ(VexaNormalCommandCtrl::chipFunReadParam(2, 0), 0x02000000u);
    EXPECT_EQ(VexaNormalCommandCtrl::chipFunReadParam(0, 512), 0x00000200u);
    // At these points 2048 output counts give the same voltage as 4096 ADC counts, so the two
    // conversions cannot replace each other.
    EXPECT_NEAR(VexaNormalCommandCtrl::outputVolts(2048), 3.288, 1e-9);
    EXPECT_NEAR(VexaNormalCommandCtrl::loadMilliamps(2048), 82.2, 1e-9);
    EXPECT_NEAR(VexaNormalCommandCtrl::adcVolts(4096), 3.288, 1e-9);
}
