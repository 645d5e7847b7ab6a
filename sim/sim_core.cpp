// Simulator state: devices, handles, scheduled re-enumeration, report queues.
#include "sim_state.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace vexasim::detail {

// Holds the simulator's shared state and moves it through time. No thread drives it here: tick()
// carries out whatever has fallen due when it is called, and emit() stamps each report with the
// time it may be read and queues it on the device's live handles. Plugging, unplugging and mode
// changes go through arrive() and leave(), directly or as scheduled events. Changes worth sharing
// pass through stateChanged(), which marks devices and has the state file rewritten or the write
// deferred.
Sim& Sim::get()
{
    static Sim* s = new Sim;  // never destroyed: handles may be used during process exit
    return *s;
}

// Reads low byte first by walking from the last byte down: 34 12 with n = 2 gives 0x1234. More
// than four bytes would not fit the result.
uint32_t le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Low byte first, and bits above n bytes are dropped: 4096 with n = 3 appends 00 10 00.
void putLe(Bytes& out, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A zero byte counts as 256, so {0, 1} sums to 257. transferSum() counts it as 1 and gives 2, so
// the two sums are not interchangeable.
uint32_t programSum(const Bytes& b)
{
    uint32_t s = 0;
    for (uint8_t x : b)
        s += x == 0 ? 256u : x;
    return s;
}

uint32_t transferSum(const Bytes& b)
{
    uint32_t s = 0;
    for (uint8_t x : b)
        s += x == 0 ? 1u : x;
    return s;
}

int chipVersion(uint16_t model)
{
    return model == 4712 ? 0 : 1;
}

// Gives the lowest number not in use: with 1 and 3 taken it returns 2. Numbers of removed devices
// come back this way, while device ids keep rising.
int Sim::freeUsbNumber() const
{
    for (int n = 1;; ++n) {
        bool used = false;
        for (const auto& d : devices)
            used = used || d->usb_number == n;
        if (!used)
            return n;
    }
}

const std::string& Sim::usbToken()
{
    // The process's own token is made once: a child forked from it (without exec) is the same
    // simulated run and sees the same programmers.
    if (process_token.empty())
        process_token = "p" + std::to_string(::getpid());
    // The token is cached and made again only when the state file name changes. With a state file
    // it comes from that name instead of the process id, so processes sharing the file agree on
    // it.
    if (state_file != usb_token_source || usb_token.empty()) {
        usb_token_source = state_file;
        usb_token = state_file.empty() ? process_token : stateFileToken(state_file);
    }
    return usb_token;
}

std::wstring Sim::serialOf(const Device& d)
{
    if (!d.usb_serial.empty())
        return std::wstring(d.usb_serial.begin(), d.usb_serial.end());
    const std::string token = usbToken();
    return L"VXS-" + std::wstring(token.begin(), token.end()) + L"-" + std::to_wstring(d.usb_number);
}

std::string Sim::pathOf(const Device& d)
{
    // The tail follows the kind, so a device that switches mode also gets a new path.
    const char* tail = "app";
    switch (d.kind) {
    case DeviceKind::Application: tail = "app"; break;
    case DeviceKind::Bootloader: tail = "boot"; break;
    case DeviceKind::OtherGeneration: tail = "other"; break;
    case DeviceKind::UnrelatedHid: tail = "kbd"; break;
    }
    return "/dev/hidraw-vexasim-" + usbToken() + "-" + std::to_string(d.usb_number) + "-" + tail;
}

Versions defaultVersions(DeviceKind kind)
{
    if (kind == DeviceKind::OtherGeneration)
        return Versions{1, 12, {4710}};
    return Versions{};
}

ChipState blankChip(uint16_t model)
{
    ChipState c;
    c.inserted = true;
    c.model = model;
    c.otp.assign(4096, 0xFF);
    // Model 4711 has no EEPROM, and its eeprom stays empty. insertChipState() compares against
    // these sizes.
    if (model != 4711)
        c.eeprom.assign(32, 0xFF);
    c.cfg0.assign(32, 0xFF);
    c.cfg1.assign(32, 0xFF);
    c.chip_id = {static_cast<uint8_t>(model & 0xFF), static_cast<uint8_t>(model >> 8)};
    return c;
}

ChipState usedChipOf(uint16_t model)
{
    ChipState c = blankChip(model);
    for (uint32_t i = 0; i < 256; ++i) {
        // Word i holds 0x3A00 + i, low byte first, so word 5 is stored as 05 3A.
        const uint32_t w = 0x3A00 + i;
        c.otp[i * 2] = static_cast<uint8_t>(w & 0xFF);
        c.otp[i * 2 + 1] = static_cast<uint8_t>(w >> 8);
    }
    const uint8_t serial[6] = {0x00, 0x00, 0x00, 0x00, 0x07, 0x00};
    // Word address 2044 is byte 4088; the six bytes end at 4093, inside the 4096 bytes of otp.
    std::copy(serial, serial + 6, c.otp.begin() + 2044 * 2);
    c.cfg0[0] = 0x10;
    c.cfg0[1] = 0x00;
    c.cfg0[2] = static_cast<uint8_t>(model & 0xFF);
    c.cfg0[3] = static_cast<uint8_t>(model >> 8);
    c.burn_count = 1;
    return c;
}

Bytes defaultAppImage(const Versions& v)
{
    Bytes img(16384);
    // The fixed seed makes the filling the same on each run, so images differ only in their
    // version tag.
    uint32_t x = 0x12345678;
    for (auto& b : img) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    const Bytes tag = makeVersionTag(v);
    std::copy(tag.begin(), tag.end(), img.begin() + 0x100);
    return img;
}

void Sim::ensureInit()
{
    if (inited_)
        return;
    inited_ = true;
    resetDefault();
    // The scenario is applied over the default device, and the state file is attached afterwards.
    // A scenario that cannot be loaded is reported and start-up goes on.
    if (const char* sc = std::getenv("VEXASIM_SCENARIO"); sc && *sc) {
        std::ifstream f(sc, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        if (!f || !applyJson(*this, ss.str(), false))
            std::fprintf(stderr, "vexasim: cannot load scenario %s\n", sc);
    }
    if (const char* st = std::getenv("VEXASIM_STATE"); st && *st) {
        state_file = st;
        syncStateFile();
    }
}

void Sim::resetDefault()
{
    // Also set here, so that a reset before first use is not undone by a later ensureInit().
    inited_ = true;
    for (auto& [id, h] : handles) {
        h->dead = true;
        // Unread reports are thrown away even if already due, unlike in killHandles().
        h->queue.clear();
    }
    notifyAll();
    devices.clear();
    usb_timing = false;
    reenumerate_ms = 300;
    burn_block_ms = 2;
    // The id counter is not reset, so the new device has an id that no earlier device had.
    Device& d = addDevice(DeviceKind::Application);
    d.chip = blankChip(4710);
}

Device* Sim::find(DeviceId id)
{
    for (auto& d : devices) {
        // kFirstProgrammer means the first device in the list that is not an unrelated HID,
        // plugged in or not.
        if (id == kFirstProgrammer ? d->kind != DeviceKind::UnrelatedHid : d->id == id)
            return d.get();
    }
    return nullptr;
}

Device& Sim::addDevice(DeviceKind kind)
{
    auto d = std::make_unique<Device>();
    d->id = next_device_id++;
    d->usb_number = freeUsbNumber();
    d->kind = kind;
    d->versions = defaultVersions(kind);
    d->app_image = defaultAppImage(d->versions);
    d->chip.inserted = false;
    devices.push_back(std::move(d));
    // The list holds pointers, so this reference survives later additions; it ends when the device
    // is removed.
    return *devices.back();
}

void Sim::notify(const Device& d)
{
    for (auto& [id, h] : handles)
        if (h->device == d.id)
            h->cv.notify_all();
}

void Sim::notifyAll()
{
    for (auto& [id, h] : handles)
        h->cv.notify_all();
}

void Sim::killHandles(Device& d)
{
    const auto now = Clock::now();
    for (auto& [id, h] : handles) {
        if (h->device != d.id || h->dead)
            continue;
        h->dead = true;
        // Reports already due had left the device and can still be read; those due later are lost
        // with it.
        h->queue.erase(std::remove_if(h->queue.begin(), h->queue.end(),
                                      [&](const Report& r) { return r.due > now; }),
                       h->queue.end());
    }
    notify(d);
}

void Sim::leave(Device& d)
{
    // Scheduled events are kept, so an arrival planned earlier still takes place.
    d.present = false;
    killHandles(d);
}

void Sim::arrive(Device& d, DeviceKind kind)
{
    // Chip, stored projects, versions and armed faults survive the restart; only exchanges in
    // progress are cleared below.
    d.kind = kind;
    d.present = true;
    // a fresh start of the firmware forgets every exchange in progress
    d.staged = false;
    d.staged_erased = false;
    d.staging = {};
    d.run30 = {};
    d.run40 = {};
    d.pc_cfg.clear();
    d.pc_started = false;
    d.pc_roll.clear();
    d.pc_stream = {};
    d.pc_failed = false;
    d.fsend = {};
    d.fread = {};
    d.fwr = {};
    d.new_app.clear();
    d.app_started = false;
    d.app_erased = false;
    d.have_expect = false;
    notify(d);
}

void Sim::scheduleReenumerate(Device& d, DeviceKind kind, int leave_after_ms)
{
    const auto now = Clock::now();
    const auto t_leave = now + std::chrono::milliseconds(leave_after_ms);
    // Both steps are only planned here. With a leave after 50 ms and the default 300 ms gap, the
    // device returns 350 ms from now.
    d.events.push_back({t_leave, false, d.kind});
    d.events.push_back({t_leave + std::chrono::milliseconds(reenumerate_ms), true, kind});
    notify(d);
    stateChanged(d);  // another process must find the device under its new identity
}

namespace {

constexpr size_t FED_CHIPS_KEPT = 100;

// The feeder's moves that are due: the burned chip leaves, then a blank one arrives.
void feedChips(Sim& s, Device& d, Clock::time_point now)
{
    if (d.feed_out <= now) {
        d.feed_out = Clock::time_point::max();
        if (d.chip.inserted) {
            d.fed_chips.push_back(d.chip);
            if (d.fed_chips.size() > FED_CHIPS_KEPT)
                d.fed_chips.erase(d.fed_chips.begin());
        }
        d.chip.inserted = false;
        // Holds back the next chip, even if it is already due, until the empty socket has been
        // seen.
        d.feed_seen_empty = false;
        s.stateChanged(d);
    }
    // The new chip never arrives unseen: a poller of the chip state always sees the empty socket.
    if (d.feed_in <= now && d.feed_seen_empty) {
        d.feed_in = Clock::time_point::max();
        // Chips queued by setFeederChips() go first; after them comes a blank chip of the same
        // model as the last.
        if (d.feeder_next.empty()) {
            d.chip = blankChip(d.chip.model);
        } else {
            d.chip = d.feeder_next.front();
            d.chip.inserted = true;
            d.feeder_next.pop_front();
        }
        s.stateChanged(d);
    }
}

}  // namespace

void Sim::chipBurned(Device& d, int after_ms)
{
    (void)after_ms;
    if (d.chip_feeder_ms < 0)
        return;
    // The burned chip stays while the host may still read it back (a verify): it leaves at the
    // host's next check command.
    d.feed_pending = true;
}

void Sim::feederCheck(Device& d)
{
    if (!d.feed_pending)
        return;
    const Clock::time_point now = Clock::now();
    d.feed_pending = false;
    d.feed_out = now;
    d.feed_in = now + std::chrono::milliseconds(d.chip_feeder_ms);
    // feed_out is already due, so the burned chip leaves in this call. Even with a feeder time of
    // 0 the next one cannot arrive in it, because leaving resets feed_seen_empty.
    feedChips(*this, d, now);
    // The reply to this very check shows the empty socket, but the next chip waits for one more:
    // a host that loses this one reply still sees the swap.
    d.feed_out_by_check = true;
}

void Sim::tick(Clock::time_point now)
{
    for (auto& d : devices) {
        feedChips(*this, *d, now);
        while (!d->events.empty()) {
            // Events are not kept sorted, so the earliest is looked up each round. On equal times
            // the first one added wins, which keeps a leave ahead of its arrival when the gap is
            // 0.
            auto it = std::min_element(d->events.begin(), d->events.end(),
                                       [](const auto& a, const auto& b) { return a.when < b.when; });
            if (it->when > now)
                break;
            // Copied because erasing the entry ends the life of what the iterator points to.
            const ScheduledEvent ev = *it;
            d->events.erase(it);
            if (ev.arrive)
                arrive(*d, ev.kind);
            else
                leave(*d);
        }
    }
}

Clock::time_point Sim::nextEvent(DeviceId dev) const
{
    // The maximum time point means nothing is planned. Feeder moves are not included.
    auto t = Clock::time_point::max();
    for (const auto& d : devices)
        if (d->id == dev)
            for (const auto& ev : d->events)
                t = std::min(t, ev.when);
    return t;
}

void Sim::emit(Device& d, uint8_t cmd, const Bytes& payload, int delay_ms)
{
    // A report is always built as 64 bytes: command, length, at most 62 payload bytes, then zeros.
    // Longer payloads are cut.
    Bytes r(64, 0);
    r[0] = cmd;
    const size_t n = std::min<size_t>(payload.size(), 62);
    r[1] = static_cast<uint8_t>(n);
    std::copy(payload.begin(), payload.begin() + static_cast<long>(n), r.begin() + 2);

    bool drop = false;
    int unplug_back = -2;  // an unplug on this reply: the re-plug delay (-1 stays away); -2 none
    for (auto& f : d.faults) {
        // A negative times never reaches 0, so such a fault strikes until it is cleared. Several
        // faults can act on the same reply.
        if (f.times == 0 || f.cmd != cmd)
            continue;
        if (f.kind != FaultKind::NoReply && f.kind != FaultKind::ShortReply &&
            f.kind != FaultKind::WrongCommand && f.kind != FaultKind::DelayedReply &&
            f.kind != FaultKind::UnplugOnReply)
            continue;
        // Matching replies are let through first: a skip of 2 makes the fault strike the third.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        switch (f.kind) {
        case FaultKind::NoReply: drop = true; break;
        case FaultKind::ShortReply:
            r.resize(static_cast<size_t>(std::clamp(f.short_len, 1, 63)));
            break;
        case FaultKind::WrongCommand: r[0] = f.other_cmd; break;
        case FaultKind::DelayedReply: delay_ms += f.delay_ms; break;
        case FaultKind::UnplugOnReply: unplug_back = std::max(f.delay_ms, -1); break;
        default: break;
        }
        if (f.times > 0)
            --f.times;
    }
    d.faults.erase(std::remove_if(d.faults.begin(), d.faults.end(),
                                  [](const Fault& f) { return f.times == 0; }),
                   d.faults.end());
    if (unplug_back > -2) {
        // The command took effect; its reply and everything queued after it go with the device.
        leave(d);
        if (unplug_back >= 0)
            d.events.push_back({Clock::now() + std::chrono::milliseconds(unplug_back), true, d.kind});
        return;
    }
    // A dropped reply is not counted as sent and does not push back the reports after it.
    if (drop)
        return;

    const auto now = Clock::now();
    // reports leave the device in order; with the timing model at most one per millisecond
    auto earliest = d.last_in_due;
    if (usbTimingOf(d))
        earliest += std::chrono::milliseconds(1);
    // The moment the report could have left without its own delay; the difference to due is booked
    // as device time. With the last report due at 4 ms, timing on, now at 0 and a delay of 10 ms,
    // this is 5 ms, due is 10 ms and 5000 microseconds are held.
    const auto wire_due = std::max(now, earliest);
    const auto due = std::max(now + std::chrono::milliseconds(delay_ms), earliest);
    d.last_in_due = due;

    ++d.counters.sent[cmd];
    ++d.counters.sent_total;
    const auto held = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(due - wire_due).count());
    d.counters.device_us[cmd] += held;
    d.counters.device_us_total += held;
    for (auto& [id, h] : handles) {
        if (h->device == d.id && !h->dead) {
            // Each live handle gets its own copy, so one reader does not take reports from
            // another.
            h->queue.push_back({due, r});
            h->cv.notify_all();
        }
    }
}

