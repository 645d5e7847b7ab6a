// Internal state of the simulated programmer, shared by the hidapi layer, the command
// processing, the control functions and the scenario/state files. Not for use outside sim/.
#pragma once

#include <optional>

#include "vexasim_control.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexasim::detail {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// One input report waiting in a handle's queue.
struct Report {
    Clock::time_point due;
    Bytes data;  // 64 bytes, or fewer for a short report
};

// One open hid_device. A reader waits on the handle's own condition variable, so a report for
// one programmer wakes only the threads that read that programmer.
struct Handle {
    int id = 0;
    DeviceId device = 0;
    bool dead = false;
    bool nonblocking = false;
    std::deque<Report> queue;
    std::wstring error = L"Success";
    std::condition_variable cv;
};

// Receiving side of a program-data stream acknowledged per 256-byte buffer.
struct ProgramStream {
    bool active = false;
    std::vector<uint32_t> sizes;   // bytes per program
    std::vector<uint32_t> addrs;   // word addresses per program
    std::vector<Bytes> data;       // received bytes per program
    size_t prog = 0;               // program being received
    uint32_t committed = 0;        // bytes of `prog` already checked and written

    bool complete() const { return active && prog >= sizes.size(); }
};

// A marked run (head/mid/tail packets) being joined.
struct MarkedRun {
    bool active = false;
    uint8_t fun = 0;
    Bytes block;
};

// A generic data-transfer exchange in progress.
struct FunExchange {
    bool active = false;
    bool ran = false;
    uint8_t fun = 0;
    uint32_t len = 0;
    uint32_t crc = 0;
    uint32_t param = 0;
    uint32_t rlen = 0;
    Bytes data;
    Bytes result;
    bool ok = false;
};

struct ScheduledEvent {
    Clock::time_point when;
    bool arrive = false;  // false: leave the bus; true: come (back) as `kind`
    DeviceKind kind = DeviceKind::Application;
};

struct Device {
    DeviceId id = 0;
    int usb_number = 1;  // in the USB path and serial number; unique on the bus, kept across modes
    std::string usb_serial;  // the serial number it reports instead of its own ("" none): a clone's
    DeviceKind kind = DeviceKind::Application;
    bool present = true;
    std::vector<ScheduledEvent> events;

    // own timing model; -1 follows the simulator-wide value
    int usb_timing = -1;
    int burn_block_ms = -1;

    // this device's part of the state file, kept until something of it may have changed
    std::string state_text;
    bool state_dirty = true;
    // its part as this process last wrote it to the shared state file or read it from there: the
    // same text found in the file again means that no other process changed the device since
    std::string synced_text;

    // check command
    Versions versions;
    // what an application without a version tag reports once started (the maker's own
    // firmware); unset: the versions stay as they were
    std::optional<Versions> untagged_versions;
    uint8_t chip_check = 1;
    uint16_t current_raw = 1250;  // 0.01 mA
    int check_layout = 0;
    int last_check_param = -1;

    ChipState chip;

    // project storage
    std::map<int, StoredProject> projects;
    int current = 0;
    bool staged = false;       // a project image was announced and is not stored
    bool staged_erased = false;
    Bytes staged_image;
    ProgramStream staging;
    MarkedRun run30;

    // burn from the PC
    MarkedRun run40;
    Bytes pc_cfg;
    bool pc_started = false;
    uint8_t pc_option = 0;
    Bytes pc_roll;
    ProgramStream pc_stream;
    bool pc_failed = false;
    int chip_remove_after = -1;  // data packets / progress steps before the chip leaves
    bool model_mismatch = false;
    bool stale_versions = false;  // the next verify-and-jump leaves the reported versions alone
    int silent_word = -1;         // the next burn writes this program word wrong (-1: none)

    // generic functions
    FunExchange fsend, fread, fwr;
    Bytes ext_flash;

    // firmware
    Bytes app_image;
    Bytes new_app;
    bool have_expect = false;
    uint32_t expect_size = 0;
    uint32_t expect_sum = 0;
    bool app_erased = false;
    bool app_started = false;
    int app_writes = 0;

    std::vector<Fault> faults;
    std::map<uint8_t, uint64_t> unplug_counts;
    Counters counters;
    int last_out_cmd = -1;  // code of the last command packet received: a packet of another starts a phase
    std::map<uint8_t, Bytes> last_payload;  // last command payload received, by command code

    // chip feeder: after each finished burn the chip leaves the socket and, `chip_feeder_ms`
    // later, a blank chip of the same model arrives (-1: no feeder)
    int chip_feeder_ms = -1;
    Clock::time_point feed_out = Clock::time_point::max();
    Clock::time_point feed_in = Clock::time_point::max();
    bool feed_seen_empty = false;  // a check reply showed the empty socket since the chip left
    bool feed_out_by_check = false; // the chip left at a check command: that one reply does not count
    bool feed_pending = false;      // a burned chip waits for the host's next check command to leave
    std::vector<ChipState> fed_chips;  // the chips the feeder took out, oldest first
    std::deque<ChipState> feeder_next; // the chips it brings next (then blank ones)

    Clock::time_point last_in_due{};
    Clock::time_point last_out{};
};

class Sim {
public:
    static Sim& get();

    std::mutex m;

