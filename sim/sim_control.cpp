// The in-process control functions of vexasim_control.h.
#include "sim_state.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vexasim {

using namespace detail;

namespace {

// Lets code in the same process inspect and change the simulated devices without sending reports.
// A function that touches the simulator first builds a Locked, which takes the mutex, opens the
// state file transaction and runs overdue events, then looks its device up with dev() and falls
// back to a neutral result if there is none. The mutex is not recursive, so code that holds a
// Locked must not call another function that builds one. Some setters call stateChanged() to ask
// for a write, while others only leave the device marked for the next one.
struct Locked {
    Sim& s = Sim::get();
    // Declared between s and txn on purpose: members are built in this order and destroyed in
    // reverse, so the transaction begins and ends while the mutex is held.
    std::lock_guard<std::mutex> lk{s.m};
    StateFileTxn txn{s};  // every control call works on the newest shared state
    // Overdue unplugs, arrivals and feeder moves happen first, so the caller sees the devices as
    // they stand now.
    Locked() { s.tick(Clock::now()); }
    // A control call may change anything of the device it names: its part of the state file is
    // made again at the next write.
    Device* dev(DeviceId id)
    {
        Device* d = s.find(id);
        if (d)
            d->state_dirty = true;
        return d;
    }
};

// A chip put in or taken out by hand replaces whatever the feeder was about to do.
void cancelFeed(Device& d)
{
    // The maximum time point means that no move is planned, because feedChips() acts on times that
    // are not later than now.
    d.feed_out = Clock::time_point::max();
    d.feed_in = Clock::time_point::max();
    d.feed_out_by_check = false;
    d.feed_pending = false;
}

}  // namespace

void reset()
{
    Locked l;
    l.s.resetDefault();
}

void clearDevices()
{
    Locked l;
    // Done while the devices still exist, since killHandles() finds the handles by device id and
    // wakes their waiting readers.
    for (auto& d : l.s.devices)
        l.s.killHandles(*d);
    l.s.devices.clear();
}

bool loadScenarioText(const std::string& json)
{
    Locked l;
    return applyJson(l.s, json, false);
}

bool loadScenario(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::stringstream ss;
    ss << f.rdbuf();
    // No Locked here: loadScenarioText() builds its own, and a second one on the same thread would
    // deadlock.
    return loadScenarioText(ss.str());
}

bool saveState(const std::string& path)
{
    Locked l;
    return l.s.writeStateFile(path);
}

bool loadState(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::stringstream ss;
    ss << f.rdbuf();
    // The file is read before the lock is taken, so slow disk access does not hold up the
    // simulator.
    Locked l;
    return applyJson(l.s, ss.str(), true);
}

void setStateFile(const std::string& path)
{
    Locked l;
    // The name also feeds usbToken(), so device paths and the serials built from the token change
    // with it.
    l.s.state_file = path;
}

void setUsbTiming(bool enabled)
{
    Locked l;
    l.s.usb_timing = enabled;
}

bool usbTiming()
{
    Locked l;
    return l.s.usb_timing;
}

void setReenumerateDelayMs(int ms)
{
    Locked l;
    l.s.reenumerate_ms = ms < 0 ? 0 : ms;
}

void setBurnBlockMs(int ms)
{
    Locked l;
    l.s.burn_block_ms = ms < 0 ? 0 : ms;
}

void setDeviceTiming(DeviceId dev, std::optional<bool> usb_timing, std::optional<int> burn_block_ms)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        // -1 marks a device without a setting of its own, as distinct from 0 for off and 1 for on.
        d->usb_timing = usb_timing ? (*usb_timing ? 1 : 0) : -1;
        // A negative time is raised to 0, otherwise it could be taken for the -1 that means not
        // set.
        d->burn_block_ms = burn_block_ms ? std::max(*burn_block_ms, 0) : -1;
    }
}

bool usbTiming(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d && l.s.usbTimingOf(*d);
}

int burnBlockMs(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? l.s.burnBlockMsOf(*d) : 0;
}

