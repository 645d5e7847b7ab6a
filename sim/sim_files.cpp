// Scenario and state files (JSON). The format is described in sim/README.md.
#include "sim_state.h"

#include <QByteArray>

#include <algorithm>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace vexasim::detail {

namespace {

// Turns JSON text into simulated devices and devices back into JSON. applyJson takes either a
// scenario, which replaces the whole bus, or a state, which updates the devices by their position
// in the array; both pass their entries to applyDevice, where an absent key leaves its field
// alone. stateJson goes the other way and joins the texts that deviceStateJson makes. Three device
// fields link the two directions: state_dirty marks the cached state_text as out of date, and
// synced_text keeps what was last exchanged with a shared file, so that reading can skip an
// unchanged entry.
constexpr int kMaxCount = 64;  // devices one scenario entry may stand for

// Reports no error: Qt skips characters that are not hex digits, and a value that is not a string
// gives no bytes. Callers that need a certain length have to check it themselves.
Bytes fromHex(const QJsonValue& v)
{
    const QByteArray b = QByteArray::fromHex(v.toString().toLatin1());
    return Bytes(b.begin(), b.end());
}

QString toHex(const Bytes& b)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size())).toHex());
}

// The match is exact and case-sensitive. An empty result lets the caller refuse the input. State
// files are read back through here, so the words must stay the same as those in kindName.
std::optional<DeviceKind> kindOf(const QString& s)
{
    if (s == "application")
        return DeviceKind::Application;
    if (s == "bootloader")
        return DeviceKind::Bootloader;
    if (s == "other")
        return DeviceKind::OtherGeneration;
    if (s == "unrelated")
        return DeviceKind::UnrelatedHid;
    return std::nullopt;
}

