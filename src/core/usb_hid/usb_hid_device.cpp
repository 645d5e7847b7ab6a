/*
 * Ties one hidapi handle to a named claim on its path and moves 64-byte reports over it. Opening
 * takes the claim before the handle, and closing gives them up in reverse. The single-report calls
 * use the handle under hid_tx_rx_lock, and send_datas and read_datas split or join longer data on
 * top of them. The lock is free between two reports, so transfers of different threads can
 * interleave unless the caller prevents it.
 */
#include "usb_hid/usb_hid_device.h"

#include "platform/platform.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cwchar>

namespace {

void diagnostic(const char* what, const wchar_t* err, const std::string& extra = std::string())
{
    // Diagnostics go to stderr, so that machine-readable output on stdout stays clean.
    std::fprintf(stderr, "%s %s %ls\n", what, extra.c_str(), err ? err : L"");
}

} // namespace

UsbHidDevice::UsbHidDevice() = default;

UsbHidDevice::~UsbHidDevice()
{
    close();
}

bool UsbHidDevice::open(const std::string& path)
{
    // Must come first: a claim still held by this object would make a new open of the same path
    // fail.
    close();
    if (!check_device_occupied(path))
        return false;
    if (!open_device(path)) {
        // Without this, the path would stay claimed although nothing is open.
        free_device_mutex();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(hid_tx_rx_lock);
        // Stored only on success, so a failed open keeps the earlier path for reopen().
        hid_path = path;
    }
    hid_dev_state = true;
    return true;
}

bool UsbHidDevice::reopen()
{
    // path() returns a copy. Before any successful open it is empty, and open() then fails at the
    // claim.
    return open(path());
}

void UsbHidDevice::close()
{
    // The handle goes before the claim, so whoever claims the path next does not find the device
    // still open here.
    close_device();
    free_device_mutex();
}

void UsbHidDevice::close_device()
{
    // The report lock keeps a read or write of another thread off the handle while it goes.
    std::lock_guard<std::mutex> lock(hid_tx_rx_lock);
    // A call that passed its first check and now waits for the lock finds hid_dev null afterwards
    // and gives up.
    hid_dev_state = false;
    if (hid_dev) {
        hid_close(hid_dev);
        hid_dev = nullptr;
    }
}

bool UsbHidDevice::open_device(const std::string& path)
{
    if (path.empty())
        return false;
    hid_device* dev = hid_open_path(path.c_str());
    if (!dev) {
        diagnostic("open_path:", hid_error(nullptr), path);
        return false;
    }
    if (hid_set_nonblocking(dev, 1) != 0) {
        // The error text belongs to the handle, so it is printed before hid_close.
        diagnostic("open_path:", hid_error(dev), path);
        hid_close(dev);
        return false;
    }
    // The slow opening ran without the lock; only the swap needs it. A handle still held is
    // closed, not leaked. hid_dev_state is left to open(), so after this method alone the report
    // calls still return at once.
    std::lock_guard<std::mutex> lock(hid_tx_rx_lock);
    if (hid_dev)
        hid_close(hid_dev);
    hid_dev = dev;
    return true;
}

std::string UsbHidDevice::claimName(const std::string& path)
{
    // Different spellings of one path must give one claim: "/dev/hidraw0" becomes "hidraw0", and
    // "\\?\HID#VID_1234" becomes "hid#vid_1234".
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = lower.find("hid");
    if (at != std::string::npos)
        return lower.substr(at);
    return lower;
}

bool UsbHidDevice::check_device_occupied(const std::string& path)
{
    if (path.empty())
        return false;
    try {
        std::unique_ptr<platform::NameClaim> claim = platform::claimName(claimName(path));
        if (!claim)
            return false;
        hid_dev_mutex = std::move(claim);
        return true;
    } catch (...) {
        // An exception counts as an occupied path, so open() sees just true or false.
        return false;
    }
}

void UsbHidDevice::free_device_mutex()
{
    hid_dev_mutex.reset();
}

bool UsbHidDevice::send_once_package(const HidBytes& data)
{
    // A cheap early exit; the check of hid_dev under the lock decides, as the device may be closed
    // in between.
    if (!hid_dev_state)
        return false;
    // Byte 0 is the report ID, the data starts at byte 1. Three data bytes fill bytes 1 to 3, and
    // 4 to 64 stay zero.
    unsigned char report[HID_ONCE_PACK_SIZE + 1] = {0};
    const std::size_t n = std::min<std::size_t>(data.size(), HID_ONCE_PACK_SIZE);
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n), report + 1);
    std::lock_guard<std::mutex> lock(hid_tx_rx_lock);
    if (!hid_dev)
        return false;
    const int written = hid_write(hid_dev, report, sizeof(report));
    if (written < 0) {
        diagnostic("write:", hid_error(hid_dev));
        return false;
    }
    // The count includes the report ID, so a full write is 65 bytes.
    return written == static_cast<int>(sizeof(report));
}

