// Internal state of the simulated programmer, shared by the hidapi layer, the command
// processing, the control functions and the scenario/state files. Not for use outside sim/.
#pragma once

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

// One open hid_device.
struct Handle {
    int id = 0;
    DeviceId device = 0;
    bool dead = false;
    bool nonblocking = false;
    std::deque<Report> queue;
    std::wstring error = L"Success";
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
    DeviceKind kind = DeviceKind::Application;
    bool present = true;
    std::vector<ScheduledEvent> events;

    // check command
    Versions versions;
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
    std::map<uint8_t, Bytes> last_payload;  // last command payload received, by command code

    // chip feeder: after each finished burn the chip leaves the socket and, `chip_feeder_ms`
    // later, a blank chip of the same model arrives (-1: no feeder)
    int chip_feeder_ms = -1;
    Clock::time_point feed_out = Clock::time_point::max();
    Clock::time_point feed_in = Clock::time_point::max();
    bool feed_seen_empty = false;  // a check reply showed the empty socket since the chip left
    std::vector<ChipState> fed_chips;  // the chips the feeder took out, oldest first

    Clock::time_point last_in_due{};
    Clock::time_point last_out{};
};

class Sim {
public:
    static Sim& get();

    std::mutex m;
    std::condition_variable cv;

    std::vector<std::unique_ptr<Device>> devices;
    std::map<int, Handle> handles;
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
    std::wstring last_error = L"Success";

    // All below require `m` held.
    void ensureInit();
    void resetDefault();
    Device* find(DeviceId id);
    Device& addDevice(DeviceKind kind);
    void tick(Clock::time_point now);
    Clock::time_point nextEvent() const;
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
    void stateChanged();
    bool writeStateFile(const std::string& path);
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
    bool m_locked = false;
};

// Device defaults and helpers shared by the files of sim/.
std::string pathFor(const Device& d);
Versions defaultVersions(DeviceKind kind);
ChipState blankChip(uint16_t model);
int chipVersion(uint16_t model);
uint32_t le(const uint8_t* p, int n);
void putLe(Bytes& out, uint32_t v, int n);
uint32_t programSum(const Bytes& b);
uint32_t transferSum(const Bytes& b);
Bytes defaultAppImage(const Versions& v);

// Scenario / state JSON (sim_files.cpp).
bool applyJson(Sim& s, const std::string& text, bool as_state);
std::string stateJson(Sim& s);

}  // namespace vexasim::detail