QString kindName(DeviceKind k)
{
    switch (k) {
    case DeviceKind::Application: return "application";
    case DeviceKind::Bootloader: return "bootloader";
    case DeviceKind::OtherGeneration: return "other";
    case DeviceKind::UnrelatedHid: return "unrelated";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler that checks enum switches can point out a kind added later.
    return "application";
}

std::optional<FaultKind> faultOf(const QString& s)
{
    static const std::pair<const char*, FaultKind> names[] = {
        {"no_reply", FaultKind::NoReply},
        {"short_reply", FaultKind::ShortReply},
        {"wrong_command", FaultKind::WrongCommand},
        {"delayed_reply", FaultKind::DelayedReply},
        {"unplug_mid_stream", FaultKind::UnplugMidStream},
        {"unplug_on_reply", FaultKind::UnplugOnReply},
        {"ignored_command", FaultKind::IgnoredCommand},
        {"chip_removed_mid_burn", FaultKind::ChipRemovedMidBurn},
        {"chip_model_mismatch", FaultKind::ChipModelMismatch},
        {"stale_versions", FaultKind::StaleVersions},
        {"silent_bit_error", FaultKind::SilentBitError},
    };
    for (const auto& [n, k] : names)
        if (s == n)
            return k;
    return std::nullopt;
}

// A chip object of a scenario: blank unless it says otherwise; "used": true starts it from a
// chip programmed before (usedChipOf), which "otp" and the other memories may still replace.
std::optional<ChipState> chipOf(const QJsonObject& o)
{
    // The cast keeps the low 16 bits, so 70000 would become 4464. The model is settled first
    // because it decides which chip the other keys are applied to.
    const auto model = static_cast<uint16_t>(o.value("model").toInt(4710));
    ChipState c = o.value("used").toBool(false) ? usedChipOf(model) : blankChip(model);
    c.inserted = o.value("inserted").toBool(true);
    // Replaces a memory only if the decoded bytes have exactly the length the starting chip gave
    // it. A wrong length is passed over without failing the load, so the sizes of the memories
    // can't be changed from JSON.
    auto take = [&](const char* key, Bytes& dst) {
        if (!o.contains(key))
            return;
        Bytes b = fromHex(o.value(key));
        if (b.size() == dst.size())
            dst = b;
    };
    take("otp", c.otp);
    take("eeprom", c.eeprom);
    take("cfg0", c.cfg0);
    take("cfg1", c.cfg1);
    take("chip_id", c.chip_id);
    // Falls back to the starting chip's own count, so a used chip keeps its history unless the
    // entry overrides it.
    c.burn_count = o.value("burn_count").toInt(c.burn_count);
    return c;
}

bool applyChip(Device& d, const QJsonValue& v)
{
    // Null or false empties the socket but keeps the chip's memories as they are. An object
    // replaces the whole chip: keys it leaves out get the blank or used chip's values, not those
    // of the chip before. Anything else, even true, is refused.
    if (v.isNull() || (v.isBool() && !v.toBool())) {
        d.chip.inserted = false;
        return true;
    }
    if (!v.isObject())
        return false;
    const auto c = chipOf(v.toObject());
    if (!c)
        return false;
    d.chip = *c;
    return true;
}

StoredProject projectOf(const QJsonObject& o)
{
    StoredProject pj;
    pj.number = o.value("number").toInt();
    pj.image = fromHex(o.value("image"));
    // The name fills the first 26 bytes of the image and ends at the first zero byte. Without a
    // zero, find gives npos and substr keeps all 26 characters.
    if (pj.image.size() >= 26) {
        pj.name.assign(pj.image.begin(), pj.image.begin() + 26);
        pj.name = pj.name.substr(0, pj.name.find('\0'));
    }
    for (const auto& p : o.value("programs").toArray())
        pj.programs.push_back(fromHex(p));
    // Byte 30 holds the number of programs, and their 14-byte entries start at byte 31, each with
    // a 3-byte address first. The loop takes only whole entries: an image of 58 bytes that claims
    // two programs yields one address, since the second entry ends at byte 59.
    if (pj.image.size() >= 31) {
        const size_t n = pj.image[30];
        for (size_t k = 0; k < n && pj.image.size() >= 31 + 14 * (k + 1); ++k)
            pj.program_addrs.push_back(le(&pj.image[31 + 14 * k], 3));
    }
    pj.finished = o.value("finished").toBool(true);
    pj.option = static_cast<uint8_t>(o.value("option").toInt());
    pj.config = fromHex(o.value("config"));
    // The key's presence alone sets the flag, even with an empty object. That is why projectJson
    // writes "roll" and "offline" only when they are present.
    if (o.contains("roll")) {
        const QJsonObject r = o.value("roll").toObject();
        pj.roll.present = true;
        pj.roll.area = static_cast<uint8_t>(r.value("area").toInt());
        pj.roll.addr = static_cast<uint16_t>(r.value("addr").toInt());
        pj.roll.step = static_cast<uint8_t>(r.value("step").toInt());
        pj.roll.code = fromHex(r.value("code"));
    }
    if (o.contains("offline")) {
        const QJsonObject f = o.value("offline").toObject();
        pj.offline.present = true;
        pj.offline.password = fromHex(f.value("password"));
        // Brings the password to exactly 8 bytes: a shorter one is filled up with zeros, a longer
        // one is cut.
        pj.offline.password.resize(8, 0);
        // Read as a double because the counters are unsigned 32-bit: toInt would return its
        // default for 3000000000, while a double holds every such value exactly.
        pj.offline.total = static_cast<uint32_t>(f.value("total").toDouble());
        pj.offline.used = static_cast<uint32_t>(f.value("used").toDouble());
    }
    return pj;
}

// Counterpart of projectOf. The name and the program addresses are not written, because projectOf
// derives them from the image again.
QJsonObject projectJson(const StoredProject& pj)
{
    QJsonObject o;
    o["number"] = pj.number;
    o["image"] = toHex(pj.image);
    QJsonArray progs;
    for (const auto& p : pj.programs)
        progs.append(toHex(p));
    o["programs"] = progs;
    o["finished"] = pj.finished;
    o["option"] = pj.option;
    o["config"] = toHex(pj.config);
    if (pj.roll.present)
        o["roll"] = QJsonObject{{"area", pj.roll.area}, {"addr", pj.roll.addr}, {"step", pj.roll.step},
                                {"code", toHex(pj.roll.code)}};
    if (pj.offline.present)
        o["offline"] = QJsonObject{{"password", toHex(pj.offline.password)},
                                   {"total", static_cast<double>(pj.offline.total)},
                                   {"used", static_cast<double>(pj.offline.used)}};
    return o;
}

// Applies the keys in a fixed order and stops at the first bad value, with the earlier ones
// already set. A caller that must not leave a device half changed has to pass one that is not on
// the bus yet, as applyJson does for scenarios.
bool applyDevice(Device& d, const QJsonObject& o)
{
    if (o.contains("kind")) {
        const auto k = kindOf(o.value("kind").toString());
        if (!k)
            return false;
        d.kind = *k;
    }
    if (o.contains("present"))
        d.present = o.value("present").toBool(true);
    // Both keys share one layout: hardware version, software version, then any number of chip
    // models. [3, 260, 4710] gives hard_v 3, soft_v 260 and one model. Fewer than two numbers fail
    // the entry.
    for (const char* key : {"versions", "untagged_versions"}) {
        if (!o.contains(key))
            continue;
        const QJsonArray a = o.value(key).toArray();
        if (a.size() < 2)
            return false;
        Versions v;
        v.hard_v = static_cast<uint8_t>(a.at(0).toInt());
        v.soft_v = static_cast<uint16_t>(a.at(1).toInt());
        v.chip_models.clear();
        for (int i = 2; i < a.size(); ++i)
            v.chip_models.push_back(static_cast<uint16_t>(a.at(i).toInt()));
        if (std::string(key) == "versions")
            d.versions = v;
        else
            d.untagged_versions = v;
    }
    if (o.contains("chip_check"))
        d.chip_check = static_cast<uint8_t>(o.value("chip_check").toInt());
    // Stored in hundredths of a milliampere; adding 0.5 rounds to the nearest. Without it 0.29
    // would be stored as 28, because 0.29 * 100 is slightly below 29 in floating point.
    if (o.contains("current_ma"))
        d.current_raw = static_cast<uint16_t>(o.value("current_ma").toDouble() * 100.0 + 0.5);
    if (o.contains("check_layout"))
        d.check_layout = o.value("check_layout").toInt();
    if (o.contains("usb_timing"))
        d.usb_timing = o.value("usb_timing").toBool() ? 1 : 0;
    if (o.contains("burn_block_ms"))
        d.burn_block_ms = std::max(o.value("burn_block_ms").toInt(0), 0);
    if (o.contains("usb_serial"))
        d.usb_serial = o.value("usb_serial").toString().toStdString();
    if (o.contains("chip_feeder_ms"))
        d.chip_feeder_ms = o.value("chip_feeder_ms").toInt(-1);
    if (o.contains("chip") && !applyChip(d, o.value("chip")))
        return false;
    if (o.contains("feeder_chips")) {
        d.feeder_next.clear();
        for (const auto& cv : o.value("feeder_chips").toArray()) {
            if (!cv.isObject())
                return false;
            // Dereferenced without a test because chipOf returns a chip on every path. If it ever
            // gains a failing path, this line needs a check.
            d.feeder_next.push_back(*chipOf(cv.toObject()));
        }
    }
    if (o.contains("app_image"))
        d.app_image = fromHex(o.value("app_image"));
    // Handled after "app_image", so the file wins when both are given. A relative path is resolved
    // against the working directory of the process. An offset beyond the end of the file leaves an
    // empty image.
    if (o.contains("app_image_file")) {
        QFile f(o.value("app_image_file").toString());
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray all = f.readAll().mid(o.value("app_image_offset").toInt(0));
        d.app_image.assign(all.begin(), all.end());
    }
    if (o.contains("projects")) {
        d.projects.clear();
        for (const auto& p : o.value("projects").toArray()) {
            StoredProject pj = projectOf(p.toObject());
            // Numbers outside 1 to 255 are dropped without failing the entry, and of two projects
            // with the same number the later one stays.
            if (pj.number >= 1 && pj.number <= 255)
                d.projects[pj.number] = pj;
        }
        // A new project list voids the old selection. "current_project" therefore has to be
        // applied after this block, or its value would be lost here.
        d.current = 0;
    }
    if (o.contains("current_project"))
        d.current = o.value("current_project").toInt();
    if (o.contains("faults")) {
        d.faults.clear();
        for (const auto& fv : o.value("faults").toArray()) {
            const QJsonObject fo = fv.toObject();
            const auto k = faultOf(fo.value("kind").toString());
            if (!k)
                return false;
            Fault f;
            f.kind = *k;
            f.cmd = static_cast<uint8_t>(fo.value("cmd").toInt());
            f.times = fo.value("times").toInt(1);
            f.short_len = fo.value("short_len").toInt(10);
            f.other_cmd = static_cast<uint8_t>(fo.value("other_cmd").toInt());
            // The two unplug kinds default to -1 instead of 0, which keeps a delay that was not
            // given distinct from an explicit delay of 0.
            f.delay_ms = fo.value("delay_ms").toInt(
                f.kind == FaultKind::UnplugMidStream || f.kind == FaultKind::UnplugOnReply ? -1 : 0);
            f.after_reports = fo.value("after_reports").toInt();
            f.skip = fo.value("skip").toInt();
            // Four kinds are not queued in d.faults but set a device field of their own. For a
            // silent bit error a negative word becomes 0, because a silent_word below zero means
            // that none is armed.
            f.word = fo.value("word").toInt();
            if (f.kind == FaultKind::SilentBitError)
                d.silent_word = f.word < 0 ? 0 : f.word;
            else if (f.kind == FaultKind::ChipRemovedMidBurn)
                d.chip_remove_after = f.after_reports;
            else if (f.kind == FaultKind::ChipModelMismatch)
                d.model_mismatch = true;
            else if (f.kind == FaultKind::StaleVersions)
                d.stale_versions = true;
            else
                d.faults.push_back(f);
        }
    }
    return true;
}

// The USB numbers a state file gives its devices, so that every process sharing it knows each
// programmer by the same path and serial number. A file that gives one number twice (or none)
// leaves the numbers as they are; a device beyond the file's list that now clashes gets a free one.
void adoptUsbNumbers(Sim& s, const QJsonArray& arr)
{
    // The numbers are collected and checked before any is assigned, so an early return can't leave
    // the bus half renumbered.
    std::vector<int> numbers;
    for (int i = 0; i < arr.size() && i < static_cast<int>(s.devices.size()); ++i) {
        const int n = arr.at(i).toObject().value("usb_number").toInt(0);
        if (n < 1 || std::count(numbers.begin(), numbers.end(), n) > 0)
            return;
        numbers.push_back(n);
    }
    for (size_t i = 0; i < numbers.size(); ++i)
        s.devices[i]->usb_number = numbers[i];
    for (size_t i = numbers.size(); i < s.devices.size(); ++i) {
        Device& d = *s.devices[i];
        bool clash = false;
        // Compares with the whole bus, including devices renumbered in earlier rounds. With
        // devices 1, 2, 3 and a file listing 3, 1, the third device now clashes with the first and
        // moves to a free number.
        for (size_t j = 0; j < s.devices.size(); ++j)
            clash = clash || (j != i && s.devices[j]->usb_number == d.usb_number);
        if (clash) {
            // Cleared first, so the device no longer carries the clashing number while a free one
            // is looked for.
            d.usb_number = 0;
            d.usb_number = s.freeUsbNumber();
        }
    }
}

}  // namespace