void Sim::stateChanged(Device& d)
{
    d.state_dirty = true;
    writeStateSoon();
}

void Sim::stateChanged()
{
    for (auto& d : devices)
        d->state_dirty = true;
    writeStateSoon();
}

void Sim::writeStateSoon()
{
    if (state_file.empty())
        return;
    // While writes are deferred, several changes collapse into a single mark instead of a write
    // each.
    if (defer_write)
        write_deferred = true;
    else
        writeStateFile(state_file);
}

bool Sim::writeStateFile(const std::string& path)
{
    const std::string text = stateJson(*this, path == state_file);
    // Only the shared state file gets a sequence number. A copy saved elsewhere passes 0 and skips
    // the check for newer text.
    const bool ok = writeText(path, text, path == state_file ? ++text_seq : 0);
    if (ok)
        noteStateWritten(path);
    return ok;
}

bool Sim::writeText(const std::string& path, const std::string& text, uint64_t seq)
{
    std::lock_guard<std::mutex> lk(write_m);
    // Texts can reach this point out of order: if number 6 is on disk, a late number 5 is dropped.
    if (seq != 0 && seq <= written_seq)
        return false;  // a newer state is on disk already
    // Written beside the target and renamed over it, so a reader finds either the old text or the
    // new one, never half of it. The inner block closes the stream before the rename.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f)
            return false;
        f << text;
        if (!f)
            return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        return false;
    // Recorded only after the rename, so a failed write does not make its text count as being on
    // disk.
    if (seq != 0)
        written_seq = seq;
    return true;
}

}  // namespace vexasim::detail