std::string usbToken()
{
    Locked l;
    return l.s.usbToken();
}

DeviceId addDevice(DeviceKind kind)
{
    Locked l;
    return l.s.addDevice(kind).id;
}

bool removeDevice(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d)
        return false;
    l.s.killHandles(*d);
    for (auto it = l.s.devices.begin(); it != l.s.devices.end(); ++it)
        if (it->get() == d) {
            // erase() destroys the device and invalidates the iterator, so d must not be used
            // afterwards and the loop has to stop here.
            l.s.devices.erase(it);
            break;
        }
    return true;
}

std::vector<DeviceId> devices()
{
    Locked l;
    std::vector<DeviceId> out;
    for (auto& d : l.s.devices)
        out.push_back(d->id);
    return out;
}

std::vector<DeviceId> programmers()
{
    Locked l;
    std::vector<DeviceId> out;
    // Bootloaders and devices of the other generation count as programmers too, and so do
    // unplugged ones, as present is not looked at.
    for (auto& d : l.s.devices)
        if (d->kind != DeviceKind::UnrelatedHid)
            out.push_back(d->id);
    return out;
}

DeviceId firstProgrammer()
{
    Locked l;
    Device* d = l.dev(kFirstProgrammer);
    return d ? d->id : -1;
}

std::optional<DeviceKind> deviceKind(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? std::optional<DeviceKind>(d->kind) : std::nullopt;
}

std::string devicePath(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? l.s.pathOf(*d) : std::string();
}

std::string deviceSerial(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d)
        return {};
    const std::wstring w = l.s.serialOf(*d);
    return std::string(w.begin(), w.end());  // ASCII
}

bool isPresent(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d && d->present;
}

int openHandles(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    int n = 0;
    if (d)
        for (auto& [id, h] : l.s.handles)
            n += (h->device == d->id && !h->dead) ? 1 : 0;
    return n;
}

void unplug(DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        // A planned arrival would otherwise bring the device back by itself.
        d->events.clear();
        l.s.leave(*d);
    }
}

void replug(DeviceId dev, int delay_ms)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d)
        return;
    if (delay_ms <= 0) {
        l.s.arrive(*d, d->kind);
    } else {
        // The arrival is carried out by a later tick(). The notify wakes waiting readers so that
        // they can take the new event into account.
        d->events.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), true, d->kind});
        l.s.notify(*d);
    }
}

void setMode(DeviceId dev, DeviceKind kind)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        // Without this, a re-enumeration planned earlier could still switch the device to another
        // kind.
        d->events.clear();
        // Handles opened under the old kind die at once, because the device goes straight to its
        // new identity without a leave.
        l.s.killHandles(*d);
        l.s.arrive(*d, kind);
        l.s.stateChanged();
    }
}

void setVersions(const Versions& v, DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        // Only the versions field changes; the application image keeps the tag it was made with.
        d->versions = v;
        l.s.stateChanged();
    }
}

void setUntaggedVersions(const Versions& v, DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        d->untagged_versions = v;
        l.s.stateChanged();
    }
}

Versions versions(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->versions : Versions{};
}

void setChipCheck(uint8_t flag, DeviceId dev)
{
    Locked l;
    // Asks for no write of its own; dev() has marked the device, so the value goes out with the
    // next write.
    if (Device* d = l.dev(dev))
        d->chip_check = flag;
}

void setChipCurrent(double milliamperes, DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        // The raw unit is a hundredth of a milliampere, rounded by adding a half: 12.34 mA becomes
        // 1234. The limits are applied before the cast because converting an out-of-range double
        // is undefined, so 700 mA gives 65535.
        const double raw = milliamperes * 100.0 + 0.5;
        d->current_raw = static_cast<uint16_t>(raw < 0 ? 0 : raw > 65535 ? 65535 : raw);
    }
}

int lastCheckParam(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->last_check_param : -1;
}

void setCheckReplyLayout(int layout, DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev))
        d->check_layout = layout;
}

