// The hidapi C API, answered by the simulated devices. Exported with C linkage and default
// visibility so that the library can also be preloaded in front of the system's libhidapi.
#include "sim_state.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <thread>

// Implements the hidapi calls on top of the shared Sim, whose mutex guards the devices and
// handles. A hid_device carries just a number; the Handle behind it, with its report queue, error
// text and condition variable, lives in s.handles until hid_close erases it. hid_write passes a
// packet to the simulated device, and readReport waits until a report in the handle's queue falls
// due. Because both can let go of the mutex midway, they look handles and devices up again by
// number afterwards instead of keeping raw pointers.
struct hid_device_ {
    int id;
};

using namespace vexasim;
using namespace vexasim::detail;

namespace {

wchar_t* wdup(const std::wstring& s)
{
    // The copy comes from malloc because freeInfo releases it with free. It is null when memory
    // runs out, which free accepts.
    auto* p = static_cast<wchar_t*>(std::malloc((s.size() + 1) * sizeof(wchar_t)));
    if (p)
        std::wmemcpy(p, s.c_str(), s.size() + 1);
    return p;
}

struct Ident {
    uint16_t vid, pid;
    // Both names point at string literals, so an Ident can be copied freely and nothing has to be
    // released.
    const wchar_t* manu;
    const wchar_t* prod;
    uint16_t usage_page, usage;
};

Ident identOf(const Device& d)
{
    switch (d.kind) {
    case DeviceKind::Application:
        return {kAppVendorId, kAppProductId, L"TRELVIC Microelectronics", L"VEXA2 Programmer", 0xFF00, 1};
    case DeviceKind::Bootloader:
        return {kBootVendorId, kBootProductId, L"TRELVIC Microelectronics", L"VEXA2 Bootloader", 0xFF00, 1};
    case DeviceKind::OtherGeneration:
        return {kOtherGenVendorId, kOtherGenProductId, L"TRELVIC Microelectronics", L"VEXA1 Programmer", 0xFF00, 1};
    case DeviceKind::UnrelatedHid:
        break;
    }
    return {kUnrelatedVendorId, kUnrelatedProductId, L"Logitech", L"USB Receiver", 0x0001, 6};
}

// Builds one list entry in which each string is a separate heap copy. The caller owns the entry
// and must release it through freeInfo or hid_free_enumeration. Fields not set here stay zero from
// calloc.
hid_device_info* makeInfo(Sim& s, const Device& d)
{
    auto* i = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (!i)
        return nullptr;
    const Ident id = identOf(d);
    i->path = strdup(s.pathOf(d).c_str());
    i->vendor_id = id.vid;
    i->product_id = id.pid;
    i->serial_number = wdup(s.serialOf(d));
    i->release_number = 0x0201;
    i->manufacturer_string = wdup(id.manu);
    i->product_string = wdup(id.prod);
    i->usage_page = id.usage_page;
    i->usage = id.usage;
    i->interface_number = 0;
    i->next = nullptr;
    i->bus_type = HID_API_BUS_USB;
    return i;
}

void freeInfo(hid_device_info* i)
{
    std::free(i->path);
    std::free(i->serial_number);
    std::free(i->manufacturer_string);
    std::free(i->product_string);
    std::free(i);
}

// The raw pointer holds only while the caller keeps the mutex; after that a close may destroy the
// Handle. A null result means that the number is not, or no longer, open.
Handle* handleOf(Sim& s, int id)
{
    auto it = s.handles.find(id);
    return it == s.handles.end() ? nullptr : it->second.get();
}

Handle* handleOf(Sim& s, hid_device* dev)
{
    return dev ? handleOf(s, dev->id) : nullptr;
}

int readReport(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    Sim& s = Sim::get();
    std::unique_lock<std::mutex> lk(s.m);
    s.ensureInit();
    if (!dev)
        return -1;
    const int hid = dev->id;  // `dev` itself may be closed by another thread while this waits
    auto found = s.handles.find(hid);
    if (found == s.handles.end())
        return -1;
    const std::shared_ptr<Handle> waiter = found->second;  // its condition variable outlives a close
    const auto start = Clock::now();
    // A negative timeout means no deadline, and the largest time point stands for it so that the
    // comparisons below need no special case.
    const auto deadline = milliseconds < 0 ? Clock::time_point::max()
                                           : start + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto now = Clock::now();
        s.tick(now);
        // The handle is looked up on each pass, since another thread may have closed it during the
        // wait.
        Handle* h = handleOf(s, hid);
        if (!h)
            return -1;
        // Due reports are handed out before the dead check, so what had already fallen due when
        // the device left can still be read. A report longer than the buffer is cut, and its
        // remainder is lost because the report has left the queue.
        if (!h->queue.empty() && h->queue.front().due <= now) {
            Report r = std::move(h->queue.front());
            h->queue.pop_front();
            const size_t n = std::min(length, r.data.size());
            std::memcpy(data, r.data.data(), n);
            return static_cast<int>(n);
        }
        if (h->dead) {
            h->error = L"Device disconnected";
            return -1;
        }
        // This test follows the queue check, so a timeout of 0 still collects a report that is due
        // and otherwise returns 0 at once.
        if (now >= deadline)
            return 0;
        // Only this handle's device matters: its reports, its departure, a close of the handle.
        auto wake = std::min(deadline, s.nextEvent(h->device));
        // The sleep ends at the earliest of three times: the deadline, the device's next event, or
        // the due time of the first queued report. With a deadline 100 ms away and a report due in
        // 2 ms, it wakes after 2 ms. An early or spurious wake is harmless because the loop checks
        // everything again.
        if (!h->queue.empty())
            wake = std::min(wake, h->queue.front().due);
        // With nothing scheduled the wait is untimed; passing the largest time point to wait_until
        // can overflow when it is converted between clocks.
        if (wake == Clock::time_point::max())
            waiter->cv.wait(lk);
        else
            waiter->cv.wait_until(lk, wake);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int hid_init(void)
{
    Sim& s = Sim::get();
    std::lock_guard<std::mutex> lk(s.m);
    s.ensureInit();
    return 0;
}

__attribute__((visibility("default"))) int hid_exit(void)
{
    // Handles and simulator state are left as they are, so open devices keep working after this
    // call.
    return 0;
}

__attribute__((visibility("default"))) hid_device_info* hid_enumerate(unsigned short vendor_id,
                                                                        unsigned short product_id)
{
    Sim& s = Sim::get();
    // The mutex is taken before the state file transaction, so on return the transaction ends
    // first, while the mutex is still held.
    std::lock_guard<std::mutex> lk(s.m);
    const StateFileTxn txn(s);  // the device as other processes left it (mode, identity)
    s.tick(Clock::now());
    hid_device_info* head = nullptr;
    // tail points at the link to fill next, which keeps the list in the order of s.devices without
    // a special case for the first entry.
    hid_device_info** tail = &head;
    for (const auto& d : s.devices) {
        if (!d->present)
            continue;
        const Ident id = identOf(*d);
        // A zero vendor or product id matches any device, as hidapi defines it.
        if ((vendor_id && vendor_id != id.vid) || (product_id && product_id != id.pid))
            continue;
        if (hid_device_info* i = makeInfo(s, *d)) {
            *tail = i;
            tail = &i->next;
        }
    }
    s.last_error = head ? L"Success" : L"No HID devices found in the system.";
    return head;
}

__attribute__((visibility("default"))) void hid_free_enumeration(hid_device_info* devs)
{
    while (devs) {
        // The link has to be read before the entry that holds it is freed.
        hid_device_info* next = devs->next;
        freeInfo(devs);
        devs = next;
    }
}

__attribute__((visibility("default"))) hid_device* hid_open_path(const char* path)
{
    Sim& s = Sim::get();
    std::lock_guard<std::mutex> lk(s.m);
    const StateFileTxn txn(s);
    s.tick(Clock::now());
    if (!path) {
        s.last_error = L"Invalid path";
        return nullptr;
    }
    for (const auto& d : s.devices) {
        if (!d->present || s.pathOf(*d) != path)
            continue;
        // Each open creates its own Handle, so one device can be open several times with separate
        // queues. Handle numbers count upwards, so a closed number is not soon given to another
        // handle.
        auto h = std::make_shared<Handle>();
        h->id = s.next_handle_id++;
        h->device = d->id;
        s.handles[h->id] = h;
        s.last_error = L"Success";
        return new hid_device_{h->id};
    }
    s.last_error = L"Failed to open a device with path '" + std::wstring(path, path + std::strlen(path)) +
                   L"': No such file or directory";
    return nullptr;
}

__attribute__((visibility("default"))) hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                                                              const wchar_t* serial_number)
{
    // Only the path leaves the inner block. hid_open_path takes the same non-recursive mutex, so
    // calling it from inside would deadlock. It also checks again that the device is present,
    // which covers a departure between the two locks.
    std::string path;
    {
        Sim& s = Sim::get();
        std::lock_guard<std::mutex> lk(s.m);
        s.ensureInit();
        s.tick(Clock::now());
        for (const auto& d : s.devices) {
            const Ident id = identOf(*d);
            // The ids must match exactly here; zero is no wildcard as it is in hid_enumerate.
            // Without a serial number the first match wins.
            if (!d->present || id.vid != vendor_id || id.pid != product_id)
                continue;
            if (serial_number && s.serialOf(*d) != serial_number)
                continue;
            path = s.pathOf(*d);
            break;
        }
        if (path.empty()) {
            s.last_error = L"Device not found";
            return nullptr;
        }
    }
    return hid_open_path(path.c_str());
}

__attribute__((visibility("default"))) int hid_set_nonblocking(hid_device* dev, int nonblock)
{
    Sim& s = Sim::get();
    std::lock_guard<std::mutex> lk(s.m);
    Handle* h = handleOf(s, dev);
    if (!h)
        return -1;
    // Only hid_read looks at this flag; hid_read_timeout goes by its own argument.
    h->nonblocking = nonblock != 0;
    return 0;
}

__attribute__((visibility("default"))) int hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    Sim& s = Sim::get();
    std::unique_lock<std::mutex> lk(s.m);
    s.ensureInit();
    s.tick(Clock::now());
    Handle* h = handleOf(s, dev);
    if (!h)
        return -1;
    Device* d = s.find(h->device);
    if (h->dead || !d || !d->present) {
        h->error = L"Device disconnected";
        return -1;
    }
    if (!data || length < 1) {
        h->error = L"Invalid argument";
        return -1;
    }
    // With a last report at 10.0 ms the next slot is 11.0. A call entering at 10.3 sleeps until
    // 11.0 and records 11.0 even if it wakes at 11.4, so the following slot is 12.0. A call
    // entering at 15.0 does not sleep and records 15.0.
    if (s.usbTimingOf(*d)) {
        // one output report per millisecond on a full-speed interrupt endpoint
        const auto slot = d->last_out + std::chrono::milliseconds(1);
        const auto entered = Clock::now();
        const DeviceId did = d->id;
        const int hid = h->id;
        while (Clock::now() < slot) {
            lk.unlock();
            std::this_thread::sleep_until(slot);
            lk.lock();
        }
        s.tick(Clock::now());
        // The mutex was free during the sleep, so the old pointers may dangle; both objects are
        // found again by number.
        h = handleOf(s, hid);
        d = s.find(did);
        if (!h || h->dead || !d || !d->present)
            return -1;
        // A report that waited for its slot left in it: waking up late here is this process's
        // scheduling, not the bus's. Only a host that comes after its slot starts a later one.
        d->last_out = std::max(entered, slot);
    }
    // The first byte of data is the report number and is not passed on. Shorter packets are padded
    // with zeros and bytes beyond 64 are dropped, yet the return value counts the full length,
    // report number included.
    uint8_t pkt[64] = {};
    std::memcpy(pkt, data + 1, std::min<size_t>(length - 1, 64));
    // The command acts on the newest shared state, which is written before the state file's
    // lock goes. The file is written with the mutex let go: threads driving other programmers
    // do not wait for it.
    const DeviceId did = d->id;
    // The device is looked up again once the transaction has begun, and it may turn out to be
    // gone. endTxn must run exactly when beginTxn returned true, on the early return as well.
    const bool txn = s.beginTxn();
    d = s.find(did);
    if (!d || !d->present) {
        if (txn)
            s.endTxn();
        return -1;
    }
    // The flag is up only while the command is processed, so that a state write it asks for is put
    // off and can be done below without the mutex.
    s.defer_write = true;
    s.process(*d, pkt);
    s.defer_write = false;
    if (s.write_deferred) {
        s.write_deferred = false;
        // Path, text and sequence number are all taken under the mutex, so they belong to the same
        // state even if another thread changes it during the write. After the unlock neither h nor
        // d may be used.
        const std::string path = s.state_file;
        const std::string text = stateJson(s, true);
        const uint64_t seq = ++s.text_seq;
        lk.unlock();
        const bool written = s.writeText(path, text, seq);
        lk.lock();
        if (written)
            s.noteStateWritten(path);
    }
    if (txn)
        s.endTxn();
    return static_cast<int>(length);
}

