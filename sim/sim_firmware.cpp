// The bootloader: checking, erasing and writing the application, verify and jump.
#include "sim_wire.h"

#include <algorithm>

namespace vexasim::detail::wire {

namespace {

// Plays the bootloader during an application update, with the progress kept in the device between
// commands. 0x6B erases, 0x6C opens a stream if an erase came before, 0x6D appends packets to
// new_app, and 0x6E checks the result, installs it and schedules the return as an application.
// 0x6A only compares the installed image. The expected size and sum stay in force until another
// command brings new ones.
constexpr uint32_t APP_BUF = 4096;

uint32_t sum24(const Bytes& b)
{
    uint32_t s = 0;
    for (uint8_t x : b)
        s += x;
    return s & 0xFFFFFF;
}

// Only a 6-byte payload counts; any other length keeps the earlier values. 00 10 00 34 12 00 means
// size 4096 and sum 0x1234.
void takeExpect(Device& d, const Bytes& p)
{
    if (p.size() == 6) {
        d.have_expect = true;
        d.expect_size = le(p.data(), 3);
        d.expect_sum = le(p.data() + 3, 3);
    }
}

std::optional<Versions> versionFromImage(const Bytes& img)
{
    static const char tag[] = "VXAVER";
    // Searches for six characters, leaving out the string's closing zero. After the tag, 03 04 01
    // 01 66 12 reads as hard_v 3, soft_v 260 and one model, 4710.
    auto it = std::search(img.begin(), img.end(), tag, tag + 6);
    if (it == img.end())
        return std::nullopt;
    size_t off = static_cast<size_t>(it - img.begin()) + 6;
    if (off + 4 > img.size())
        return std::nullopt;
    Versions v;
    v.hard_v = img[off];
    v.soft_v = static_cast<uint16_t>(le(&img[off + 1], 2));
    const size_t n = img[off + 3];
    if (off + 4 + 2 * n > img.size() || n > 27)
        return std::nullopt;
    v.chip_models.clear();
    for (size_t k = 0; k < n; ++k)
        v.chip_models.push_back(static_cast<uint16_t>(le(&img[off + 4 + 2 * k], 2)));
    return v;
}

}  // namespace

void bootCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p)
{
    switch (cmd) {
    case 0x60: s.emit(d, cmd, {OK}); return;
    case 0x6A:
        if (p.size() != 6) {
            s.emit(d, cmd, {FAIL});
            return;
        }
        takeExpect(d, p);
        s.emit(d, cmd, {OK, flag(!d.app_image.empty() && d.app_image.size() == d.expect_size &&
                                 sum24(d.app_image) == d.expect_sum)});
        return;
    case 0x6B:
        takeExpect(d, p);
        d.app_image.clear();
        d.new_app.clear();
        d.app_erased = true;
        d.app_started = false;
        s.emit(d, cmd, {OK, OK}, 50);
        s.stateChanged(d);
        return;
    case 0x6C:
        takeExpect(d, p);
        d.app_started = d.app_erased;
        d.new_app.clear();
        s.emit(d, cmd, {flag(d.app_erased), flag(d.app_erased)});
        return;
    case 0x6D: {
        if (!d.app_started || (d.have_expect && d.new_app.size() + p.size() > d.expect_size)) {
            s.emit(d, cmd, {FAIL});
            return;
        }
        // Going from 4000 to 4100 bytes crosses 4096 and is acknowledged; going from 4100 to 4200
        // is not, unless 4200 is the expected size.
        const size_t before = d.new_app.size();
        d.new_app.insert(d.new_app.end(), p.begin(), p.end());
        const size_t after = d.new_app.size();
        // one acknowledgement per filled 4096-byte buffer and one at the end of the image,
        // never two for the same packet
        if (after / APP_BUF > before / APP_BUF || (d.have_expect && after == d.expect_size))
            s.emit(d, cmd, {OK}, 2);
        return;
    }
    case 0x6E: {
        takeExpect(d, p);
        // Without an open stream the installed image is checked instead, so 0x6E can also start an
        // application that is already there.
        const Bytes cand = d.app_started ? d.new_app : d.app_image;
        const bool good = !cand.empty() &&
                          (!d.have_expect || (cand.size() == d.expect_size && sum24(cand) == d.expect_sum));
        if (!good) {
            s.emit(d, cmd, {OK, FAIL}, 20);
            return;
        }
        if (d.app_started)
            ++d.app_writes;
        d.app_image = cand;
        if (auto v = versionFromImage(cand); v && !d.stale_versions)
            d.versions = *v;
        else if (!v && d.untagged_versions && !d.stale_versions)
            d.versions = *d.untagged_versions;
        // The flag holds back the new version numbers for one successful update only.
        d.stale_versions = false;
        s.emit(d, cmd, {OK, OK}, 20);
        s.scheduleReenumerate(d, DeviceKind::Application, 40);
        s.stateChanged(d);
        return;
    }
    default:
        return;  // the bootloader ignores everything else
    }
}

}  // namespace vexasim::detail::wire
