// The programmer's firmware as seen over the wire: one command packet in, reply reports out.
// This file holds the check command and hands every other packet to its command family.
#include "sim_wire.h"

#include <algorithm>

namespace vexasim::detail {

using namespace wire;

namespace wire {

void checkCommand(Sim& s, Device& d, const Bytes& p)
{
    d.last_check_param = p.empty() ? -1 : p[0];
    s.feederCheck(d);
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
    if (!d.chip.inserted) {
        if (d.feed_out_by_check)
            d.feed_out_by_check = false;
        else
            d.feed_seen_empty = true;
    }
    if (d.check_layout < 2)
        r.push_back(d.chip_check);
    if (d.check_layout < 1)
        putLe(r, d.chip.inserted ? d.current_raw : 0, 2);
    s.emit(d, 0x10, r);
}

}  // namespace wire

void Sim::process(Device& d, const uint8_t* pkt)
{
    const uint8_t cmd = pkt[0];
    const uint8_t n = pkt[1];
    ++d.counters.received[cmd];
    ++d.counters.received_total;
    if (cmd != d.last_out_cmd) {
        ++d.counters.phases[cmd];
        d.last_out_cmd = cmd;
    }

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

    for (auto it = d.faults.begin(); it != d.faults.end(); ++it) {
        if (it->kind != FaultKind::IgnoredCommand || it->cmd != cmd || it->times == 0)
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        if (it->times > 0 && --it->times == 0)
            d.faults.erase(it);
        emit(d, cmd, {wire::OK});
        return;
    }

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