// as_state chooses between updating devices in place and replacing the bus. shared_file matters
// only for a state: it turns on the comparison with synced_text and leaves the dirty marks of the
// other devices alone. The settings at the end of the function apply in both modes, even when
// "devices" is absent.
bool applyJson(Sim& s, const std::string& text, bool as_state, bool shared_file)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();

    if (!as_state && root.contains("devices")) {
        // a scenario describes the whole bus; build it aside so that a bad file changes nothing
        std::vector<std::unique_ptr<Device>> built;
        // Counted in a local copy, so a refused scenario uses up no device ids.
        int next = s.next_device_id;
        for (const auto& dv : root.value("devices").toArray()) {
            const QJsonObject o = dv.toObject();
            const auto k = kindOf(o.value("kind").toString("application"));
            if (!k)
                return false;
            // "count": the entry stands for that many devices alike (a gang of programmers)
            const int count = o.contains("count") ? o.value("count").toInt(0) : 1;
            // A "count" that is not a whole number reads as 0 and is refused here, the same as an
            // explicit 0.
            if (count < 1 || count > kMaxCount)
                return false;
            for (int copy = 0; copy < count; ++copy) {
                auto d = std::make_unique<Device>();
                d->id = next++;
                d->usb_number = static_cast<int>(built.size()) + 1;
                d->kind = *k;
                // Defaults go in before applyDevice so that the entry can override them. The
                // default image is built from the default versions, not from those in the entry,
                // and the socket stays empty unless the entry has a "chip" key.
                d->versions = defaultVersions(*k);
                d->app_image = defaultAppImage(d->versions);
                d->chip.inserted = false;
                if (!applyDevice(*d, o))
                    return false;
                built.push_back(std::move(d));
            }
        }
        // Handles are killed while their devices still exist; the assignment after this loop
        // destroys the old devices.
        for (auto& d : s.devices)
            s.killHandles(*d);
        s.devices = std::move(built);
        s.next_device_id = next;
    } else if (as_state && root.contains("devices")) {
        const QJsonArray arr = root.value("devices").toArray();
        for (int i = 0; i < arr.size(); ++i) {
            QJsonObject o = arr.at(i).toObject();
            // Removed before the text comparison below, so an entry that differs only in these
            // keys counts as unchanged. Faults armed in this process stay armed.
            for (const char* key : {"present", "faults", "count", "usb_timing", "burn_block_ms"})
                o.remove(key);  // not part of what a programmer keeps
            if (i >= static_cast<int>(s.devices.size())) {
                const auto k = kindOf(o.value("kind").toString("application"));
                if (!k)
                    return false;
                s.addDevice(*k);
            }
            Device& d = *s.devices[static_cast<size_t>(i)];
            if (shared_file) {
                // Writing the parsed object out again gives the same form as deviceStateJson: Qt
                // sorts the keys and fixes the indentation, and both sides strip the final
                // newline. Spacing and key order in the file therefore never look like a change.
                std::string read = QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString();
                while (!read.empty() && read.back() == '\n')
                    read.pop_back();
                if (read == d.synced_text)
                    continue;  // nobody else changed it
                if (!applyDevice(d, o))
                    return false;
                // Another process changed it: the chip in the socket is the one it wrote, and
                // the feeder moves this process had planned are void. Until this process
                // changes the device itself, it writes the device back as it read it.
                d.feed_pending = false;
                // max() stands for no move planned. deviceStateJson tests feed_in against it and
                // would otherwise save a blank chip in place of the one just read.
                d.feed_out = Clock::time_point::max();
                d.feed_in = Clock::time_point::max();
                d.feed_out_by_check = false;
                d.synced_text = read;
                d.state_text = read;
                d.state_dirty = false;
                continue;
            }
            if (!applyDevice(d, o))
                return false;
        }
        // Runs after the loop, when each entry of the array has its device.
        adoptUsbNumbers(s, arr);
    }
    if (root.contains("usb_timing"))
        s.usb_timing = root.value("usb_timing").toBool();
    if (root.contains("reenumerate_delay_ms"))
        s.reenumerate_ms = root.value("reenumerate_delay_ms").toInt(300);
    if (root.contains("burn_block_ms"))
        s.burn_block_ms = root.value("burn_block_ms").toInt(2);
    // Forces the next stateJson to build every text anew. With a shared file this is skipped, so
    // devices that were not changed keep their cached text.
    if (!shared_file)
        for (auto& d : s.devices)
            d->state_dirty = true;
    s.notifyAll();
    return true;
}

