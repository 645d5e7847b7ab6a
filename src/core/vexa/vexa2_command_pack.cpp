/*
 * Frames commands as a code byte, a length byte and up to 62 data bytes, and checks replies
 * against the same layout. Blocks too long for one packet go out in pieces: the caller builds a
 * packet from the unsent rest, asks a length method how many block bytes it took, drops them and
 * calls again with first set to false. The reply checks all go through checkAndGetReportDatas, so
 * one set of length rules covers them. No state is kept between calls, which leaves the position
 * in a block and any running CRC with the caller.
 */
#include "vexa/vexa2_command_pack.h"

#include <algorithm>

using namespace vexa2;

namespace vexa2 {

namespace {
// Each entry is the CRC remainder of one byte value after eight shifts, which lets calcCrc32
// handle a byte per lookup.
std::array<std::uint32_t, 256> makeCrc32Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}
} // namespace

const std::array<std::uint32_t, 256> crc32_table = makeCrc32Table();

} // namespace vexa2

VexaBytes Vexa2CommandPack::buildPackCmd(std::uint8_t cmd, const VexaBytes& datas) const
{
    // Data past 62 bytes is dropped without an error, so long input must be split by the caller
    // using calcPackDataLen.
    const std::size_t n = std::min<std::size_t>(datas.size(), PACK_DATA_MAX_LEN);
    VexaBytes pack;
    pack.reserve(2 + n);
    pack.push_back(cmd);
    pack.push_back(static_cast<std::uint8_t>(n));
    pack.insert(pack.end(), datas.begin(), datas.begin() + static_cast<std::ptrdiff_t>(n));
    return pack;
}

ReportDatas Vexa2CommandPack::checkAndGetReportDatas(std::uint8_t cmd, const VexaBytes& rpt_data) const
{
    ReportDatas out;
    if (rpt_data.size() < 2 || rpt_data[CMD_IDX] != cmd)
        return out;
    const std::size_t n = rpt_data[PACK_LEN_IDX];
    // Bytes after the declared payload are allowed and ignored, so a report padded to a fixed size
    // still passes. A length pointing beyond the report is refused before the copy below could
    // read past its end.
    if (n > static_cast<std::size_t>(PACK_DATA_MAX_LEN) || n + 2 > rpt_data.size())
        return out;
    out.ok = true;
    out.payload.assign(rpt_data.begin() + PACK_DATA_IDX, rpt_data.begin() + PACK_DATA_IDX + static_cast<std::ptrdiff_t>(n));
    return out;
}

int Vexa2CommandPack::calcPackDataLen(const VexaBytes& pack_data) const
{
    if (pack_data.size() < 2)
        return 0;
    const std::size_t n = pack_data[PACK_LEN_IDX];
    if (n > static_cast<std::size_t>(PACK_DATA_MAX_LEN) || n + 2 > pack_data.size())
        return 0;
    return static_cast<int>(n);
}

bool Vexa2CommandPack::checkCmdRpt(const VexaBytes& rpt_data, std::uint8_t cmd, const VexaBytes& param, bool full) const
{
    const ReportDatas r = checkAndGetReportDatas(cmd, rpt_data);
    if (!r.ok)
        return false;
    if (full)
        return r.payload == param;
    // The size test must come first because std::equal reads as many payload bytes as param has.
    // An empty param accepts any valid reply here, but in full mode only a reply without payload.
    return r.payload.size() >= param.size() && std::equal(param.begin(), param.end(), r.payload.begin());
}

std::uint32_t Vexa2CommandPack::calcTranDatasCrc(const VexaBytes& datas) const
{
    std::uint32_t sum = 0;
    // Zero bytes still add to the sum, so the number of zeros matters: 00 01 00 gives 1 + 1 + 1 =
    // 3. The program checksum gives 256 + 1 + 256 = 513 for the same bytes. Both wrap at 32 bits.
    for (std::uint8_t b : datas)
        sum += transCrc(b);
    return sum;
}

std::uint32_t Vexa2CommandPack::calcProgramCrc(const VexaBytes& pg_datas) const
{
    std::uint32_t sum = 0;
    for (std::uint8_t b : pg_datas)
        sum += calcCrc(b);
    return sum;
}

