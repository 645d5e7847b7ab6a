// Builds command packets, validates reply reports, splits parameter blocks into marked packets,
// and computes the transfer checksum, the program checksum and the CRC-32. Stateless.
#pragma once

#include "vexa/vexa2_command_define.h"
#include "vexa/vexa_bytes.h"

#include <array>
#include <cstdint>

// A reply report checked against its command: the payload is valid only when ok is true.
struct ReportDatas {
    bool ok = false;
    VexaBytes payload;
};

namespace vexa2 {
// Transfer checksum term: a zero byte counts 1.
inline std::uint32_t transCrc(std::uint8_t x) { return x == 0 ? 1u : x; }
// Program checksum term: a zero byte counts 256.
inline std::uint32_t calcCrc(std::uint8_t x) { return x == 0 ? 256u : x; }
// The standard table of the reflected polynomial 0xEDB88320.
extern const std::array<std::uint32_t, 256> crc32_table;
} // namespace vexa2

class Vexa2CommandPack {
public:
    // cmd, N, the first N (at most 62) bytes of datas; (cmd, 0) for no data.
    VexaBytes buildPackCmd(std::uint8_t cmd, const VexaBytes& datas = VexaBytes()) const;
    // Valid when at least 2 bytes, byte 0 is cmd, N <= 62 and N + 2 fits the report.
    ReportDatas checkAndGetReportDatas(std::uint8_t cmd, const VexaBytes& rpt_data) const;
    // N of a built packet; 0 when inconsistent.
    int calcPackDataLen(const VexaBytes& pack_data) const;
    // Reply valid and its payload equal to (full) or beginning with (not full) `param`.
    bool checkCmdRpt(const VexaBytes& rpt_data, std::uint8_t cmd, const VexaBytes& param = VexaBytes(),
                     bool full = true) const;

    std::uint32_t calcTranDatasCrc(const VexaBytes& datas) const;
    std::uint32_t calcProgramCrc(const VexaBytes& pg_datas) const;
    // Standard CRC-32 with the split modes CRC32_STEP_HEAD / MID / END and CRC32_NORMAL.
    // A negative mode gives 0.
    std::uint32_t calcCrc32(std::uint32_t in_crc, const VexaBytes& pg_datas, int step = vexa2::CRC32_NORMAL) const;

    // Plain marked packet for the front of the not yet sent rest `datas` of a block.
    VexaBytes getPackDataCmd(std::uint8_t cmd, const VexaBytes& datas, bool first = true) const;
    // Block bytes carried by a plain marked packet (N - 1, or 0).
    int calcPackCmdDataLen(const VexaBytes& pack_data) const;
    // Marked packet whose first packet carries the function byte `fun` before up to 60 block bytes;
    // later packets (first false) are plain marked packets.
    VexaBytes getFunPackDataCmd(std::uint8_t cmd, std::uint8_t fun, const VexaBytes& datas, bool first = true) const;
    // Block bytes carried by the first packet of a run with function byte (N - 2, or 0).
    int calcFunPackCmdDataLen(const VexaBytes& pack_data) const;

    // Payload exactly (pack, VXA_RPT_RET_SUCCESS).
    bool checkPackCmdRpt(std::uint8_t cmd, std::uint8_t pack, const VexaBytes& rpt_data) const;
    bool checkPackCmdFullRpt(std::uint8_t cmd, const VexaBytes& rpt_data) const;
    bool checkPackCmdHeadRpt(std::uint8_t cmd, const VexaBytes& rpt_data) const;
    bool checkPackCmdTailRpt(std::uint8_t cmd, const VexaBytes& rpt_data) const;
    bool checkPackCmdRetRpt(std::uint8_t cmd, const VexaBytes& rpt_data) const;
};