    std::vector<std::unique_ptr<Device>> devices;
    std::map<int, std::shared_ptr<Handle>> handles;
    int next_device_id = 1;
    int next_handle_id = 1;
    bool usb_timing = false;
    int reenumerate_ms = 300;
    int burn_block_ms = 2;
    std::string state_file;
    int state_lock_fd = -1;        // "<state file>.lock", kept open; holds the generation
    std::string state_lock_path;
    int state_lock_pid = 0;        // the process that opened state_lock_fd
    uint64_t state_generation = 0; // generation of the state file as last read or written here
    bool state_synced = false;
    int txn_depth = 0;             // operations of this process inside the state file's lock
    bool state_flocked = false;    // the lock is taken
    bool defer_write = false;      // a command is processed: its write waits until `m` is let go
    bool write_deferred = false;   // ... and there is one to do
    uint64_t text_seq = 0;         // state texts made, in order
    std::mutex write_m;            // one writer of a state file at a time; taken after `m` or alone
    uint64_t written_seq = 0;      // the newest text written (guarded by write_m)
    std::wstring last_error = L"Success";
    std::string usb_token;         // see usbToken()
    std::string usb_token_source;  // the state file it was made for ("" none)
    std::string process_token;     // "p<pid>" of the process that first asked

    // All below require `m` held.
    void ensureInit();
    void resetDefault();
    Device* find(DeviceId id);
    Device& addDevice(DeviceKind kind);
    // The lowest USB number no device on the bus has.
    int freeUsbNumber() const;
    // Short token in every USB path and serial number: made from the state file's canonical
    // path (the same for every process sharing that file), or "p<pid>" without a state file.
    const std::string& usbToken();
    std::string pathOf(const Device& d);
    std::wstring serialOf(const Device& d);
    bool usbTimingOf(const Device& d) const { return d.usb_timing >= 0 ? d.usb_timing != 0 : usb_timing; }
    int burnBlockMsOf(const Device& d) const { return d.burn_block_ms >= 0 ? d.burn_block_ms : burn_block_ms; }
    // Wakes the readers of the device's handles / of every handle.
    void notify(const Device& d);
    void notifyAll();
    void tick(Clock::time_point now);
    // The device's next scheduled arrival or departure (max when none).
    Clock::time_point nextEvent(DeviceId dev) const;
    void killHandles(Device& d);
    void leave(Device& d);
    void arrive(Device& d, DeviceKind kind);
    void scheduleReenumerate(Device& d, DeviceKind kind, int leave_after_ms);
    void process(Device& d, const uint8_t* pkt);  // one 64-byte command packet
    // Queues a reply report (payload at most 62 bytes) after `delay_ms`.
    void emit(Device& d, uint8_t cmd, const Bytes& payload, int delay_ms = 0);
    // Burns project `pj` into the chip of `d` (programmer-driven). When `push` is set, the
    // rolling-code, progress and finish reports are queued, starting `delay_ms` from now.
    bool burnProject(Device& d, StoredProject& pj, bool push, int delay_ms);
    // A burn of the chip of `d` finished; with a feeder, the chip leaves `after_ms` from now.
    void chipBurned(Device& d, int after_ms);
    // A check command came: a burned chip the feeder waits to take out leaves now.
    void feederCheck(Device& d);
    // Something of `d` that the state file holds changed: the state file is written again.
    void stateChanged(Device& d);
    // Same for a change that may touch every device.
    void stateChanged();
    // Writes the state file now, or once the command being processed is done.
    void writeStateSoon();
    bool writeStateFile(const std::string& path);
    // Writes a state text made under `m` (sequence number `seq`, 0 = always); needs only
    // write_m, so it may run with `m` let go. False when not written (failed, or a newer text
    // was written already).
    bool writeText(const std::string& path, const std::string& text, uint64_t seq);
    // The state file's lock for one operation (nesting across threads); require `m` held.
    bool beginTxn();
    void endTxn();
    // Applies the state file when another process has written it since this one last read or
    // wrote it; advances the generation after a write (sim_state_file.cpp).
    void openStateLock();
    void syncStateFile();
    void noteStateWritten(const std::string& path);

private:
    bool inited_ = false;
};

// Holds the state file's lock (when a state file is set) and brings the state up to date, for
// one operation that may change it. Requires Sim::m held for its whole life; never held across
// an unlock of Sim::m.
class StateFileTxn {
public:
    explicit StateFileTxn(Sim& s);
    ~StateFileTxn();
    StateFileTxn(const StateFileTxn&) = delete;
    StateFileTxn& operator=(const StateFileTxn&) = delete;

private:
    Sim& m_sim;
    bool m_open = false;
};

// Device defaults and helpers shared by the files of sim/.
Versions defaultVersions(DeviceKind kind);
ChipState blankChip(uint16_t model);
ChipState usedChipOf(uint16_t model);
int chipVersion(uint16_t model);
uint32_t le(const uint8_t* p, int n);
void putLe(Bytes& out, uint32_t v, int n);
uint32_t programSum(const Bytes& b);
uint32_t transferSum(const Bytes& b);
Bytes defaultAppImage(const Versions& v);

// Eight hex digits made from the canonical form of a state file's path (sim_state_file.cpp).
std::string stateFileToken(const std::string& path);

// Scenario / state JSON (sim_files.cpp).
// `shared_file`: the text is the state file shared with other processes; a device found there as
// this process last wrote or read it keeps its own state (which may know more: a burned chip
// that the file shows as the blank one the feeder brings next).
bool applyJson(Sim& s, const std::string& text, bool as_state, bool shared_file = false);
// `shared_file`: the text goes to the shared state file (each device's text is noted as synced).
std::string stateJson(Sim& s, bool shared_file = false);
// The state file's text for one device.
std::string deviceStateJson(const Device& d);

}  // namespace vexasim::detail