__attribute__((visibility("default"))) int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                              int milliseconds)
{
    return readReport(dev, data, length, milliseconds);
}

__attribute__((visibility("default"))) int hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    // The flag is copied in a block of its own because readReport takes the mutex again. It turns
    // into a timeout of 0 for nonblocking handles and an endless wait for the rest.
    bool nb = false;
    {
        Sim& s = Sim::get();
        std::lock_guard<std::mutex> lk(s.m);
        Handle* h = handleOf(s, dev);
        if (!h)
            return -1;
        nb = h->nonblocking;
    }
    return readReport(dev, data, length, nb ? 0 : -1);
}

__attribute__((visibility("default"))) void hid_close(hid_device* dev)
{
    if (!dev)
        return;
    Sim& s = Sim::get();
    {
        std::lock_guard<std::mutex> lk(s.m);
        if (auto it = s.handles.find(dev->id); it != s.handles.end()) {
            // A woken reader needs the mutex, which is held until the handle is erased, so it
            // finds no handle and returns -1. Its own shared_ptr keeps the condition variable
            // alive until then.
            it->second->cv.notify_all();  // a reader waiting on it returns
            s.handles.erase(it);
        }
    }
    delete dev;
}

__attribute__((visibility("default"))) const wchar_t* hid_error(hid_device* dev)
{
    Sim& s = Sim::get();
    std::lock_guard<std::mutex> lk(s.m);
    // The text belongs to the handle, or to the Sim for a null or closed device, so the pointer is
    // good only until that error changes or the handle is closed.
    if (Handle* h = handleOf(s, dev))
        return h->error.c_str();
    return s.last_error.c_str();
}