HidReadResult UsbHidDevice::read_once_package(int timeout)
{
    HidReadResult result;
    if (!hid_dev_state)
        return result;
    unsigned char buf[HID_ONCE_PACK_SIZE] = {0};
    std::lock_guard<std::mutex> lock(hid_tx_rx_lock);
    if (!hid_dev)
        return result;
    // The lock is held for the whole wait, so a write or close from another thread may be delayed
    // by `timeout`. hidapi takes a negative time as waiting without end, hence the clamp to 0.
    const int got = hid_read_timeout(hid_dev, buf, sizeof(buf), std::max(timeout, 0));
    if (got < 0) {
        diagnostic("read:", hid_error(hid_dev));
        result.status = -1;
    } else if (got == 0) {
        result.status = -2;
    } else {
        const int n = std::min(got, HID_ONCE_PACK_SIZE);
        result.data.assign(buf, buf + n);
        result.status = (n == HID_ONCE_PACK_SIZE) ? 1 : 2;
    }
    return result;
}

void UsbHidDevice::free_all_rx()
{
    while (hid_dev_state) {
        const HidReadResult r = read_once_package(1);
        if (r.status != 1 && r.status != 2)
            break;
    }
}

bool UsbHidDevice::send_datas(const HidBytes& datas, int takt)
{
    if (datas.empty())
        return false;
    // Milliseconds to microseconds, in 64 bits so that a large `takt` cannot overflow.
    const long long wait = 1000LL * (takt <= 0 ? 1 : takt);
    bool ok = false;
    // 130 bytes go out as 64, 64 and 2, the last padded to a full report. On a failure the reports
    // before it have already been sent.
    for (std::size_t at = 0; at < datas.size(); at += HID_ONCE_PACK_SIZE) {
        if (at > 0)
            wait_us(wait);
        const std::size_t n = std::min<std::size_t>(HID_ONCE_PACK_SIZE, datas.size() - at);
        ok = send_once_package(HidBytes(datas.begin() + static_cast<std::ptrdiff_t>(at),
                                        datas.begin() + static_cast<std::ptrdiff_t>(at + n)));
        if (!ok)
            break;
    }
    return ok;
}

HidReadResult UsbHidDevice::read_datas(int size, int timeout)
{
    HidReadResult result;
    if (size <= 0)
        return result;
    using clock = std::chrono::steady_clock;
    // One deadline for all reports, not a fresh time-out for each.
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    // Rounded up: 100 bytes need (100 + 63) / 64 = 2 reports.
    const int reports = (size + HID_ONCE_PACK_SIZE - 1) / HID_ONCE_PACK_SIZE;
    bool all_full = true;
    for (int i = 0; i < reports; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        const HidReadResult r = read_once_package(static_cast<int>(std::max<long long>(left, 0)));
        if (r.status != 1 && r.status != 2) {
            all_full = false;
            break;
        }
        const std::size_t missing = static_cast<std::size_t>(size) - result.data.size();
        // For 100 bytes the second report gives 36; its other 28 bytes are dropped.
        const std::size_t n = std::min(missing, r.data.size());
        result.data.insert(result.data.end(), r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(n));
        // A short report ends the read with status 0 even if it completes `size`; the bytes
        // collected so far are still returned.
        if (r.status == 2) {
            all_full = false;
            break;
        }
        if (result.data.size() >= static_cast<std::size_t>(size) || clock::now() >= deadline)
            break;
    }
    result.status = (all_full && result.data.size() == static_cast<std::size_t>(size)) ? 1 : 0;
    return result;
}

void UsbHidDevice::wait_us(long long us_value)
{
    if (us_value <= 0)
        return;
    using clock = std::chrono::steady_clock;
    // The steady clock is not moved by changes of the system time. The loop keeps a core busy
    // until `end`.
    const auto end = clock::now() + std::chrono::microseconds(us_value);
    while (clock::now() < end) {
    }
}

std::string UsbHidDevice::path() const
{
    std::lock_guard<std::mutex> lock(hid_tx_rx_lock);
    return hid_path;
}
