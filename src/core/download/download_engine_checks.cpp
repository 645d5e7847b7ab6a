// The checks around the chip write: the blank check before anything is written and the
// read-back verify after the burn. Both read the chip with the programmer's chip-read function,
// the one the chip page and `trv470x-cli read` use.
#include "download/download_engine.h"

#include "download/failure_cause.h"
#include "download/vexa_fun_engine.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"
#include "vexa/vexa_normal_command_ctrl.h"

#include <algorithm>

namespace {

using ChipWrite = DownloadResult::ChipWrite;
using Cmd = VexaNormalCommandCtrl;

constexpr quint32 READ_PIECE = VexaFunEngine::OTP_PIECE;
constexpr quint32 CONFIG_WORDS_BYTES = 4;  // option, reset-time byte, factory ID: words 0 and 1

// One range of chip memory a check reads: `fun` (CHIP_FUN_...), byte offset and length.
struct ChipRange {
    int fun = Cmd::CHIP_FUN_OTP;
    quint32 offset = 0;
    quint32 len = 0;
};

QString hex(quint32 v, int digits)
{
    return QStringLiteral("0x%1").arg(v, digits, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"),
                                                                                      QLatin1String("0x"));
}

// The address of a byte as the operator reads it: the word address in program memory, the byte
// address in the EEPROM and the configuration area (with the area's name).
QString addressText(int fun, quint32 byte_offset)
{
    switch (fun) {
    case Cmd::CHIP_FUN_OTP: return hex(byte_offset / 2, 4);
    case Cmd::CHIP_FUN_EEPROM: return QStringLiteral("EEPROM ") + hex(byte_offset, 2);
    default: return QStringLiteral("config 0 ") + hex(byte_offset, 2);
    }
}

// The value at a byte as the operator reads it: the whole word in program memory (in the chip's
// byte order), the byte elsewhere. `mem` starts at `base`.
QString valueText(int fun, const VexaBytes& mem, quint32 base, quint32 byte_offset, bool big_endian)
{
    if (fun != Cmd::CHIP_FUN_OTP)
        return hex(mem[byte_offset - base], 2);
    const quint32 w = (byte_offset & ~1u) - base;
    const quint32 lo = w < mem.size() ? mem[w] : 0xFF;
    const quint32 hi = w + 1 < mem.size() ? mem[w + 1] : 0xFF;
    return hex(big_endian ? (lo << 8) | hi : (hi << 8) | lo, 4);
}

QString areaName(const LogWriter& log, int fun)
{
    switch (fun) {
    case Cmd::CHIP_FUN_OTP: return log.str("PG_AREA");
    case Cmd::CHIP_FUN_EEPROM: return log.str("EEPROM");
    default: return log.str("CFG0_AREA");
    }
}

// The line naming a range a check reads: "Program area: 0x0000 - 0x01F3".
void rangeLine(LogWriter& log, int fun, quint32 offset, quint32 len)
{
    const QString from = addressText(fun, offset).section(QLatin1Char(' '), -1);
    const QString to = addressText(fun, offset + len - 1).section(QLatin1Char(' '), -1);
    log.paramList({areaName(log, fun) + QStringLiteral(": "), from + QStringLiteral(" - ") + to},
                  {dld_color::LABEL, dld_color::ADDRESS});
}

} // namespace

