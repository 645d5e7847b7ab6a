// In-process control of the simulated Vexa programmer.
//
// The simulator sits below the hidapi C API (vexasim_hidapi.cpp exports hid_init, hid_enumerate,
// hid_open_path, hid_write, hid_read_timeout, ...). Tests that link the library steer it through
// the functions below; preloaded runs (LD_PRELOAD) read a scenario file named by VEXASIM_SCENARIO
// and keep their state in the file named by VEXASIM_STATE (see sim/README.md).
//
// Model: the simulator holds a set of "devices". A device is one physical thing on the USB bus.
// A programmer device keeps its identity (DeviceId), its stored projects and the chip in its
// socket when it changes mode (application <-> bootloader): only its USB IDs, strings and path
// change, as a real programmer that re-enumerates. Its USB serial number stays.
//
// USB identity: paths and serial numbers carry a token of the state file (see usbToken()), so
// simulated runs with different state files, or without one, never show the same programmer,
// while processes that share one state file see the same paths and serial numbers.
//
// Thread safety: every function here and every exported hidapi function may be called from any
// thread at the same time; one internal mutex guards the whole state and is held only for short
// steps: hid_read_timeout waits on its handle's condition variable and hid_write sleeps out the
// USB timing model without holding it, so threads driving different programmers do not wait for
// each other. A reader thread and a writer thread may use the same hid_device handle concurrently.
//
// Device arguments: every function that takes a DeviceId accepts kFirstProgrammer (the default),
// which means the first programmer device (application, bootloader or other generation) that
// exists, present or not. A function called with an unknown id does nothing and returns the
// neutral value (false, empty, 0, -1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexasim {

using DeviceId = int;

// Refers to the first programmer device that exists (see above).
constexpr DeviceId kFirstProgrammer = -1;

enum class DeviceKind {
    Application,      // programmer running its application firmware: 0x4710 / 0x5001
    Bootloader,       // programmer running its bootloader: 0x5632 / 0x5658
    OtherGeneration,  // programmer of another firmware generation: other IDs, "TRELVIC..." / "VEXA..."
    UnrelatedHid,     // some other HID device (keyboard-like); never answers anything
};

// USB identity of the device kinds (application, bootloader).
constexpr uint16_t kAppVendorId = 0x4710;
constexpr uint16_t kAppProductId = 0x5001;
constexpr uint16_t kBootVendorId = 0x5632;
constexpr uint16_t kBootProductId = 0x5658;
constexpr uint16_t kOtherGenVendorId = 0x4711;
constexpr uint16_t kOtherGenProductId = 0x5002;
constexpr uint16_t kUnrelatedVendorId = 0x046D;
constexpr uint16_t kUnrelatedProductId = 0xC52B;

// Version list reported by the check command (application mode).
struct Versions {
    uint8_t hard_v = 2;
    uint16_t soft_v = 26;
    std::vector<uint16_t> chip_models{4710, 4711};
};

// Rolling code held with a stored project.
struct RollCode {
    bool present = false;      // set by the rolling-code "set" command
    uint8_t area = 0;          // 0 program memory, 1 EEPROM
    uint16_t addr = 0;         // word address (program memory) or byte address (EEPROM)
    uint8_t step = 0;          // added per burned chip
    std::vector<uint8_t> code; // current code, 1 to 8 bytes, in the chip's byte order
};

// Offline-download limits of a stored project.
struct OfflineLimits {
    bool present = false;            // limits were set at least once
    std::vector<uint8_t> password;   // 8 bytes as received
    uint32_t total = 0;              // burns allowed without the PC
    uint32_t used = 0;               // burns consumed by offline / programmer-driven burns
};

// One project stored in the programmer.
struct StoredProject {
    int number = 0;                      // 1..255
    std::vector<uint8_t> image;          // the project image as announced (name, sum, program table)
    std::string name;                    // name bytes up to the first zero
    std::vector<std::vector<uint8_t>> programs;  // program data, one entry per program of the table
    std::vector<uint32_t> program_addrs; // byte addresses of the programs (from the table)
    bool finished = false;               // the finish command arrived
    uint8_t option = 0;                  // option byte of the finish command
    std::vector<uint8_t> config;         // configuration bytes (factory ID LE, reset-time byte)
    RollCode roll;
    OfflineLimits offline;
};

