// The programmer's firmware as seen over the wire: one command packet in, reply reports out.
#include "sim_state.h"

#include <algorithm>

namespace vexasim::detail {

namespace {

constexpr uint8_t OK = 0x55;
constexpr uint8_t ALL_OK = 0x35;
constexpr uint8_t FAIL = 0xAA;

constexpr uint8_t HEAD = 0, MID = 1, TAIL = 2, FULL = 3, RET = 4;
constexpr uint32_t BUF = 256;
constexpr uint32_t APP_BUF = 4096;
constexpr uint32_t OTP_BYTES = 4096;
constexpr uint32_t EXT_FLASH_BYTES = 1u << 20;

uint8_t flag(bool b)
{
    return b ? OK : FAIL;
}

uint32_t sum24(const Bytes& b)
{
    uint32_t s = 0;
    for (uint8_t x : b)
        s += x;
    return s & 0xFFFFFF;
}

// Programs a run of OTP-like memory: bits can only go from 1 to 0.
bool burnBytes(Bytes& mem, uint32_t off, const uint8_t* src, size_t n)
{
    if (off + n > mem.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if ((mem[off + i] & src[i]) != src[i])
            return false;
    for (size_t i = 0; i < n; ++i)
        mem[off + i] = src[i];
    return true;
}

struct StreamStep {
    bool ok = false;
    int acks = 0;
    size_t prog = 0;
    uint32_t from = 0, to = 0;  // range of `prog` to commit at an acknowledgement point
    bool last = false;          // the stream is complete
};

// Takes one program-data packet into a stream acknowledged per 256-byte buffer.
StreamStep streamAdd(ProgramStream& s, const Bytes& p)
{
    StreamStep st;
    if (!s.active || s.complete() || p.empty())
        return st;
    const uint32_t size = s.sizes[s.prog];
    Bytes& d = s.data[s.prog];
    const uint32_t before = static_cast<uint32_t>(d.size());
    if (before + p.size() > size)
        return st;
    d.insert(d.end(), p.begin(), p.end());
    const uint32_t after = static_cast<uint32_t>(d.size());
    st.ok = true;
    st.prog = s.prog;
    if (after / BUF > before / BUF)
        ++st.acks;
    if (after == size && after % BUF != 0)
        ++st.acks;
    if (st.acks > 0) {
        st.from = s.committed;
        st.to = after;
        s.committed = after;
    }
    if (after == size) {
        ++s.prog;
        s.committed = 0;
    }
    st.last = s.complete();
    return st;
}

// Parses a program table (count, then 14 bytes per program). `with_sum`: 4-byte sum in front.
bool parseTable(const Bytes& t, size_t off, std::vector<uint32_t>& addrs, std::vector<uint32_t>& sizes,
                std::vector<uint32_t>& sums, size_t& end)
{
    if (t.size() < off + 1)
        return false;
    const size_t n = t[off];
    if (n < 1 || n > 8 || t.size() < off + 1 + 14 * n)
        return false;
    addrs.clear();
    sizes.clear();
    sums.clear();
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* e = t.data() + off + 1 + 14 * k;
        const uint32_t a = le(e, 3), s = le(e + 3, 3);
        if (s == 0 || a * 2 + s > OTP_BYTES)
            return false;
        addrs.push_back(a);
        sizes.push_back(s);
        sums.push_back(le(e + 6, 4));
    }
    end = off + 1 + 14 * n;
    return true;
}

bool validImage(const Bytes& img)
{
    std::vector<uint32_t> a, s, c;
    size_t end = 0;
    if (img.size() < 31 || !parseTable(img, 30, a, s, c, end) || end != img.size())
        return false;
    uint32_t total = 0;
    for (uint32_t x : c)
        total += x;
    return total == le(img.data() + 26, 4);
}

ProgramStream streamFor(const std::vector<uint32_t>& addrs, const std::vector<uint32_t>& sizes)
{
    ProgramStream s;
    s.active = true;
    s.addrs = addrs;
    s.sizes = sizes;
    s.data.assign(sizes.size(), {});
    return s;
}

// Adds `step` to a rolling code: units most significant first, each unit little-endian.
Bytes rollAdd(const Bytes& code, int unit, uint32_t step)
{
    if (code.empty() || unit < 1 || code.size() % static_cast<size_t>(unit) != 0)
        return code;
    uint64_t v = 0;  // at most 8 bytes; the sum wraps like the chip's counter
    const size_t units = code.size() / static_cast<size_t>(unit);
    for (size_t u = 0; u < units; ++u)
        for (int b = unit - 1; b >= 0; --b)
            v = (v << 8) | code[u * static_cast<size_t>(unit) + static_cast<size_t>(b)];
    v += step;
    Bytes out(code.size());
    for (size_t u = units; u-- > 0;)
        for (int b = 0; b < unit; ++b) {
            out[u * static_cast<size_t>(unit) + static_cast<size_t>(b)] = static_cast<uint8_t>(v);
            v >>= 8;
        }
    return out;
}

// Writes a rolling code (area, addr LE, step, code...) into the chip.
bool writeRoll(ChipState& c, uint8_t area, uint16_t addr, const Bytes& code)
{
    if (code.empty() || code.size() > 8)
        return false;
    if (area == 0)
        return burnBytes(c.otp, uint32_t(addr) * 2, code.data(), code.size());
    if (area == 1 && !c.eeprom.empty() && addr + code.size() <= c.eeprom.size()) {
        std::copy(code.begin(), code.end(), c.eeprom.begin() + addr);
        return true;
    }
    return false;
}

// Writes the chip's configuration words: option, reset-time byte, factory ID.
bool writeConfig(ChipState& c, uint8_t option, uint8_t rst, uint16_t factory)
{
    const uint8_t w[4] = {static_cast<uint8_t>(option & ~0x04), rst, static_cast<uint8_t>(factory & 0xFF),
                          static_cast<uint8_t>(factory >> 8)};
    return burnBytes(c.cfg0, 0, w, 4);
}

int rollUnit(int area)
{
    return area == 0 ? 2 : 1;
}

}  // namespace

bool Sim::burnProject(Device& d, StoredProject& pj, bool push, int delay_ms)
{
    int t = delay_ms;
    ChipState& c = d.chip;
    const bool roll = (pj.option & 0x04) && pj.roll.present;
    auto fail = [&](uint8_t cmd, const Bytes& body) {
        if (push) {
            emit(d, cmd, body, t);
            if (cmd != 0x42)
                emit(d, 0x42, {FAIL}, t + 1);
        }
        stateChanged();
        return false;
    };
    if (roll) {
        if (!writeRoll(c, pj.roll.area, pj.roll.addr, pj.roll.code))
            return fail(0x44, {FAIL});
        if (push) {
            Bytes r{OK};
            r.insert(r.end(), pj.roll.code.begin(), pj.roll.code.end());
            emit(d, 0x44, r, t);
        }
    }
    for (size_t k = 0; k < pj.programs.size(); ++k) {
        const Bytes& data = pj.programs[k];
        const uint32_t size = static_cast<uint32_t>(data.size());
        const uint32_t base = k < pj.program_addrs.size() ? pj.program_addrs[k] * 2 : 0;
        for (uint32_t pos = 0; pos < size;) {
            const uint32_t end = std::min(size, pos + BUF);
            t += burn_block_ms;
            Bytes rep;
            const bool removed = d.chip_remove_after == 0;
            if (d.chip_remove_after >= 0)
                --d.chip_remove_after;
            if (removed)
                c.inserted = false;
            const bool ok = c.inserted && burnBytes(c.otp, base + pos, data.data() + pos, end - pos);
            const bool last = ok && end == size && k + 1 == pj.programs.size();
            rep.push_back(ok ? (last ? ALL_OK : OK) : FAIL);
            rep.push_back(static_cast<uint8_t>(k));
            putLe(rep, size, 3);
            putLe(rep, end, 3);
            if (!ok)
                return fail(0x41, rep);
            if (push)
                emit(d, 0x41, rep, t);
            pos = end;
        }
    }
    const uint8_t rst = pj.config.size() >= 3 ? pj.config[2] : 0;
    const uint16_t factory = pj.config.size() >= 2 ? static_cast<uint16_t>(le(pj.config.data(), 2)) : c.model;
    if (!writeConfig(c, pj.option, rst, factory))
        return fail(0x42, {FAIL});
    ++c.burn_count;
    if (roll)
        pj.roll.code = rollAdd(pj.roll.code, rollUnit(pj.roll.area), pj.roll.step);
    if (push)
        emit(d, 0x42, {OK}, t + 1);
    chipBurned(d, t + 2);
    stateChanged();
    return true;
}

namespace {

// Runs a read function; false when it fails.
bool runRead(Device& d, uint8_t fun, uint32_t param, uint32_t len, Bytes& out)
{
    out.clear();
    const ChipState& c = d.chip;
    switch (fun) {
    case 2:  // external flash
        if (d.ext_flash.empty())
            d.ext_flash.assign(EXT_FLASH_BYTES, 0xFF);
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
            raw = c.inserted ? static_cast<uint32_t>(d.current_raw / 100.0 * 4096.0 / 3.288 / 50.0 + 0.5) : 0;
            putLe(out, raw, 2);
            break;
        case 9: out = {0, 0, 0, 0}; break;
        default: return false;
        }
        return out.size() == len;
    }
    case 14: {
        if (!c.inserted)
            return false;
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
        for (size_t i = 0; i < data.size(); ++i)
            d.ext_flash[param + i] &= data[i];
        return true;
    case 3: {
        if (data.size() != 3)
            return false;
        if (d.ext_flash.empty())
            d.ext_flash.assign(EXT_FLASH_BYTES, 0xFF);
        const uint64_t end = std::min<uint64_t>(uint64_t(param) + le(data.data(), 3), d.ext_flash.size());
        for (uint64_t i = param; i < end; ++i)
            d.ext_flash[i] = 0xFF;
        return true;
    }
    case 4: case 7: case 10: return true;
    case 9: return param >= 1 && param <= 1000 && data.empty();
    case 12:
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
    return f == 1 || f == 3 || f == 4 || f == 7 || f == 9 || f == 10 || f == 12 || f == 13;
}

bool isReadFun(uint8_t f)
{
    return f == 2 || f == 5 || f == 8 || f == 11 || f == 12 || f == 14;
}

constexpr uint32_t FUN_MAX_LEN = 65536;

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

void dataReports(Sim& s, Device& d, uint8_t cmd, const Bytes& data)
{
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

void genericCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p)
{
    const uint8_t fun = p.empty() ? 0 : p[0];
    switch (cmd) {
    case 0x11:  // send: start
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
        if (d.fsend.active)
            d.fsend.data.insert(d.fsend.data.end(), p.begin(), p.end());
        return;
    case 0x13: {
        FunExchange& x = d.fsend;
        const bool good = x.active && fun == x.fun && x.data.size() == x.len && transferSum(x.data) == x.crc;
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

// ---- project storage ----

void projectCheck(Sim& s, Device& d, const Bytes& p)
{
    if (p.empty())
        return;
    const uint8_t mark = p[0];
    if (mark == HEAD || mark == FULL) {
        d.run30 = {};
        d.run30.active = true;
        d.run30.block.assign(p.begin() + 1, p.end());
        s.emit(d, 0x30, {mark, OK});
        if (mark == HEAD)
            return;
    } else if (mark == MID || mark == TAIL) {
        if (!d.run30.active)
            return;
        d.run30.block.insert(d.run30.block.end(), p.begin() + 1, p.end());
        if (mark == MID)
            return;
    } else {
        s.emit(d, 0x30, {mark, FAIL});
        return;
    }
    d.run30.active = false;
    const Bytes img = d.run30.block;
    d.staged = false;
    d.staged_erased = false;
    d.staging = {};
    if (!validImage(img)) {
        s.emit(d, 0x30, {RET, FAIL}, 2);
        return;
    }
    for (auto& [num, pj] : d.projects) {
        if (pj.finished && pj.image == img) {
            d.current = num;
            s.emit(d, 0x30, {RET, OK}, 2);
            s.stateChanged();
            return;
        }
    }
    d.staged = true;
    d.staged_image = img;
    s.emit(d, 0x30, {RET, FAIL}, 2);
}

void finishProject(Sim& s, Device& d, const Bytes& p)
{
    const uint8_t option = p.empty() ? 0xFF : p[0];
    if (!d.staged) {
        auto it = d.projects.find(d.current);
        if (it == d.projects.end()) {
            s.emit(d, 0x33, {FAIL});
            return;
        }
        it->second.option = option;
        s.emit(d, 0x33, {OK});
        s.stateChanged();
        return;
    }
    std::vector<uint32_t> addrs, sizes, sums;
    size_t end = 0;
    parseTable(d.staged_image, 30, addrs, sizes, sums, end);
    bool good = d.staged_erased && d.staging.complete();
    for (size_t k = 0; good && k < sums.size(); ++k)
        good = programSum(d.staging.data[k]) == sums[k];
    std::string name(d.staged_image.begin(), d.staged_image.begin() + 26);
    name = name.substr(0, name.find('\0'));
    int number = 0;
    for (auto& [num, pj] : d.projects)
        if (pj.name == name)
            number = num;
    for (int n = 1; good && number == 0 && n <= 255; ++n)
        if (!d.projects.count(n))
            number = n;
    if (!good || number == 0) {
        d.staged = false;
        s.emit(d, 0x33, {FAIL});
        return;
    }
    StoredProject pj;
    pj.number = number;
    pj.image = d.staged_image;
    pj.name = name;
    pj.programs = d.staging.data;
    pj.program_addrs = addrs;
    pj.finished = true;
    pj.option = option;
    d.projects[number] = pj;
    d.current = number;
    d.staged = false;
    d.staging = {};
    s.emit(d, 0x33, {OK});
    s.stateChanged();
}

void projectCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p)
{
    StoredProject* cur = nullptr;
    if (auto it = d.projects.find(d.current); it != d.projects.end())
        cur = &it->second;
    auto target = [&](int num) -> StoredProject* {
        if (num == 0)
            return cur;
        auto it = d.projects.find(num);
        return it == d.projects.end() ? nullptr : &it->second;
    };
    switch (cmd) {
    case 0x30: projectCheck(s, d, p); return;
    case 0x31: {
        s.emit(d, cmd, {OK});
        d.staged_erased = d.staged;
        if (d.staged) {
            std::vector<uint32_t> addrs, sizes, sums;
            size_t end = 0;
            parseTable(d.staged_image, 30, addrs, sizes, sums, end);
            d.staging = streamFor(addrs, sizes);
        }
        s.emit(d, cmd, {flag(d.staged)}, 30);
        return;
    }
    case 0x32: {
        if (!d.staged || !d.staged_erased) {
            s.emit(d, cmd, {FAIL});
            return;
        }
        const StreamStep st = streamAdd(d.staging, p);
        if (!st.ok) {
            d.staging.active = false;
            s.emit(d, cmd, {FAIL});
            return;
        }
        for (int i = 0; i < st.acks; ++i)
            s.emit(d, cmd, {(st.last && i + 1 == st.acks) ? ALL_OK : OK});
        return;
    }
    case 0x33: finishProject(s, d, p); return;
    case 0x34:
        if (p.size() >= 3 && p[0] == 0 && cur) {
            cur->config.assign(p.begin() + 1, p.end());
            s.emit(d, cmd, {OK});
            s.stateChanged();
        } else if (p.size() == 1 && p[0] == 1 && cur && !cur->config.empty()) {
            Bytes r{OK};
            r.insert(r.end(), cur->config.begin(), cur->config.end());
            s.emit(d, cmd, r);
        } else {
            s.emit(d, cmd, {FAIL});
        }
        return;
    case 0x35:
        if (p.size() == 15 && p[0] == 0) {
            StoredProject* pj = target(p[1]);
            const Bytes pw(p.begin() + 2, p.begin() + 10);
            const uint8_t mode = p[14];
            if (!pj || mode > 1 || (mode == 0 && pj->offline.present && pj->offline.password != pw)) {
                s.emit(d, cmd, {FAIL});
                return;
            }
            pj->offline.present = true;
            pj->offline.password = pw;
            pj->offline.total = le(&p[10], 4);
            s.emit(d, cmd, {OK});
            s.stateChanged();
        } else if (p.size() == 2 && p[0] == 1 && target(p[1])) {
            const StoredProject* pj = target(p[1]);
            Bytes r{OK};
            putLe(r, pj->offline.total, 4);
            putLe(r, pj->offline.used, 4);
            s.emit(d, cmd, r);
        } else {
            s.emit(d, cmd, {FAIL});
        }
        return;
    case 0x36: {
        if (p.size() != 1) {
            s.emit(d, cmd, {FAIL});
            return;
        }
        uint8_t result = 0;
        if (p[0] == 0) {
            result = d.projects.empty() ? 0 : 1;
            d.projects.clear();
            d.current = 0;
        } else {
            result = d.projects.erase(p[0]) ? 1 : 0;
            if (d.current == p[0])
                d.current = 0;
        }
        s.emit(d, cmd, {OK, result});
        s.stateChanged();
        return;
    }
    case 0x37:
        if (p.size() == 1 && p[0] == 0 && cur) {
            Bytes r{OK, cur->roll.area};
            putLe(r, cur->roll.addr, 2);
            r.push_back(cur->roll.step);
            r.insert(r.end(), cur->roll.code.begin(), cur->roll.code.end());
            s.emit(d, cmd, r);
        } else if (p.size() >= 6 && p.size() <= 13 && p[0] == 1 && p[1] <= 1 && cur) {
            cur->roll.present = true;
            cur->roll.area = p[1];
            cur->roll.addr = static_cast<uint16_t>(le(&p[2], 2));
            cur->roll.step = p[4];
            cur->roll.code.assign(p.begin() + 5, p.end());
            s.emit(d, cmd, {OK});
            s.stateChanged();
        } else if (p.size() == 1 && p[0] == 2 && cur && cur->roll.present) {
            cur->roll.code = rollAdd(cur->roll.code, rollUnit(cur->roll.area), cur->roll.step);
            s.emit(d, cmd, {OK});
            s.stateChanged();
        } else {
            s.emit(d, cmd, {FAIL});
        }
        return;
    default:
        return;
    }
}

// ---- burning the chip ----

void startFromVexa(Sim& s, Device& d)
{
    auto it = d.projects.find(d.current);
    StoredProject* pj = it == d.projects.end() ? nullptr : &it->second;
    const ChipState& c = d.chip;
    const bool img = pj && pj->finished && pj->config.size() >= 2;
    const bool dl = c.inserted;
    const bool mismatch = d.model_mismatch;
    d.model_mismatch = false;
    const bool ma = dl && img && !mismatch && le(pj->config.data(), 2) == c.model;
    const bool mb = dl && img && !mismatch && ((pj->option >> 4) & 0x0F) == chipVersion(c.model);
    const bool ok = img && dl && ma && mb;
    s.emit(d, 0x40, {flag(ok), flag(img), flag(dl), flag(ma), flag(mb)}, 5);
    if (ok)
        s.burnProject(d, *pj, true, 5);
}

void startFromPc(Sim& s, Device& d, const Bytes& block)
{
    std::vector<uint32_t> addrs, sizes, sums;
    size_t end = 0;
    const bool img = parseTable(block, 0, addrs, sizes, sums, end) && block.size() == end + 1;
    const uint8_t option = img ? block[end] : 0;
    const ChipState& c = d.chip;
    const bool dl = c.inserted;
    const bool mismatch = d.model_mismatch;
    d.model_mismatch = false;
    const bool cfg = d.pc_cfg.size() >= 2;
    const bool ma = dl && img && cfg && !mismatch && le(d.pc_cfg.data(), 2) == c.model;
    const bool mb = dl && img && !mismatch && ((option >> 4) & 0x0F) == chipVersion(c.model);
    const bool ok = img && dl && ma && mb;
    d.pc_started = ok;
    d.pc_failed = false;
    if (ok) {
        d.pc_option = option;
        d.pc_stream = streamFor(addrs, sizes);
    }
    s.emit(d, 0x40, {flag(ok), flag(img), flag(dl), flag(ma), flag(mb)}, 5);
}

void pcData(Sim& s, Device& d, const Bytes& p)
{
    ChipState& c = d.chip;
    if (d.chip_remove_after >= 0 && d.chip_remove_after-- == 0)
        c.inserted = false;
    if (!d.pc_started || d.pc_failed || !c.inserted) {
        d.pc_failed = true;
        s.emit(d, 0x41, {FAIL});
        return;
    }
    const StreamStep st = streamAdd(d.pc_stream, p);
    if (!st.ok) {
        d.pc_failed = true;
        s.emit(d, 0x41, {FAIL});
        return;
    }
    if (st.acks == 0)
        return;
    const Bytes& data = d.pc_stream.data[st.prog];
    const uint32_t base = d.pc_stream.addrs[st.prog] * 2;
    if (!burnBytes(c.otp, base + st.from, data.data() + st.from, st.to - st.from)) {
        d.pc_failed = true;
        s.emit(d, 0x41, {FAIL}, 1);
        s.stateChanged();
        return;
    }
    for (int i = 0; i < st.acks; ++i)
        s.emit(d, 0x41, {(st.last && i + 1 == st.acks) ? ALL_OK : OK}, 1);
}

void pcFinish(Sim& s, Device& d, const Bytes& p)
{
    ChipState& c = d.chip;
    const uint8_t option = p.empty() ? 0xFF : p[0];
    const bool no_program = p.size() >= 2 && p[1] == 0;
    bool ok = c.inserted && (no_program || (d.pc_started && !d.pc_failed && d.pc_stream.complete()));
    if (ok && !d.pc_roll.empty())
        ok = writeRoll(c, d.pc_roll[0], static_cast<uint16_t>(le(&d.pc_roll[1], 2)),
                       Bytes(d.pc_roll.begin() + 4, d.pc_roll.end()));
    if (ok && !no_program) {
        const uint8_t rst = d.pc_cfg.size() >= 3 ? d.pc_cfg[2] : 0;
        ok = writeConfig(c, option, rst, c.model);
    }
    if (ok) {
        ++c.burn_count;
        s.chipBurned(d, 3);
    }
    d.pc_started = false;
    d.pc_failed = false;
    d.pc_roll.clear();
    d.pc_stream = {};
    s.emit(d, 0x42, {flag(ok)}, 2);
    s.stateChanged();
}

void chipCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p)
{
    switch (cmd) {
    case 0x40: {
        if (p.empty())
            return;
        const uint8_t mark = p[0];
        if (mark == HEAD || mark == FULL) {
            if (p.size() < 2) {
                s.emit(d, cmd, {mark, FAIL});
                return;
            }
            d.run40 = {};
            d.run40.active = true;
            d.run40.fun = p[1];
            d.run40.block.assign(p.begin() + 2, p.end());
            s.emit(d, cmd, {mark, OK});
            if (mark == HEAD)
                return;
        } else if (mark == MID || mark == TAIL) {
            if (!d.run40.active)
                return;
            d.run40.block.insert(d.run40.block.end(), p.begin() + 1, p.end());
            if (mark == MID)
                return;
        } else {
            s.emit(d, cmd, {mark, FAIL});
            return;
        }
        d.run40.active = false;
        if (d.run40.fun == 0 && d.run40.block.empty())
            startFromVexa(s, d);
        else if (d.run40.fun == 1)
            startFromPc(s, d, d.run40.block);
        else
            s.emit(d, cmd, {FAIL}, 2);
        return;
    }
    case 0x41: pcData(s, d, p); return;
    case 0x42: pcFinish(s, d, p); return;
    case 0x43:
        if (p.size() >= 2) {
            d.pc_cfg = p;
            d.pc_started = false;
            d.pc_roll.clear();
            s.emit(d, cmd, {OK});
        } else {
            s.emit(d, cmd, {FAIL});
        }
        return;
    case 0x44:
        if (p.size() >= 5 && p.size() <= 12 && p[0] <= 1) {
            d.pc_roll = p;
            s.emit(d, cmd, {OK});
        } else {
            s.emit(d, cmd, {FAIL});
        }
        return;
    default:
        return;
    }
}

// ---- firmware ----

void takeExpect(Device& d, const Bytes& p)
{
    if (p.size() == 6) {
        d.have_expect = true;
        d.expect_size = le(p.data(), 3);
        d.expect_sum = le(p.data() + 3, 3);
    }
}

std::optional<Versions> versionFromImage(const Bytes& img)
{
    static const char tag[] = "VXAVER";
    auto it = std::search(img.begin(), img.end(), tag, tag + 6);
    if (it == img.end())
        return std::nullopt;
    size_t off = static_cast<size_t>(it - img.begin()) + 6;
    if (off + 4 > img.size())
        return std::nullopt;
    Versions v;
    v.hard_v = img[off];
    v.soft_v = static_cast<uint16_t>(le(&img[off + 1], 2));
    const size_t n = img[off + 3];
    if (off + 4 + 2 * n > img.size() || n > 27)
        return std::nullopt;
    v.chip_models.clear();
    for (size_t k = 0; k < n; ++k)
        v.chip_models.push_back(static_cast<uint16_t>(le(&img[off + 4 + 2 * k], 2)));
    return v;
}

void bootCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p)
{
    switch (cmd) {
    case 0x60: s.emit(d, cmd, {OK}); return;
    case 0x6A:
        if (p.size() != 6) {
            s.emit(d, cmd, {FAIL});
            return;
        }
        takeExpect(d, p);
        s.emit(d, cmd, {OK, flag(!d.app_image.empty() && d.app_image.size() == d.expect_size &&
                                 sum24(d.app_image) == d.expect_sum)});
        return;
    case 0x6B:
        takeExpect(d, p);
        d.app_image.clear();
        d.new_app.clear();
        d.app_erased = true;
        d.app_started = false;
        s.emit(d, cmd, {OK, OK}, 50);
        s.stateChanged();
        return;
    case 0x6C:
        takeExpect(d, p);
        d.app_started = d.app_erased;
        d.new_app.clear();
        s.emit(d, cmd, {flag(d.app_erased), flag(d.app_erased)});
        return;
    case 0x6D: {
        if (!d.app_started || (d.have_expect && d.new_app.size() + p.size() > d.expect_size)) {
            s.emit(d, cmd, {FAIL});
            return;
        }
        const size_t before = d.new_app.size();
        d.new_app.insert(d.new_app.end(), p.begin(), p.end());
        const size_t after = d.new_app.size();
        // one acknowledgement per filled 4096-byte buffer and one at the end of the image,
        // never two for the same packet
        if (after / APP_BUF > before / APP_BUF || (d.have_expect && after == d.expect_size))
            s.emit(d, cmd, {OK}, 2);
        return;
    }
    case 0x6E: {
        takeExpect(d, p);
        const Bytes cand = d.app_started ? d.new_app : d.app_image;
        const bool good = !cand.empty() &&
                          (!d.have_expect || (cand.size() == d.expect_size && sum24(cand) == d.expect_sum));
        if (!good) {
            s.emit(d, cmd, {OK, FAIL}, 20);
            return;
        }
        if (d.app_started)
            ++d.app_writes;
        d.app_image = cand;
        if (auto v = versionFromImage(cand); v && !d.stale_versions)
            d.versions = *v;
        d.stale_versions = false;
        s.emit(d, cmd, {OK, OK}, 20);
        s.scheduleReenumerate(d, DeviceKind::Application, 40);
        s.stateChanged();
        return;
    }
    default:
        return;  // the bootloader ignores everything else
    }
}

void checkCommand(Sim& s, Device& d, const Bytes& p)
{
    d.last_check_param = p.empty() ? -1 : p[0];
    const Versions& v = d.versions;
    Bytes r{v.hard_v};
    putLe(r, v.soft_v, 2);
    const size_t n = std::min<size_t>(v.chip_models.size(), 27);
    r.push_back(static_cast<uint8_t>(n));
    for (size_t k = 0; k < n; ++k)
        putLe(r, v.chip_models[k], 2);
    // A programmer that does not check the chip itself cannot tell whether one sits in the
    // socket: it reports none, while the current it measures still shows a chip drawing power.
    r.push_back(d.chip.inserted && d.chip_check != 0 ? 1 : 0);
    if (!d.chip.inserted)
        d.feed_seen_empty = true;
    if (d.check_layout < 2)
        r.push_back(d.chip_check);
    if (d.check_layout < 1)
        putLe(r, d.chip.inserted ? d.current_raw : 0, 2);
    s.emit(d, 0x10, r);
}

}  // namespace

void Sim::process(Device& d, const uint8_t* pkt)
{
    const uint8_t cmd = pkt[0];
    const uint8_t n = pkt[1];
    ++d.counters.received[cmd];
    ++d.counters.received_total;

    for (auto it = d.faults.begin(); it != d.faults.end(); ++it) {
        if (it->kind != FaultKind::UnplugMidStream || it->cmd != cmd || it->times == 0)
            continue;
        if (++d.unplug_counts[cmd] < static_cast<uint64_t>(std::max(it->after_reports, 1)))
            continue;
        d.unplug_counts.erase(cmd);
        const int back = it->delay_ms;
        if (it->times > 0 && --it->times == 0)
            d.faults.erase(it);
        leave(d);
        if (back >= 0)
            d.events.push_back({Clock::now() + std::chrono::milliseconds(back), true, d.kind});
        return;  // the packet is lost with the device
    }

    if (n > 62)
        return;  // not a packet this firmware understands
    const Bytes p(pkt + 2, pkt + 2 + n);
    d.last_payload[cmd] = p;

    switch (d.kind) {
    case DeviceKind::UnrelatedHid:
        return;
    case DeviceKind::Bootloader:
        bootCommand(*this, d, cmd, p);
        return;
    case DeviceKind::OtherGeneration:
        if (cmd == 0x10) {
            checkCommand(*this, d, p);
        } else if (cmd == 0x60) {
            emit(d, cmd, {OK});
            scheduleReenumerate(d, DeviceKind::Bootloader, 20);
        } else {
            emit(d, cmd, {FAIL});
        }
        return;
    case DeviceKind::Application:
        break;
    }

    if (cmd == 0x10) {
        checkCommand(*this, d, p);
    } else if (cmd >= 0x11 && cmd <= 0x1C) {
        genericCommand(*this, d, cmd, p);
    } else if (cmd >= 0x30 && cmd <= 0x37) {
        projectCommand(*this, d, cmd, p);
    } else if (cmd >= 0x40 && cmd <= 0x44) {
        chipCommand(*this, d, cmd, p);
    } else if (cmd == 0x60) {
        emit(d, cmd, {OK});
        scheduleReenumerate(d, DeviceKind::Bootloader, 20);
    } else {
        emit(d, cmd, {FAIL});
    }
}

}  // namespace vexasim::detail
