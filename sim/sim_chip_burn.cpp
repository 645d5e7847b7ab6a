// Burning the chip: from a project stored in the programmer, or from the PC (0x40..0x44).
#include "sim_wire.h"

#include <algorithm>

namespace vexasim::detail {

using namespace wire;

// Burns a simulated chip either from a stored project or from data streamed by the PC. chipCommand
// dispatches the commands: 0x40 collects a block, possibly over several reports, then
// startFromVexa runs burnProject in one go, or startFromPc opens a stream that pcData fills and
// pcFinish closes. The PC route keeps its state in the device between commands, so 0x43 must come
// before 0x40, which checks the model in pc_cfg, and before 0x44, because 0x43 clears the rolling
// code. Replies are queued with growing delays instead of sleeping.
bool Sim::burnProject(Device& d, StoredProject& pj, bool push, int delay_ms)
{
    int t = delay_ms;
    ChipState& c = d.chip;
    const bool roll = (pj.option & 0x04) && pj.roll.present;
    // Reports a failure and ends the burn. With push the failing command is answered first, then
    // 0x42 with FAIL one millisecond later, unless 0x42 was itself the failing command; an offline
    // burn sends nothing.
    auto fail = [&](uint8_t cmd, const Bytes& body) {
        if (push) {
            emit(d, cmd, body, t);
            if (cmd != 0x42)
                emit(d, 0x42, {FAIL}, t + 1);
        }
        stateChanged(d);
        return false;
    };
    if (roll) {
        if (!writeRoll(c, pj.roll.area, pj.roll.addr, pj.roll.code))
            return fail(0x44, {FAIL});
        // Logged as soon as the code is in the chip, so the log also has codes from burns that
        // fail later.
        logRollBurn(*this, d, push ? "vexa" : "offline", pj.roll.area, pj.roll.addr, pj.roll.code);
        if (push) {
            Bytes r{OK};
            r.insert(r.end(), pj.roll.code.begin(), pj.roll.code.end());
            emit(d, 0x44, r, t);
        }
    }
    for (size_t k = 0; k < pj.programs.size(); ++k) {
        const Bytes& data = pj.programs[k];
        const uint32_t size = static_cast<uint32_t>(data.size());
        // Program addresses count 16-bit words while otp is indexed in bytes: address 0x100 starts
        // at byte 0x200. A program without an address starts at 0.
        const uint32_t base = k < pj.program_addrs.size() ? pj.program_addrs[k] * 2 : 0;
        for (uint32_t pos = 0; pos < size;) {
            const uint32_t end = std::min(size, pos + BUF);
            t += burnBlockMsOf(d);
            Bytes rep;
            // A counter of 2 lets two blocks burn and takes the chip out at the third. The counter
            // then drops to -1, which means unarmed.
            const bool removed = d.chip_remove_after == 0;
            if (d.chip_remove_after >= 0)
                --d.chip_remove_after;
            if (removed)
                c.inserted = false;
            const bool ok = c.inserted && burnBytes(c.otp, base + pos, data.data() + pos, end - pos);
            if (ok)
                silentBitError(d, base + pos, base + end);
            // Only the final block of the final program is answered with ALL_OK; earlier blocks
            // get OK.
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
    // Config bytes 0 and 1 hold the model, low byte first, and byte 2 the rst value. A shorter
    // config falls back to the chip's own model and to 0.
    const uint8_t rst = pj.config.size() >= 3 ? pj.config[2] : 0;
    const uint16_t factory = pj.config.size() >= 2 ? static_cast<uint16_t>(le(pj.config.data(), 2)) : c.model;
    if (!writeConfig(c, pj.option, rst, factory))
        return fail(0x42, {FAIL});
    ++c.burn_count;
    // Stepped only after the configuration is written, so a failed burn leaves the stored code as
    // it was.
    if (roll)
        pj.roll.code = rollAdd(pj.roll.code, rollUnit(pj.roll.area), pj.roll.step);
    if (push)
        emit(d, 0x42, {OK}, t + 1);
    chipBurned(d, t + 2);
    stateChanged(d);
    return true;
}

namespace wire {

namespace {

void startFromVexa(Sim& s, Device& d)
{
    auto it = d.projects.find(d.current);
    StoredProject* pj = it == d.projects.end() ? nullptr : &it->second;
    const ChipState& c = d.chip;
    const bool img = pj && pj->finished && pj->config.size() >= 2;
    const bool dl = c.inserted;
    const bool mismatch = d.model_mismatch;
    // The armed mismatch spoils one start attempt and is then used up.
    d.model_mismatch = false;
    // The order matters: img proves that pj is not null and that its config has two bytes to read.
    const bool ma = dl && img && !mismatch && le(pj->config.data(), 2) == c.model;
    // The high nibble of option must equal the chip version: option 0x14 gives 1, which fits model
    // 4710 but not 4712, whose version is 0.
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
    // The block must be the table followed by exactly one option byte; anything shorter or longer
    // counts as no image.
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
    // The test for >= 0 comes first so that an unarmed counter stays at -1.
    if (d.chip_remove_after >= 0 && d.chip_remove_after-- == 0)
        c.inserted = false;
    // One failure sticks: later data reports are answered with FAIL until 0x42 or a new start
    // clears the flag.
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
    // The report completed nothing that needs an acknowledgement, so nothing is burned or answered
    // yet.
    if (st.acks == 0)
        return;
    const Bytes& data = d.pc_stream.data[st.prog];
    const uint32_t base = d.pc_stream.addrs[st.prog] * 2;
    if (!burnBytes(c.otp, base + st.from, data.data() + st.from, st.to - st.from)) {
        d.pc_failed = true;
        s.emit(d, 0x41, {FAIL}, 1);
        s.stateChanged(d);
        return;
    }
    silentBitError(d, base + st.from, base + st.to);
    // One report can earn several acknowledgements. With two of them at the end of the stream, the
    // host gets OK and then ALL_OK.
    for (int i = 0; i < st.acks; ++i)
        s.emit(d, 0x41, {(st.last && i + 1 == st.acks) ? ALL_OK : OK}, 1);
}

void pcFinish(Sim& s, Device& d, const Bytes& p)
{
    ChipState& c = d.chip;
    const uint8_t option = p.empty() ? 0xFF : p[0];
    // A zero second byte asks for a finish without a program: the stream checks and the
    // configuration write are skipped, but a waiting rolling code is still burned.
    const bool no_program = p.size() >= 2 && p[1] == 0;
    bool ok = c.inserted && (no_program || (d.pc_started && !d.pc_failed && d.pc_stream.complete()));
    if (ok && !d.pc_roll.empty()) {
        // pc_roll holds the area, a two-byte address, one byte not used here, and the code from
        // byte 4 on. The minimum of 5 bytes at 0x44 ensures there is a code.
        const uint16_t addr = static_cast<uint16_t>(le(&d.pc_roll[1], 2));
        const Bytes code(d.pc_roll.begin() + 4, d.pc_roll.end());
        ok = writeRoll(c, d.pc_roll[0], addr, code);
        if (ok)
            logRollBurn(s, d, "pc", d.pc_roll[0], addr, code);
    }
    if (ok && !no_program) {
        const uint8_t rst = d.pc_cfg.size() >= 3 ? d.pc_cfg[2] : 0;
        ok = writeConfig(c, option, rst, c.model);
    }
    if (ok) {
        ++c.burn_count;
        s.chipBurned(d, 3);
    }
    // Cleared on success and failure alike; pc_cfg stays, so another 0x40 can follow without a new
    // 0x43.
    d.pc_started = false;
    d.pc_failed = false;
    d.pc_roll.clear();
    d.pc_stream = {};
    s.emit(d, 0x42, {flag(ok)}, 2);
    s.stateChanged(d);
}

}  // namespace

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
            // A continuation without an open block is ignored without a reply.
            if (!d.run40.active)
                return;
            d.run40.block.insert(d.run40.block.end(), p.begin() + 1, p.end());
            if (mark == MID)
                return;
        } else {
            s.emit(d, cmd, {mark, FAIL});
            return;
        }
        // Reached by a FULL report or by the TAIL of a longer block, when the block is complete.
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

}  // namespace wire

}  // namespace vexasim::detail