bool DownloadEngine::readChip(int chip_fun, quint32 offset, quint32 len, VexaBytes& out, const char* step_key)
{
    out.clear();
    while (out.size() < len) {
        const quint32 at = offset + static_cast<quint32>(out.size());
        const quint32 n = std::min<quint32>(READ_PIECE, len - static_cast<quint32>(out.size()));
        // Program memory is addressed in words, the other memories in bytes.
        const quint32 arg = chip_fun == Cmd::CHIP_FUN_OTP ? at / 2 : at;
        const ReadDataResult r = m_vexa.doReadDataFun(Cmd::GET_CHIP_FUN, Cmd::chipFunReadParam(chip_fun, arg), n,
                                                      VexaFunEngine::READ_TIMEOUT_MS);
        if (!r.ok) {
            m_log.result(false);
            failStep(step_key, r.failure, nullptr, true);
            return false;
        }
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return true;
}

bool DownloadEngine::blankCheck()
{
    stepTitle("BLANK_CHECK");
    // What the burn writes in one-time-programmable memory: the configuration words (only with a
    // program), the program range, a rolling code in program memory. The EEPROM is rewritable
    // and needs no blank check.
    std::vector<ChipRange> ranges;
    const bool has_program = m_pj->program_file.isDataExist();
    if (has_program) {
        ranges.push_back({Cmd::CHIP_FUN_CONFIG0, 0, VexaFunEngine::AREA_BYTES});
        const ProgramTableEntry pg = m_pj->getProgramImage();
        ranges.push_back({Cmd::CHIP_FUN_OTP, pg.pg_addr * 2, (pg.pg_size + 1) & ~1u});
    }
    if (m_pj->roll_en && m_pj->roll_area == PROGRAM_AREA && !m_roll_bytes.empty())
        ranges.push_back({Cmd::CHIP_FUN_OTP, static_cast<quint32>(m_pj->roll_addr) * 2,
                          static_cast<quint32>(m_roll_bytes.size())});
    for (const DownloadSerial::Block& b : m_unit_data)
        ranges.push_back({Cmd::CHIP_FUN_OTP, b.addr * 2, static_cast<quint32>(b.bytes.size())});
    const bool big = m_pj->chip_ctrl.getEndian().compare(QLatin1String("big"), Qt::CaseInsensitive) == 0;
    for (const ChipRange& range : ranges) {
        if (!go())
            return false;
        VexaBytes mem;
        if (!readChip(range.fun, range.offset, range.len, mem, "STEP_BLANK_CHECK"))
            return false;
        // Of the configuration area only the words the burn sets matter.
        const quint32 span = range.fun == Cmd::CHIP_FUN_CONFIG0 ? CONFIG_WORDS_BYTES : range.len;
        rangeLine(m_log, range.fun, range.offset, span);
        for (quint32 i = 0; i < span && i < mem.size(); ++i) {
            if (mem[i] == 0xFF)
                continue;
            const quint32 at = range.offset + i;
            const QString where = addressText(range.fun, at);
            const QString value = valueText(range.fun, mem, range.offset, at, big);
            m_log.paramList({m_log.str("NOT_BLANK_AT") + QStringLiteral(": "), where, QStringLiteral(" = "), value},
                            {dld_color::LABEL, dld_color::ADDRESS, dld_color::LABEL, dld_color::FAIL});
            m_log.result(false);
            m_result.failure = Failure::cause("CAUSE_NOT_BLANK");
            m_result.chip_write = ChipWrite::None;
            return false;
        }
    }
    m_log.result(true);
    return true;
}

bool DownloadEngine::verifyChip()
{
    stepTitle("VERIFY_CHIP");
    struct Expected {
        ChipRange range;
        VexaBytes bytes;
        bool secret = false;  // a unit's own data: a difference is told by its address alone
    };
    std::vector<Expected> expected;
    // A read-protected chip reads its program memory back as zeros: there is nothing to compare.
    const bool protect = (m_pj->getOption(true) & 0x02) != 0;
    if (protect)
        m_log.param(m_log.str("VERIFY_PROTECTED"), dld_color::EMPHASIS);
    if (m_pj->program_file.isDataExist() && !protect) {
        const ProgramTableEntry pg = m_pj->getProgramImage();
        const QByteArray data = m_pj->program_file.pg_data.left(static_cast<int>(pg.pg_size));
        expected.push_back({{Cmd::CHIP_FUN_OTP, pg.pg_addr * 2, static_cast<quint32>(data.size())},
                            VexaBytes(data.begin(), data.end())});
    }
    if (m_pj->roll_en && !m_roll_bytes.empty() && !(protect && m_pj->roll_area == PROGRAM_AREA)) {
        const bool eeprom = m_pj->roll_area == EEPROM_AREA;
        const auto addr = static_cast<quint32>(m_pj->roll_addr);
        expected.push_back({{eeprom ? Cmd::CHIP_FUN_EEPROM : Cmd::CHIP_FUN_OTP, eeprom ? addr : addr * 2,
                             static_cast<quint32>(m_roll_bytes.size())},
                            m_roll_bytes});
    }
    if (!protect)
        for (const DownloadSerial::Block& b : m_unit_data)
            expected.push_back({{Cmd::CHIP_FUN_OTP, b.addr * 2, static_cast<quint32>(b.bytes.size())},
                                VexaBytes(b.bytes.begin(), b.bytes.end()),
                                true});
    const bool big = m_pj->chip_ctrl.getEndian().compare(QLatin1String("big"), Qt::CaseInsensitive) == 0;
    for (const Expected& e : expected) {
        if (!go())
            return false;
        VexaBytes mem;
        if (!readChip(e.range.fun, e.range.offset, e.range.len, mem, "STEP_VERIFY")) {
            // The chip holds the project: a failed read-back does not take that back.
            m_result.chip_write = ChipWrite::Written;
            return false;
        }
        rangeLine(m_log, e.range.fun, e.range.offset, e.range.len);
        for (quint32 i = 0; i < e.range.len; ++i) {
            if (mem[i] == e.bytes[i])
                continue;
            const quint32 at = e.range.offset + i;
            const QString where = addressText(e.range.fun, at);
            const QString hidden = QStringLiteral("**");
            const QString want = e.secret ? hidden : valueText(e.range.fun, e.bytes, e.range.offset, at, big);
            const QString got = e.secret ? hidden : valueText(e.range.fun, mem, e.range.offset, at, big);
            m_log.result(false);
            m_result.failure = Failure::cause("CAUSE_VERIFY_MISMATCH", {where, want, got});
            return false;
        }
    }
    m_log.result(true);
    return true;
}
