// One HID connection to the programmer: open by system path with a system-wide claim on that path,
// and move single 64-byte reports in both directions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct hid_device_;

namespace platform {
class NameClaim;
}

using HidBytes = std::vector<std::uint8_t>;

// Result of a report read. status: 0 no device open, 1 a full report, 2 a short report,
// -1 the library reported an error, -2 nothing arrived in time. For read_datas: 1 success, 0 failure.
struct HidReadResult {
    int status = 0;
    HidBytes data;
};

class UsbHidDevice {
public:
    static constexpr int HID_ONCE_PACK_SIZE = 64;

    UsbHidDevice();
    ~UsbHidDevice();
    UsbHidDevice(const UsbHidDevice&) = delete;
    UsbHidDevice& operator=(const UsbHidDevice&) = delete;

    bool isOpen() const { return hid_dev_state.load(); }
    // Closes what this object holds, claims `path` system-wide and opens it non-blocking.
    // A path claimed by another process or another object is refused.
    bool open(const std::string& path);
    // open() with the path of the last successful open.
    bool reopen();
    // Closes the device and releases the claim.
    void close();
    void close_device();
    bool open_device(const std::string& path);
    // True when the path was free and is now claimed by this object.
    bool check_device_occupied(const std::string& path);
    void free_device_mutex();

    // Writes one report: report ID 0 and the data, cut or zero-padded to 64 bytes.
    bool send_once_package(const HidBytes& data);
    // Reads one report within `timeout` milliseconds.
    HidReadResult read_once_package(int timeout = 100);
    // Drains every waiting input report.
    void free_all_rx();
    // Sends `datas` as consecutive reports, `takt` milliseconds apart (0 counts as 1).
    bool send_datas(const HidBytes& datas, int takt = 2);
    // Collects `size` bytes from consecutive full reports within `timeout` milliseconds.
    HidReadResult read_datas(int size = 64, int timeout = 1000);
    // Busy wait without sleeping.
    static void wait_us(long long us_value);

    // The name under which a path is claimed: the lower-cased path from its first "hid" on,
    // or the whole lower-cased path when it holds no "hid".
    static std::string claimName(const std::string& path);
    // The path of the last successful open (kept after closing).
    std::string path() const;

private:
    struct hid_device_* hid_dev = nullptr;
    std::atomic<bool> hid_dev_state{false};
    std::string hid_path;
    mutable std::mutex hid_tx_rx_lock;
    std::unique_ptr<platform::NameClaim> hid_dev_mutex;
};
