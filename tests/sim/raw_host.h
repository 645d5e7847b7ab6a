// A minimal host written straight on the hidapi C calls, to drive the simulated programmer
// without any of the tool's own code.
#pragma once

#include "vexasim_control.h"

#include <hidapi/hidapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class RawHost {
public:
    RawHost() = default;
    ~RawHost() { close(); }
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    // Opens the first present device with these IDs.
    bool open(uint16_t vid = vexasim::kAppVendorId, uint16_t pid = vexasim::kAppProductId)
    {
        close();
        hid_device_info* list = hid_enumerate(vid, pid);
        if (!list)
            return false;
        dev_ = hid_open_path(list->path);
        hid_free_enumeration(list);
        if (dev_)
            hid_set_nonblocking(dev_, 1);
        return dev_ != nullptr;
    }

    // Opens the device at this path.
    bool openPath(const std::string& path)
    {
        close();
        dev_ = hid_open_path(path.c_str());
        if (dev_)
            hid_set_nonblocking(dev_, 1);
        return dev_ != nullptr;
    }

    void close()
    {
        if (dev_)
            hid_close(dev_);
        dev_ = nullptr;
    }

    hid_device* handle() const { return dev_; }

    // Writes one command packet (report ID 0, code, length, payload, zero padding).
    bool send(uint8_t cmd, const Bytes& payload = {})
    {
        uint8_t buf[65] = {};
        buf[1] = cmd;
        buf[2] = static_cast<uint8_t>(payload.size());
        for (size_t i = 0; i < payload.size() && i < 62; ++i)
            buf[3 + i] = payload[i];
        return hid_write(dev_, buf, sizeof buf) == 65;
    }

    // One input report as it arrived (empty on timeout, nullopt on error).
    std::optional<Bytes> readRaw(int timeout_ms = 200)
    {
        uint8_t buf[64] = {};
        const int n = hid_read_timeout(dev_, buf, sizeof buf, timeout_ms);
        if (n < 0)
            return std::nullopt;
        return Bytes(buf, buf + n);
    }

    // Payload of the next report if it is a full report for `cmd`; nullopt otherwise.
    std::optional<Bytes> reply(uint8_t cmd, int timeout_ms = 200)
    {
        auto r = readRaw(timeout_ms);
        if (!r || r->size() != 64 || (*r)[0] != cmd || (*r)[1] > 62)
            return std::nullopt;
        return Bytes(r->begin() + 2, r->begin() + 2 + (*r)[1]);
    }

    std::optional<Bytes> exchange(uint8_t cmd, const Bytes& payload = {}, int timeout_ms = 200)
    {
        if (!send(cmd, payload))
            return std::nullopt;
        return reply(cmd, timeout_ms);
    }

    // Sends a block as a marked run; with fun >= 0 the first packet carries that function byte.
    // Returns the acknowledgement of the first packet.
    std::optional<Bytes> sendMarked(uint8_t cmd, const Bytes& block, int fun = -1)
    {
        size_t off = 0;
        const size_t first_cap = fun >= 0 ? 60 : 61;
        Bytes p;
        p.push_back(block.size() <= first_cap ? 3 : 0);
        if (fun >= 0)
            p.push_back(static_cast<uint8_t>(fun));
        const size_t n = std::min(first_cap, block.size());
        p.insert(p.end(), block.begin(), block.begin() + static_cast<long>(n));
        off = n;
        auto ack = exchange(cmd, p);
        while (ack && off < block.size()) {
            const size_t rest = block.size() - off;
            const size_t k = std::min<size_t>(61, rest);
            Bytes q{static_cast<uint8_t>(rest <= 61 ? 2 : 1)};
            q.insert(q.end(), block.begin() + static_cast<long>(off), block.begin() + static_cast<long>(off + k));
            if (!send(cmd, q))
                return std::nullopt;
            off += k;
        }
        return ack;
    }

    // Streams program data in 62-byte packets the way the tool does and returns the number of
    // acknowledgements (payload 55 or 35) read; -1 when one was missing or wrong.
    int stream(uint8_t cmd, const Bytes& data, uint32_t buf = 256, bool second_ack = true)
    {
        uint32_t sent = 0, acked = 0;
        int acks = 0;
        const uint32_t size = static_cast<uint32_t>(data.size());
        while (sent < size) {
            const uint32_t n = std::min<uint32_t>(62, size - sent);
            if (!send(cmd, Bytes(data.begin() + sent, data.begin() + sent + n)))
                return -1;
            sent += n;
            const uint32_t full = sent / buf;
            if (full > acked || sent == size) {
                const bool two = second_ack && full > acked && sent == size && full * buf < size;
                acked = full;
                for (int i = 0; i < (two ? 2 : 1); ++i) {
                    auto r = reply(cmd, 2000);
                    if (!r || r->size() != 1 || ((*r)[0] != 0x55 && (*r)[0] != 0x35))
                        return -1;
                    ++acks;
                }
            }
        }
        return acks;
    }

private:
    hid_device* dev_ = nullptr;
};

// Helpers for building what the tool would send.
inline void putLe(Bytes& out, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t programSum(const Bytes& b)
{
    uint32_t s = 0;
    for (uint8_t x : b)
        s += x == 0 ? 256u : x;
    return s;
}

inline uint32_t transferSum(const Bytes& b)
{
    uint32_t s = 0;
    for (uint8_t x : b)
        s += x == 0 ? 1u : x;
    return s;
}

// Program table entry bytes: address (words), size, checksum, CRC-32 0.
inline Bytes tableEntry(uint32_t addr, const Bytes& prog)
{
    Bytes t;
    putLe(t, addr, 3);
    putLe(t, static_cast<uint32_t>(prog.size()), 3);
    putLe(t, programSum(prog), 4);
    putLe(t, 0, 4);
    return t;
}

// Project image of one program.
inline Bytes projectImage(const std::string& name, uint32_t addr, const Bytes& prog)
{
    Bytes img(name.begin(), name.end());
    img.resize(26, 0);
    putLe(img, programSum(prog), 4);
    img.push_back(1);
    const Bytes e = tableEntry(addr, prog);
    img.insert(img.end(), e.begin(), e.end());
    return img;
}

inline Bytes pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}