// The chip in the socket.
struct ChipState {
    bool inserted = false;
    uint16_t model = 4710;          // factory ID of the chip (4710..4713)
    std::vector<uint8_t> otp;       // 4096 bytes; an unprogrammed byte reads 0xFF
    std::vector<uint8_t> eeprom;    // 32 bytes, empty for a model without EEPROM (4711)
    std::vector<uint8_t> cfg0;      // 32 bytes (16 words)
    std::vector<uint8_t> cfg1;      // 32 bytes (16 words)
    std::vector<uint8_t> chip_id;   // 2 bytes: the factory ID, little-endian
    int burn_count = 0;             // successful burns of this chip
};

enum class FaultKind {
    NoReply,            // the next reply to command `cmd` is not sent
    ShortReply,         // the next reply to `cmd` is delivered with only `short_len` bytes
    WrongCommand,       // the next reply to `cmd` carries command code `other_cmd` instead
    DelayedReply,       // the next reply to `cmd` arrives `delay_ms` later than normal
    UnplugMidStream,    // the device vanishes after it received `after_reports` reports of `cmd`;
                        // it comes back after `delay_ms` when that is >= 0 (-1: stays away)
    UnplugOnReply,      // the device vanishes as it sends its next reply to `cmd` (after `skip`
                        // matching reports): the command took effect, that reply and every later
                        // one are lost; it comes back after `delay_ms` when that is >= 0
    IgnoredCommand,     // the next command `cmd` (after `skip` such packets) is answered with
                        // success and does nothing (the programmer keeps what it held)
    ChipRemovedMidBurn, // the chip leaves the socket once `after_reports` program-data reports
                        // (PC burn) or progress steps (programmer burn) went by; the burn fails
    ChipModelMismatch,  // the next burn start reports a chip model that does not match
    StaleVersions,      // the next application started by verify-and-jump keeps reporting the
                        // versions from before (a firmware that did not take), whatever its tag
    SilentBitError,     // the next burn (PC or programmer) writes program word `word` with bit 0
                        // wrong and reports success all the same
};

struct Fault {
    FaultKind kind = FaultKind::NoReply;
    uint8_t cmd = 0;          // command code the fault watches (not used by the chip faults)
    int times = 1;            // how many times it fires; -1 = every time
    int short_len = 10;       // ShortReply: bytes delivered (1..63)
    uint8_t other_cmd = 0;    // WrongCommand: code put into the reply
    int delay_ms = 0;         // DelayedReply: extra delay; UnplugMidStream, UnplugOnReply: re-plug
                              // delay or -1
    int after_reports = 0;    // UnplugMidStream / ChipRemovedMidBurn: reports before it strikes
    int skip = 0;             // reply faults: matching reports let through before it fires
                              // (e.g. skip 1 on 0x30 hits the check's result, not its ack)
    int word = 0;             // SilentBitError: program-memory word address written wrong
};

// Per-command traffic counters of one device. `received` are the host's OUT reports, `sent` the
// device's IN reports: with the USB timing model each direction carries one report per 1 ms
// frame, both at once.
struct Counters {
    uint64_t received[256] = {};  // command packets received, by command code
    uint64_t sent[256] = {};      // reply reports sent (queued), by command code
    uint64_t received_total = 0;
    uint64_t sent_total = 0;
    // Microseconds by which the programmer's own work held its reports back beyond the next free
    // IN frame, by reply code: an erase, the start or the end of a burn, the acknowledgement of
    // data, the burn of a block in the chip, the first report of data read (a delayed-reply fault
    // counts too). Waiting for the host is not in it.
    uint64_t device_us[256] = {};
    uint64_t device_us_total = 0;
    // Phases by command code: command packets that followed one of another code. The first reply
    // of a phase can leave in the frame its command came in.
    uint64_t phases[256] = {};
};

// ---- whole simulator ----------------------------------------------------------------------

// Fresh default state: one application-mode programmer with [2, 26, 4710, 4711], no projects,
// a blank TRV4710 chip inserted drawing 12.5 mA, no faults, timing model off, counters zero.
// Open handles become dead (reads/writes fail). Does not read VEXASIM_SCENARIO.
void reset();

// No devices at all (the bus is empty). Open handles become dead.
void clearDevices();