void insertChip(uint16_t model, DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        cancelFeed(*d);
        d->chip = blankChip(model);
        l.s.stateChanged();
    }
}

void insertChipState(const ChipState& chip, DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        cancelFeed(*d);
        // Starts from a blank chip of the same model and takes over only areas of the size that
        // model has. For model 4711, which has no EEPROM, a 32-byte eeprom is dropped. The result
        // counts as inserted whatever the given state says.
        ChipState c = blankChip(chip.model);
        if (chip.otp.size() == c.otp.size())
            c.otp = chip.otp;
        if (chip.eeprom.size() == c.eeprom.size())
            c.eeprom = chip.eeprom;
        if (chip.cfg0.size() == c.cfg0.size())
            c.cfg0 = chip.cfg0;
        if (chip.cfg1.size() == c.cfg1.size())
            c.cfg1 = chip.cfg1;
        if (chip.chip_id.size() == 2)
            c.chip_id = chip.chip_id;
        c.burn_count = chip.burn_count;
        d->chip = c;
        l.s.stateChanged();
    }
}

void removeChip(DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        cancelFeed(*d);
        // Only the flag is cleared; the contents and the model stay readable through chip().
        d->chip.inserted = false;
        l.s.stateChanged();
    }
}

ChipState chip(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->chip : ChipState{};
}

void setChipFeeder(int ms, DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        // Any negative value is stored as -1, feeder off. With 0 the next chip is due at once
        // after the old one leaves.
        d->chip_feeder_ms = ms < 0 ? -1 : ms;
        if (d->chip_feeder_ms < 0)
            cancelFeed(*d);
    }
}

std::vector<ChipState> fedChips(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->fed_chips : std::vector<ChipState>{};
}

void setFeederChips(const std::vector<ChipState>& chips, DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev))
        d->feeder_next.assign(chips.begin(), chips.end());
}

ChipState usedChip(uint16_t model)
{
    return usedChipOf(model);
}

std::vector<StoredProject> projects(DeviceId dev)
{
    Locked l;
    std::vector<StoredProject> out;
    if (Device* d = l.dev(dev))
        for (auto& [n, pj] : d->projects)
            out.push_back(pj);
    return out;
}

std::optional<StoredProject> project(int number, DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d)
        return std::nullopt;
    // Number 0 stands for the current project; real numbers start at 1, as putProject() enforces.
    auto it = d->projects.find(number == 0 ? d->current : number);
    return it == d->projects.end() ? std::nullopt : std::optional<StoredProject>(it->second);
}

int currentProject(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->current : 0;
}

void putProject(const StoredProject& pj, bool make_current, DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d || pj.number < 1 || pj.number > 255)
        return;
    // A project already stored under this number is replaced, including its offline limits and
    // rolling code.
    d->projects[pj.number] = pj;
    if (make_current)
        d->current = pj.number;
    l.s.stateChanged();
}

std::optional<OfflineLimits> offline(int number, DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d)
        return std::nullopt;
    auto it = d->projects.find(number == 0 ? d->current : number);
    return it == d->projects.end() ? std::nullopt : std::optional<OfflineLimits>(it->second.offline);
}

bool setOffline(int number, const OfflineLimits& lim, DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d)
        return false;
    auto it = d->projects.find(number == 0 ? d->current : number);
    if (it == d->projects.end())
        return false;
    it->second.offline = lim;
    l.s.stateChanged();
    return true;
}

std::vector<uint8_t> lastPcBurnConfig(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->pc_cfg : std::vector<uint8_t>{};
}