// The rest of the API, so that a preloaded process never hands a simulated handle to the
// system library.

__attribute__((visibility("default"))) int hid_send_feature_report(hid_device*, const unsigned char*, size_t)
{
    return -1;
}

__attribute__((visibility("default"))) int hid_get_feature_report(hid_device*, unsigned char*, size_t)
{
    return -1;
}

__attribute__((visibility("default"))) int hid_get_input_report(hid_device*, unsigned char*, size_t)
{
    return -1;
}

namespace {
int copyString(hid_device* dev, wchar_t* string, size_t maxlen, int which)
{
    Sim& s = Sim::get();
    std::lock_guard<std::mutex> lk(s.m);
    Handle* h = handleOf(s, dev);
    Device* d = h ? s.find(h->device) : nullptr;
    // Refusing a zero maxlen also keeps maxlen - 1 below from wrapping around.
    if (!d || !string || maxlen == 0)
        return -1;
    const Ident id = identOf(*d);
    const std::wstring v = which == 0 ? id.manu : which == 1 ? id.prod : s.serialOf(*d);
    std::wcsncpy(string, v.c_str(), maxlen);
    // wcsncpy writes no terminator when the text fills the buffer. With maxlen 4, "VEXA2
    // Programmer" becomes "VEX".
    string[maxlen - 1] = L'\0';
    return 0;
}
}  // namespace