// Loads a scenario (JSON, format in sim/README.md) in place of the current state.
// Returns false (state unchanged) when the file cannot be read or parsed.
bool loadScenario(const std::string& path);
// Same from JSON text.
bool loadScenarioText(const std::string& json);

// Writes / reads the persistent state (stored projects, chips, versions, app image) of all
// programmer devices. setStateFile names a file that is written after each change ("" = none).
bool saveState(const std::string& path);
bool loadState(const std::string& path);
void setStateFile(const std::string& path);

// USB timing model: every report (either direction) costs at least 1 ms, as on a full-speed
// interrupt endpoint. Off by default.
void setUsbTiming(bool enabled);
bool usbTiming();

// Timing model of one device: its own USB timing and programmer burn time per 256-byte block;
// std::nullopt follows the simulator-wide value (setUsbTiming / setBurnBlockMs), the default.
void setDeviceTiming(DeviceId dev, std::optional<bool> usb_timing, std::optional<int> burn_block_ms);
// The values in force for the device.
bool usbTiming(DeviceId dev);
int burnBlockMs(DeviceId dev = kFirstProgrammer);

// The token in every USB path and serial number: eight hex digits made from the canonical path
// of the state file, or "p<pid>" without a state file.
std::string usbToken();

// Delay in ms between a jump command's acknowledgement and the device appearing under its new
// identity (default 300 ms; it is absent from the bus in between).
void setReenumerateDelayMs(int ms);

// ---- devices --------------------------------------------------------------------------------

// Adds a device of the given kind (present at once) and returns its id (ids are never reused).
DeviceId addDevice(DeviceKind kind);
// Removes a device for good; open handles to it become dead.
bool removeDevice(DeviceId dev);
// Ids of all devices, present or not, in enumeration order.
std::vector<DeviceId> devices();
// Ids of the programmer devices (every kind but UnrelatedHid), in enumeration order.
std::vector<DeviceId> programmers();
DeviceId firstProgrammer();             // -1 when there is none
std::optional<DeviceKind> deviceKind(DeviceId dev = kFirstProgrammer);
std::string devicePath(DeviceId dev = kFirstProgrammer);  // current hidapi path
// USB serial number, "VXS-<token>-<n>"; the same in every mode.
std::string deviceSerial(DeviceId dev = kFirstProgrammer);
bool isPresent(DeviceId dev = kFirstProgrammer);          // on the bus now
int openHandles(DeviceId dev = kFirstProgrammer);         // live hid_device handles on it

// Unplugs the device: it leaves the enumeration, open handles become dead.
void unplug(DeviceId dev = kFirstProgrammer);
// Plugs it back, after delay_ms (0 = at once). Old handles stay dead; reopen by path.
void replug(DeviceId dev = kFirstProgrammer, int delay_ms = 0);
// Changes a programmer's mode at once (as after a jump), without the re-enumeration delay.
void setMode(DeviceId dev, DeviceKind kind);

// ---- check command --------------------------------------------------------------------------

void setVersions(const Versions& v, DeviceId dev = kFirstProgrammer);
Versions versions(DeviceId dev = kFirstProgrammer);
// chip_check flag reported by the check command (0 = no periodic chip check).
void setChipCheck(uint8_t flag, DeviceId dev = kFirstProgrammer);
// Load current in mA reported while a chip is inserted (0 when none is); stored in 0.01 mA.
void setChipCurrent(double milliamperes, DeviceId dev = kFirstProgrammer);
// Parameter byte of the last check command, or -1 when none carried one.
int lastCheckParam(DeviceId dev = kFirstProgrammer);
// Check reply layout: 0 = full (with chip_check and current), 1 = without current,
// 2 = without chip_check and current (older firmware).
void setCheckReplyLayout(int layout, DeviceId dev = kFirstProgrammer);

// ---- chip -----------------------------------------------------------------------------------