bool offlineBurn(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    // The device need not be plugged in for this, but it must run the application and hold a chip.
    if (!d || d->kind != DeviceKind::Application || !d->chip.inserted)
        return false;
    auto it = d->projects.find(d->current);
    if (it == d->projects.end() || !it->second.finished)
        return false;
    StoredProject& pj = it->second;
    // With a total of 3, the burns at used 0, 1 and 2 go through and the next is refused.
    if (pj.offline.present && pj.offline.used >= pj.offline.total)
        return false;
    // A config shorter than two bytes names no model, so the comparison is skipped.
    if (pj.config.size() >= 2 && (pj.config[0] | (pj.config[1] << 8)) != d->chip.model)
        return false;
    const bool ok = l.s.burnProject(*d, pj, false, 0);
    // Failed burns do not use up the allowance.
    if (ok && pj.offline.present)
        ++pj.offline.used;
    // burnProject() has already asked for a write, but before used was raised, so the new count
    // needs another.
    l.s.stateChanged();
    return ok;
}

std::vector<uint8_t> appImage(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->app_image : std::vector<uint8_t>{};
}

void setAppImage(const std::vector<uint8_t>& image, DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        d->app_image = image;
        l.s.stateChanged();
    }
}

// Lays out six letters, hard_v, soft_v in two bytes, the number of models and two bytes for each,
// low byte first. With hard_v 1, soft_v 12 and model 4710 the letters are followed by 01 0C 00 01
// 66 12. It must not take the lock, because defaultAppImage() calls it while addDevice() runs
// under a Locked.
std::vector<uint8_t> makeVersionTag(const Versions& v)
{
    std::vector<uint8_t> t{'V', 'X', 'A', 'V', 'E', 'R', v.hard_v};
    putLe(t, v.soft_v, 2);
    t.push_back(static_cast<uint8_t>(v.chip_models.size()));
    for (uint16_t m : v.chip_models)
        putLe(t, m, 2);
    return t;
}

int appWrites(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->app_writes : 0;
}

void armFault(const Fault& f, DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d)
        return;
    // The first four kinds each have a single field, so arming one again replaces the earlier
    // setting. The others queue up in faults and can be armed several times.
    if (f.kind == FaultKind::ChipRemovedMidBurn) {
        d->chip_remove_after = f.after_reports < 0 ? 0 : f.after_reports;
    } else if (f.kind == FaultKind::ChipModelMismatch) {
        d->model_mismatch = true;
    } else if (f.kind == FaultKind::StaleVersions) {
        d->stale_versions = true;
    } else if (f.kind == FaultKind::SilentBitError) {
        d->silent_word = f.word < 0 ? 0 : f.word;
    } else {
        d->faults.push_back(f);
        // Counting for this command starts afresh, so reports from before the arming do not bring
        // the unplug forward.
        if (f.kind == FaultKind::UnplugMidStream)
            d->unplug_counts.erase(f.cmd);
    }
}

void clearFaults(DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        d->faults.clear();
        d->unplug_counts.clear();
        d->chip_remove_after = -1;
        d->model_mismatch = false;
        d->stale_versions = false;
        d->silent_word = -1;
    }
}

int pendingFaults(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d)
        return 0;
    // A queued fault counts once however many times it is still to strike, and each armed single
    // field adds one.
    return static_cast<int>(d->faults.size()) + (d->chip_remove_after >= 0 ? 1 : 0) + (d->model_mismatch ? 1 : 0)
           + (d->stale_versions ? 1 : 0) + (d->silent_word >= 0 ? 1 : 0);
}

Counters counters(DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->counters : Counters{};
}

uint64_t received(uint8_t cmd, DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->counters.received[cmd] : 0;
}

uint64_t sent(uint8_t cmd, DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    return d ? d->counters.sent[cmd] : 0;
}

std::vector<uint8_t> lastPayload(uint8_t cmd, DeviceId dev)
{
    Locked l;
    Device* d = l.dev(dev);
    if (!d)
        return {};
    auto it = d->last_payload.find(cmd);
    return it == d->last_payload.end() ? std::vector<uint8_t>{} : it->second;
}

void resetCounters(DeviceId dev)
{
    Locked l;
    if (Device* d = l.dev(dev)) {
        d->counters = Counters{};
        // Forgets the last command along with the counts; last_payload is kept.
        d->last_out_cmd = -1;
    }
}

}  // namespace vexasim
