// The generic data functions (0x11..0x1C): external flash, buses, measurements and reading
// the chip's memories back.
#include "sim_wire.h"

#include <algorithm>

namespace vexasim::detail::wire {

namespace {

// Moves data between the host and numbered functions in three kinds of exchange, each with its own
// FunExchange in the Device. A send announces length, checksum and parameter (0x11), collects data
// (0x12), and runs only once 0x13 finds both matching. A read runs at its start (0x15), reports
// the outcome as 0x16 and hands over the bytes on 0x17. Write-and-read (0x18 to 0x1C) collects
// data like a send and returns a result like a read.
constexpr uint32_t EXT_FLASH_BYTES = 1u << 20;


// Runs a read function; false when it fails.
bool runRead(Device& d, uint8_t fun, uint32_t param, uint32_t len, Bytes& out)
{
    out.clear();
    const ChipState& c = d.chip;
    switch (fun) {
    case 2:  // external flash
        // The flash is created on first use, filled with 0xFF as erased flash reads.
        if (d.ext_flash.empty())
            d.ext_flash.assign(EXT_FLASH_BYTES, 0xFF);
        // The sum is widened to 64 bits because param comes from the host: 0xFFFFFFFF + 2 would
        // wrap to 1 in 32 bits and pass the check.
        if (uint64_t(param) + len > d.ext_flash.size())
            return false;
        out.assign(d.ext_flash.begin() + param, d.ext_flash.begin() + param + len);
        return true;
    case 5:  // SPI read: nothing drives MISO
    case 8:  // TWI read: bus pulled high
        out.assign(len, 0xFF);
        return true;
    case 11:  // UART read: a quiet line
        out.assign(len, 0x00);
        return true;
    case 12: {
        uint32_t raw = 0;
        switch (param) {
        case 1: out = {0, 0}; break;
        case 7: raw = 2056; putLe(out, raw, 2); break;  // 3.3 V on VDD
        case 8:
            // Adding 0.5 before the cast rounds to the nearest count: a current_raw of 1000 gives
            // 249.15 and is stored as 249. With no chip inserted the measurement still succeeds
            // and reads 0.
            raw = c.inserted ? static_cast<uint32_t>(d.current_raw / 100.0 * 4096.0 / 3.288 / 50.0 + 0.5) : 0;
            putLe(out, raw, 2);
            break;
        case 9: out = {0, 0, 0, 0}; break;
        default: return false;
        }
        // The host must ask for exactly the size of the value: 2 bytes for parameters 1, 7 and 8,
        // and 4 bytes for 9.
        return out.size() == len;
    }
    case 14: {
        if (!c.inserted)
            return false;
        // The top byte of param picks the memory and the low 24 bits the address. Program memory
        // is addressed in 16-bit words but len counts bytes, so param 0x00000010 starts at byte
        // 32, while 0x01000010 starts at byte 16 of the EEPROM.
        const uint32_t cf = param >> 24, arg = param & 0xFFFFFF;
        const Bytes* src = nullptr;
        uint32_t off = arg;
        switch (cf) {
        case 0: src = &c.otp; off = arg * 2; break;
        case 1: src = &c.eeprom; break;
        case 2: src = &c.cfg0; break;
        case 3: src = &c.cfg1; break;
        case 4: src = &c.chip_id; break;
        default: return false;
        }
        if (src->empty() || uint64_t(off) + len > src->size())
            return false;
        // A protected chip does not fail the read: the bytes come back as zeros at full length. A
        // first configuration byte of 0xFF has bit 1 set too, but counts as unprotected. The other
        // memories stay readable.
        out.assign(src->begin() + off, src->begin() + off + len);
        // a read-protected chip hides its program memory
        if (cf == 0 && !c.cfg0.empty() && c.cfg0[0] != 0xFF && (c.cfg0[0] & 0x02) != 0)
            std::fill(out.begin(), out.end(), 0x00);
        return true;
    }
    default:
        return false;
    }
}

// Runs a send function with its data; false when it fails.
bool runSend(Device& d, uint8_t fun, uint32_t param, const Bytes& data)
{
    switch (fun) {
    case 1:
        if (d.ext_flash.empty())
            d.ext_flash.assign(EXT_FLASH_BYTES, 0xFF);
        if (uint64_t(param) + data.size() > d.ext_flash.size())
            return false;
        // Programming can only clear bits, hence the AND: writing 0xF0 over 0x0F leaves 0x00.
        // Setting bits again takes the erase of function 3.
        for (size_t i = 0; i < data.size(); ++i)
            d.ext_flash[param + i] &= data[i];
        return true;
    case 3: {
        if (data.size() != 3)
            return false;
        if (d.ext_flash.empty())
            d.ext_flash.assign(EXT_FLASH_BYTES, 0xFF);
        // An erase that runs past the end is cut short there, and one that starts beyond it
        // changes nothing; both succeed, unlike an out-of-range write.
        const uint64_t end = std::min<uint64_t>(uint64_t(param) + le(data.data(), 3), d.ext_flash.size());
        for (uint64_t i = param; i < end; ++i)
            d.ext_flash[i] = 0xFF;
        return true;
    }
    case 4: case 7: case 10: return true;
    case 9: return param >= 1 && param <= 1000 && data.empty();
    case 12:
        // Settings are only checked for size and range here; nothing is stored.
        switch (param) {
        case 0: return data.size() == 4 && data[0] <= 1;
        case 2: case 3: case 5: return data.size() == 1 && data[0] <= 1;
        case 4: return data.size() == 1 && data[0] <= 3;
        case 6: return data.size() == 5 && data[0] >= 1 && le(&data[1], 2) >= 1 && le(&data[3], 2) >= 1;
        default: return false;
        }
    case 13: return d.chip.inserted;
    default: return false;
    }
}

bool isSendFun(uint8_t f)
{
    // This list must match the cases of runSend, as isReadFun must match runRead: a number missing
    // here is refused at the start and never runs.
    return f == 1 || f == 3 || f == 4 || f == 7 || f == 9 || f == 10 || f == 12 || f == 13;
}

bool isReadFun(uint8_t f)
{
    return f == 2 || f == 5 || f == 8 || f == 11 || f == 12 || f == 14;
}

constexpr uint32_t FUN_MAX_LEN = 65536;

void dataReports(Sim& s, Device& d, uint8_t cmd, const Bytes& data)
{
    // An empty result still sends one empty report, so the host gets an answer. Otherwise 130
    // bytes go out as 62, 62 and 6.
    if (data.empty()) {
        s.emit(d, cmd, {}, 1);
        return;
    }
    for (size_t off = 0; off < data.size(); off += 62) {
        const size_t n = std::min<size_t>(62, data.size() - off);
        s.emit(d, cmd, Bytes(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + n)), 1);
    }
}

void funResult(Sim& s, Device& d, uint8_t cmd, const FunExchange& x)
{
    if (!x.ok) {
        s.emit(d, cmd, {x.fun, FAIL}, 2);
        return;
    }
    Bytes r{x.fun, OK};
    putLe(r, static_cast<uint32_t>(x.result.size()), 4);
    putLe(r, transferSum(x.result), 4);
    s.emit(d, cmd, r, 2);
}

}  // namespace

void genericCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p)
{
    const uint8_t fun = p.empty() ? 0 : p[0];
    switch (cmd) {
    case 0x11:  // send: start
        // The size test comes first so that le() does not read past a short packet. The 13 bytes
        // are the function number and three 4-byte fields. A refused start also drops the exchange
        // before it.
        if (p.size() != 13 || !isSendFun(fun) || le(&p[1], 4) > FUN_MAX_LEN) {
            d.fsend = {};
            s.emit(d, cmd, {fun, FAIL});
            return;
        }
        d.fsend = {};
        d.fsend.active = true;
        d.fsend.fun = fun;
        d.fsend.len = le(&p[1], 4);
        d.fsend.crc = le(&p[5], 4);
        d.fsend.param = le(&p[9], 4);
        s.emit(d, cmd, {fun, OK});
        return;
    case 0x12:
        // Data packets get no reply; a wrong total shows up only at 0x13.
        if (d.fsend.active)
            d.fsend.data.insert(d.fsend.data.end(), p.begin(), p.end());
        return;
    case 0x13: {
        FunExchange& x = d.fsend;
        const bool good = x.active && fun == x.fun && x.data.size() == x.len && transferSum(x.data) == x.crc;
        // The exchange ends whether or not the check passes, so a retry has to begin again at
        // 0x11.
        x.active = false;
        s.emit(d, cmd, {fun, flag(good)});
        if (good)
            s.emit(d, 0x14, {fun, flag(runSend(d, fun, x.param, x.data))}, 2);
        return;
    }
    case 0x15:  // read: start
        if (p.size() != 9 || !isReadFun(fun) || le(&p[1], 4) > FUN_MAX_LEN) {
            d.fread = {};
            s.emit(d, cmd, {fun, FAIL});
            return;
        }
        d.fread = {};
        d.fread.active = true;
        d.fread.fun = fun;
        d.fread.len = le(&p[1], 4);
        d.fread.param = le(&p[5], 4);
        // The OK for 0x15 only means that the request was accepted; whether the read worked is
        // told by the 0x16 report.
        d.fread.ok = runRead(d, fun, d.fread.param, d.fread.len, d.fread.result);
        s.emit(d, cmd, {fun, OK});
        funResult(s, d, 0x16, d.fread);
        return;
    case 0x17:
    case 0x1C: {
        FunExchange& x = cmd == 0x17 ? d.fread : d.fwr;
        if (!x.active || !x.ok || fun != x.fun) {
            s.emit(d, cmd, {fun, FAIL});
        } else {
            dataReports(s, d, cmd, x.result);
        }
        // A result can be fetched once. A request with the wrong function number uses it up too.
        x.active = false;
        return;
    }
    case 0x18:  // write and read: start
        if (p.size() != 13 || fun != 6 || le(&p[1], 4) == 0 || le(&p[1], 4) > FUN_MAX_LEN ||
            le(&p[9], 4) > FUN_MAX_LEN) {
            d.fwr = {};
            s.emit(d, cmd, {fun, FAIL});
            return;
        }
        d.fwr = {};
        d.fwr.active = true;
        d.fwr.fun = fun;
        d.fwr.len = le(&p[1], 4);
        d.fwr.crc = le(&p[5], 4);
        d.fwr.rlen = le(&p[9], 4);
        s.emit(d, cmd, {fun, OK});
        return;
    case 0x19:
        if (d.fwr.active && !d.fwr.ran)
            d.fwr.data.insert(d.fwr.data.end(), p.begin(), p.end());
        return;
    case 0x1A: {
        FunExchange& x = d.fwr;
        const bool good = x.active && !x.ran && fun == x.fun && x.data.size() == x.len &&
                          transferSum(x.data) == x.crc;
        s.emit(d, cmd, {fun, flag(good)});
        if (!good) {
            x.active = false;
            return;
        }
        // ran stops further data and a second run, while active stays set so that 0x1C can still
        // fetch the result.
        x.ran = true;
        // SPI write-and-read: the settings byte leads the data; nothing drives MISO
        x.ok = !x.data.empty();
        x.result.assign(x.rlen, 0xFF);
        funResult(s, d, 0x1B, x);
        return;
    }
    default:
        return;
    }
}

}  // namespace vexasim::detail::wire