// Inserts a blank chip of the given factory ID (4710..4713; other values are accepted and have
// EEPROM). A blank chip reads 0xFF in OTP, EEPROM and config areas.
void insertChip(uint16_t model = 4710, DeviceId dev = kFirstProgrammer);
// Inserts a chip with the given contents (e.g. one burned earlier).
void insertChipState(const ChipState& chip, DeviceId dev = kFirstProgrammer);
// A chip that was programmed before it reached the socket: a program of its own in words 0 to
// 255 (word i = 0x3A00 + i), the serial 0000 0000 0007 in words 2044 to 2046 and its configuration
// words written (option 0x10, reset-time byte 0, factory ID), burn count 1.
ChipState usedChip(uint16_t model = 4710);
void removeChip(DeviceId dev = kFirstProgrammer);
ChipState chip(DeviceId dev = kFirstProgrammer);
// Chip feeder for production loops: after each finished burn (from the programmer or from the PC)
// the chip leaves the socket and a blank chip of the same model is inserted `ms` later; -1 turns
// it off (the default). Inserting or removing a chip by hand cancels a pending swap.
void setChipFeeder(int ms, DeviceId dev = kFirstProgrammer);
// The chips the feeder took out, oldest first (the last 100).
std::vector<ChipState> fedChips(DeviceId dev = kFirstProgrammer);
// The chips the feeder brings next, in order (e.g. a used one among blank ones); once they are
// all in, it brings blank chips again. Replaces the list given before.
void setFeederChips(const std::vector<ChipState>& chips, DeviceId dev = kFirstProgrammer);

// ---- project storage ------------------------------------------------------------------------

std::vector<StoredProject> projects(DeviceId dev = kFirstProgrammer);
std::optional<StoredProject> project(int number, DeviceId dev = kFirstProgrammer);
// Number of the current project (0 = none).
int currentProject(DeviceId dev = kFirstProgrammer);
// Stores / replaces a project directly (becomes current when make_current).
void putProject(const StoredProject& pj, bool make_current = true, DeviceId dev = kFirstProgrammer);
// Offline limits of a stored project (number 0 = current); nullopt when no such project.
std::optional<OfflineLimits> offline(int number = 0, DeviceId dev = kFirstProgrammer);
bool setOffline(int number, const OfflineLimits& lim, DeviceId dev = kFirstProgrammer);
// Last option / configuration bytes received by the PC-driven burn (empty when none).
std::vector<uint8_t> lastPcBurnConfig(DeviceId dev = kFirstProgrammer);
// The operator presses the programmer's own button: burns the current project into the chip
// without the PC. Consumes one offline download when the project has offline limits and refuses
// (false) when they are used up, when there is no finished current project or no chip.
bool offlineBurn(DeviceId dev = kFirstProgrammer);
// Time the simulated chip takes per 256-byte block when the programmer burns it (default 2 ms).
void setBurnBlockMs(int ms);

// ---- firmware (bootloader) ------------------------------------------------------------------

// Application image held by the programmer (what the bootloader checks against).
std::vector<uint8_t> appImage(DeviceId dev = kFirstProgrammer);
void setAppImage(const std::vector<uint8_t>& image, DeviceId dev = kFirstProgrammer);
// The version tag that the simulated application carries in its image:
// "VXAVER" + hard_v (1) + soft_v (2, LE) + n (1) + n chip models (2 each, LE).
// After verify-and-jump the reported versions come from the tag found in the written image
// (the first occurrence); an image without a tag keeps the versions the device had, unless
// setUntaggedVersions gave the versions such an image reports (the programmer maker's firmware).
std::vector<uint8_t> makeVersionTag(const Versions& v);
// The versions an application without a version tag reports once started (scenario key
// "untagged_versions").
void setUntaggedVersions(const Versions& v, DeviceId dev = kFirstProgrammer);
int appWrites(DeviceId dev = kFirstProgrammer);  // images written since reset

// ---- faults ---------------------------------------------------------------------------------

void armFault(const Fault& f, DeviceId dev = kFirstProgrammer);
void clearFaults(DeviceId dev = kFirstProgrammer);
int pendingFaults(DeviceId dev = kFirstProgrammer);

// ---- counters -------------------------------------------------------------------------------

Counters counters(DeviceId dev = kFirstProgrammer);
uint64_t received(uint8_t cmd, DeviceId dev = kFirstProgrammer);
uint64_t sent(uint8_t cmd, DeviceId dev = kFirstProgrammer);
void resetCounters(DeviceId dev = kFirstProgrammer);
// Payload of the last command packet received with code `cmd` (empty when none arrived).
std::vector<uint8_t> lastPayload(uint8_t cmd, DeviceId dev = kFirstProgrammer);

}  // namespace vexasim
