// Project storage in the programmer (0x30..0x37): check, erase, program data, finish,
// configuration, offline limits, delete, rolling code.
#include "sim_wire.h"

namespace vexasim::detail::wire {

namespace {

// Joins the packets of one marked run into a project image and answers whether that image is
// already stored. A match becomes the current project; a valid unknown image is staged for 0x31,
// 0x32 and 0x33, which must follow in that order.
void projectCheck(Sim& s, Device& d, const Bytes& p)
{
    if (p.empty())
        return;
    const uint8_t mark = p[0];
    // Either mark drops a half-received run. HEAD is acknowledged and waits for more packets,
    // while FULL holds the whole image and goes on to the evaluation below.
    if (mark == HEAD || mark == FULL) {
        d.run30 = {};
        d.run30.active = true;
        d.run30.block.assign(p.begin() + 1, p.end());
        s.emit(d, 0x30, {mark, OK});
        if (mark == HEAD)
            return;
    } else if (mark == MID || mark == TAIL) {
        // A continuation without a head gets no reply. An accepted MID gets none either; after
        // TAIL the RET report answers for the run.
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
    // Cleared before validation, so even a malformed image cancels an upload that was under way.
    d.staged = false;
    d.staged_erased = false;
    d.staging = {};
    if (!validImage(img)) {
        s.emit(d, 0x30, {RET, FAIL}, 2);
        return;
    }
    for (auto& [num, pj] : d.projects) {
        // The whole image is compared, name field included, so the same programs under another
        // name count as a new project.
        if (pj.finished && pj.image == img) {
            d.current = num;
            s.emit(d, 0x30, {RET, OK}, 2);
            s.stateChanged(d);
            return;
        }
    }
    // The reply equals the one for an invalid image; only `staged` differs, and the host learns it
    // from the second 0x31 report.
    d.staged = true;
    d.staged_image = img;
    s.emit(d, 0x30, {RET, FAIL}, 2);
}

// With nothing staged, this only changes the option of the current project. Otherwise it verifies
// the received programs against the table's sums and stores them as a project.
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
        s.stateChanged(d);
        return;
    }
    std::vector<uint32_t> addrs, sizes, sums;
    size_t end = 0;
    // The result needs no test: validImage parsed this same table before the image was staged.
    parseTable(d.staged_image, 30, addrs, sizes, sums, end);
    // A rejected data packet clears `staging.active`, which makes complete() false. The loop reads
    // `data[k]` only when the stream is complete, so there is one entry per sum.
    bool good = d.staged_erased && d.staging.complete();
    for (size_t k = 0; good && k < sums.size(); ++k)
        good = programSum(d.staging.data[k]) == sums[k];
    std::string name(d.staged_image.begin(), d.staged_image.begin() + 26);
    name = name.substr(0, name.find('\0'));
    int number = 0;
    // A project of the same name gives up its number to the new one and is replaced.
    for (auto& [num, pj] : d.projects)
        if (pj.name == name)
            number = num;
    // Takes the lowest free number: with 1, 2 and 4 in use, the new project becomes 3. Zero is
    // never assigned, because it means "current" or "none" elsewhere.
    for (int n = 1; good && number == 0 && n <= 255; ++n)
        if (!d.projects.count(n))
            number = n;
    if (!good || number == 0) {
        d.staged = false;
        s.emit(d, 0x33, {FAIL});
        return;
    }
    // Built from scratch, so a replaced project loses its configuration, offline limits and
    // rolling code.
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
    s.stateChanged(d);
}

}  // namespace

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
        // A repeated 0x31 starts an empty stream, discarding the program data received so far.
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
            // Further data packets fail too, until another 0x31 opens a new stream.
            d.staging.active = false;
            s.emit(d, cmd, {FAIL});
            return;
        }
        // One packet can earn two acknowledgements: in a 300-byte program, a packet taking it from
        // 248 to 300 bytes fills the first 256-byte buffer and also ends the program. Only the
        // final one of the last program is ALL_OK.
        for (int i = 0; i < st.acks; ++i)
            s.emit(d, cmd, {(st.last && i + 1 == st.acks) ? ALL_OK : OK});
        return;
    }
    case 0x33: finishProject(s, d, p); return;
    case 0x34:
        if (p.size() >= 3 && p[0] == 0 && cur) {
            cur->config.assign(p.begin() + 1, p.end());
            s.emit(d, cmd, {OK});
            s.stateChanged(d);
        } else if (p.size() == 1 && p[0] == 1 && cur && !cur->config.empty()) {
            Bytes r{OK};
            r.insert(r.end(), cur->config.begin(), cur->config.end());
            s.emit(d, cmd, r);
        } else {
            s.emit(d, cmd, {FAIL});
        }
        return;
    case 0x35:
        // Layout: 0, project number, 8 password bytes, 4-byte little-endian total, mode.
        if (p.size() == 15 && p[0] == 0) {
            StoredProject* pj = target(p[1]);
            const Bytes pw(p.begin() + 2, p.begin() + 10);
            const uint8_t mode = p[14];
            // Mode 0 must repeat the stored password once limits are present; mode 1 replaces
            // limits and password without comparing. `used` keeps its count either way.
            if (!pj || mode > 1 || (mode == 0 && pj->offline.present && pj->offline.password != pw)) {
                s.emit(d, cmd, {FAIL});
                return;
            }
            pj->offline.present = true;
            pj->offline.password = pw;
            pj->offline.total = le(&p[10], 4);
            s.emit(d, cmd, {OK});
            s.stateChanged(d);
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
        // Zero deletes every project here, not the current one as in target(). Deleting an unknown
        // number still answers OK, with result 0.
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
        s.stateChanged(d);
        return;
    }
    case 0x37:
        // Subcommands: 0 reads the rolling code, 1 sets it, 2 advances it by its step. The size
        // limits of 1 leave 1 to 8 code bytes after the five leading ones.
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
            s.stateChanged(d);
        } else if (p.size() == 1 && p[0] == 2 && cur && cur->roll.present) {
            // Area 0 counts in 2-byte units: with step 1, bytes 01 00 FF FF stand for 0x0001FFFF
            // and become 02 00 00 00.
            cur->roll.code = rollAdd(cur->roll.code, rollUnit(cur->roll.area), cur->roll.step);
            s.emit(d, cmd, {OK});
            s.stateChanged(d);
        } else {
            s.emit(d, cmd, {FAIL});
        }
        return;
    default:
        return;
    }
}

}  // namespace vexasim::detail::wire