std::uint32_t Vexa2CommandPack::calcCrc32(std::uint32_t in_crc, const VexaBytes& pg_datas, int step) const
{
    if (step < 0)
        return 0;
    // The incoming value counts only for MID and END; HEAD and NORMAL start from all ones and
    // ignore it.
    std::uint32_t value = (step == CRC32_STEP_MID || step == CRC32_STEP_END) ? in_crc : 0xFFFFFFFFu;
    for (std::uint8_t b : pg_datas)
        value = crc32_table[(value ^ b) & 0xFFu] ^ (value >> 8);
    // HEAD and MID return the value without the final inversion, because the next step must
    // continue from exactly that value. Only END and NORMAL give a finished CRC.
    if (step == CRC32_STEP_HEAD || step == CRC32_STEP_MID)
        return value;
    return value ^ 0xFFFFFFFFu;
}

VexaBytes Vexa2CommandPack::getPackDataCmd(std::uint8_t cmd, const VexaBytes& datas, bool first) const
{
    constexpr std::size_t room = PACK_DATA_MAX_LEN - 1;
    std::uint8_t mark;
    // The mark depends on what is left, not on a packet counter. A block of 100 bytes gives HEAD
    // with 61 bytes, then TAIL with the remaining 39.
    if (first)
        mark = datas.size() <= room ? FULL_PACK_MARK : HEAD_PACK_MARK;
    else
        mark = datas.size() <= room ? TAIL_PACK_MARK : MID_PACK_MARK;
    const std::size_t n = std::min(datas.size(), room);
    VexaBytes payload;
    payload.reserve(1 + n);
    payload.push_back(mark);
    payload.insert(payload.end(), datas.begin(), datas.begin() + static_cast<std::ptrdiff_t>(n));
    return buildPackCmd(cmd, payload);
}

int Vexa2CommandPack::calcPackCmdDataLen(const VexaBytes& pack_data) const
{
    const int n = calcPackDataLen(pack_data);
    return n > 1 ? n - 1 : 0;
}

VexaBytes Vexa2CommandPack::getFunPackDataCmd(std::uint8_t cmd, std::uint8_t fun, const VexaBytes& datas,
                                              bool first) const
{
    if (!first)
        return getPackDataCmd(cmd, datas, false);
    // The function byte takes one more place, leaving 60. A block of 61 bytes therefore needs HEAD
    // and TAIL here, though it would fit one plain marked packet.
    constexpr std::size_t room = PACK_DATA_MAX_LEN - 2;
    const std::uint8_t mark = datas.size() <= room ? FULL_PACK_MARK : HEAD_PACK_MARK;
    const std::size_t n = std::min(datas.size(), room);
    VexaBytes payload;
    payload.reserve(2 + n);
    payload.push_back(mark);
    payload.push_back(fun);
    payload.insert(payload.end(), datas.begin(), datas.begin() + static_cast<std::ptrdiff_t>(n));
    return buildPackCmd(cmd, payload);
}

int Vexa2CommandPack::calcFunPackCmdDataLen(const VexaBytes& pack_data) const
{
    const int n = calcPackDataLen(pack_data);
    return n > 2 ? n - 2 : 0;
}

bool Vexa2CommandPack::checkPackCmdRpt(std::uint8_t cmd, std::uint8_t pack, const VexaBytes& rpt_data) const
{
    return checkCmdRpt(rpt_data, cmd, VexaBytes{pack, VXA_RPT_RET_SUCCESS}, true);
}

bool Vexa2CommandPack::checkPackCmdFullRpt(std::uint8_t cmd, const VexaBytes& rpt_data) const
{
    return checkPackCmdRpt(cmd, FULL_PACK_MARK, rpt_data);
}

bool Vexa2CommandPack::checkPackCmdHeadRpt(std::uint8_t cmd, const VexaBytes& rpt_data) const
{
    return checkPackCmdRpt(cmd, HEAD_PACK_MARK, rpt_data);
}

bool Vexa2CommandPack::checkPackCmdTailRpt(std::uint8_t cmd, const VexaBytes& rpt_data) const
{
    return checkPackCmdRpt(cmd, TAIL_PACK_MARK, rpt_data);
}

bool Vexa2CommandPack::checkPackCmdRetRpt(std::uint8_t cmd, const VexaBytes& rpt_data) const
{
    return checkPackCmdRpt(cmd, RPT_RET_PACK_MARK, rpt_data);
}
