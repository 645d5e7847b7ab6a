// Program data as the firmware handles it: tables, streams acknowledged per buffer, writes to
// one-time-programmable memory, rolling codes.
#include "sim_wire.h"

#include <algorithm>

namespace vexasim::detail::wire {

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

// A silent bit error armed on `d` strikes when bytes [from, to) of program memory were just
// burned and hold its word: bit 0 of the word's low byte comes out the other way (a bit left
// unprogrammed, or one programmed that should not be), and the burn goes on as if all was well.
void silentBitError(Device& d, uint32_t from, uint32_t to)
{
    if (d.silent_word < 0)
        return;
    const uint32_t at = static_cast<uint32_t>(d.silent_word) * 2;
    if (at < from || at >= to || at >= d.chip.otp.size())
        return;
    d.chip.otp[at] ^= 0x01;
    d.silent_word = -1;
}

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

}  // namespace vexasim::detail::wire