__attribute__((visibility("default"))) int hid_get_manufacturer_string(hid_device* dev, wchar_t* string,
                                                                         size_t maxlen)
{
    return copyString(dev, string, maxlen, 0);
}

__attribute__((visibility("default"))) int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copyString(dev, string, maxlen, 1);
}

__attribute__((visibility("default"))) int hid_get_serial_number_string(hid_device* dev, wchar_t* string,
                                                                          size_t maxlen)
{
    return copyString(dev, string, maxlen, 2);
}

__attribute__((visibility("default"))) int hid_get_indexed_string(hid_device*, int, wchar_t*, size_t)
{
    return -1;
}

__attribute__((visibility("default"))) hid_device_info* hid_get_device_info(hid_device* dev)
{
    // kept for the life of the handle's process; small and rare
    static thread_local hid_device_info* last = nullptr;
    Sim& s = Sim::get();
    std::lock_guard<std::mutex> lk(s.m);
    Handle* h = handleOf(s, dev);
    Device* d = h ? s.find(h->device) : nullptr;
    if (!d)
        return nullptr;
    // The entry from the previous successful call on this thread is released here, so a caller
    // must copy what it wants to keep and must not free the result. A failed lookup returns
    // earlier and leaves that entry intact.
    if (last)
        freeInfo(last);
    last = makeInfo(s, *d);
    return last;
}

__attribute__((visibility("default"))) const struct hid_api_version* hid_version(void)
{
    // The numbers come from the hidapi header used for the build, not from a system library found
    // at run time.
    static const hid_api_version v{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &v;
}

__attribute__((visibility("default"))) const char* hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

}  // extern "C"