std::string deviceStateJson(const Device& d)
{
    QJsonObject o;
    o["usb_number"] = d.usb_number;
    if (!d.usb_serial.empty())
        o["usb_serial"] = QString::fromStdString(d.usb_serial);
    // a device that is re-enumerating is saved under the identity it is coming back with
    DeviceKind kind = d.kind;
    // Finds the latest arrival among the pending events; with equal times the one further back in
    // the list wins. Without an arrival the present kind is saved.
    auto last = Clock::time_point::min();
    for (const auto& ev : d.events)
        if (ev.arrive && ev.when >= last) {
            last = ev.when;
            kind = ev.kind;
        }
    o["kind"] = kindName(kind);
    // An unrelated device is saved with its identity only, as it has no programmer state to keep.
    if (d.kind != DeviceKind::UnrelatedHid) {
        const auto list = [](const Versions& versions) {
            QJsonArray v{versions.hard_v, versions.soft_v};
            for (uint16_t m : versions.chip_models)
                v.append(m);
            return v;
        };
        o["versions"] = list(d.versions);
        if (d.untagged_versions)
            o["untagged_versions"] = list(*d.untagged_versions);
        // a chip the feeder is about to swap is saved as the blank chip that follows it
        const bool swapping = d.feed_pending || d.feed_in != Clock::time_point::max();
        const ChipState c = swapping ? blankChip(d.chip.model) : d.chip;
        o["chip"] = QJsonObject{{"model", c.model},       {"inserted", c.inserted},
                                {"otp", toHex(c.otp)},    {"eeprom", toHex(c.eeprom)},
                                {"cfg0", toHex(c.cfg0)},  {"cfg1", toHex(c.cfg1)},
                                {"chip_id", toHex(c.chip_id)}, {"burn_count", c.burn_count}};
        o["app_image"] = toHex(d.app_image);
        QJsonArray pjs;
        for (const auto& [n, pj] : d.projects)
            pjs.append(projectJson(pj));
        o["projects"] = pjs;
        o["current_project"] = d.current;
    }
    return QJsonDocument(o).toJson(QJsonDocument::Indented).toStdString();
}

// Calling this counts as writing: it clears state_dirty and, for a shared file, records each text
// in synced_text, by which applyJson later recognises this process's own output. The caller is
// therefore expected to store the returned text. An empty bus still gives valid JSON with an empty
// array.
std::string stateJson(Sim& s, bool shared_file)
{
    // Only the devices that may have changed since the last write are put into text again: a
    // gang of programmers does not pay for the whole bus on every change of one of them.
    std::string text = "{\n\"devices\": [\n";
    bool first = true;
    for (const auto& d : s.devices) {
        if (d->state_dirty) {
            d->state_text = deviceStateJson(*d);
            // Stripped so that the text equals the form applyJson compares with, and so that the
            // comma follows the closing brace directly.
            while (!d->state_text.empty() && d->state_text.back() == '\n')
                d->state_text.pop_back();
            d->state_dirty = false;
        }
        if (shared_file)
            d->synced_text = d->state_text;
        if (!first)
            text += ",\n";
        first = false;
        text += d->state_text;
    }
    text += "\n]\n}\n";
    return text;
}

}  // namespace vexasim::detail
