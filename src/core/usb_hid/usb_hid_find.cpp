/*
 * Lists the HID devices through hidapi as records of its own and selects paths from them by USB
 * IDs or by string prefixes. Each find method enumerates afresh, so its result is a snapshot. The
 * two searches by ID list pass that snapshot to the static match functions, which touch no device
 * and can work on a list the caller already has.
 */
#include "usb_hid/usb_hid_find.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cctype>

namespace {

bool startsWith(const std::wstring& text, const std::wstring& prefix)
{
    // The length is compared first, since std::equal reads as many characters of `text` as the
    // prefix has. An empty prefix matches any text, and case counts.
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

std::string upper(std::string s)
{
    // toupper is undefined for negative values, so the characters pass as unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

} // namespace

std::vector<HidDeviceRecord> HidFind::findHidDevices() const
{
    std::vector<HidDeviceRecord> out;
    // Zero for both IDs matches every vendor and product. A null list, from no devices or a
    // failure, gives an empty result.
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d; d = d->next) {
        HidDeviceRecord r;
        // hidapi may leave a string null, and building a std::string from null is undefined.
        if (d->path)
            r.path = d->path;
        r.vendor_id = d->vendor_id;
        r.product_id = d->product_id;
        if (d->serial_number)
            r.serial_number = d->serial_number;
        r.release_number = d->release_number;
        if (d->manufacturer_string) {
            r.manufacturer_string = d->manufacturer_string;
            // Tells a string that is present but empty from one the device did not give.
            r.has_manufacturer_string = true;
        }
        if (d->product_string) {
            r.product_string = d->product_string;
            r.has_product_string = true;
        }
        r.usage_page = d->usage_page;
        r.usage = d->usage;
        r.interface_number = d->interface_number;
        out.push_back(std::move(r));
    }
    // The records hold copies, so the list can go now.
    if (list)
        hid_free_enumeration(list);
    return out;
}

std::vector<std::string> HidFind::findAllDevicePath() const
{
    std::vector<std::string> out;
    for (const HidDeviceRecord& r : findHidDevices())
        out.push_back(r.path);
    return out;
}

std::vector<std::string> HidFind::findIdDevicePath(std::uint16_t vid, std::uint16_t pid,
                                                   const std::string& filter_str) const
{
    std::vector<std::string> out;
    // Both sides are upper-cased, so "mi_01" finds a path with "MI_01".
    const std::string filter = upper(filter_str);
    for (const HidDeviceRecord& r : findHidDevices()) {
        if (r.vendor_id != vid || r.product_id != pid)
            continue;
        if (!filter.empty() && upper(r.path).find(filter) == std::string::npos)
            continue;
        out.push_back(r.path);
    }
    return out;
}

std::vector<HidCandidate> HidFind::matchIdList(const std::vector<HidDeviceRecord>& devices,
                                               const std::vector<HidIdPair>& id_list)
{
    std::vector<HidCandidate> out;
    // The ID list is the outer loop, so its order ranks the result: with IDs A, B and devices B1,
    // A1 the result is (0, A1), (1, B1). A pair listed twice yields its devices twice.
    for (std::size_t i = 0; i < id_list.size(); ++i) {
        for (const HidDeviceRecord& r : devices) {
            if (r.vendor_id == id_list[i].first && r.product_id == id_list[i].second)
                out.push_back({static_cast<int>(i), r.path});
        }
    }
    return out;
}

std::vector<HidCandidate> HidFind::matchIdAndStrings(const std::vector<HidDeviceRecord>& devices,
                                                     const std::vector<HidIdPair>& id_list,
                                                     const std::wstring& manu_str, const std::wstring& prodct_str)
{
    std::vector<HidCandidate> out = matchIdList(devices, id_list);
    // Needed because an empty prefix matches: without this return, every device with a
    // manufacturer string would be added.
    if (manu_str.empty() && prodct_str.empty())
        return out;
    for (const HidDeviceRecord& r : devices) {
        // `out` grows in this loop, so a path shared by several records is added here only once.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const HidCandidate& c) { return c.path == r.path; });
        if (listed)
            continue;
        bool take;
        // With both prefixes given, both must match. A device that lacks a string asked for is
        // left out, even if the other one fits.
        if (!prodct_str.empty()) {
            take = r.has_product_string && startsWith(r.product_string, prodct_str);
            if (take && !manu_str.empty())
                take = r.has_manufacturer_string && startsWith(r.manufacturer_string, manu_str);
        } else {
            take = r.has_manufacturer_string && startsWith(r.manufacturer_string, manu_str);
        }
        // No entry of the ID list led here, so there is no position to give.
        if (take)
            out.push_back({-1, r.path});
    }
    return out;
}

std::vector<HidCandidate> HidFind::findListIdDevicePath(const std::vector<HidIdPair>& id_list) const
{
    return matchIdList(findHidDevices(), id_list);
}

std::vector<HidCandidate> HidFind::findListIdAndManuProductDevicePath(const std::vector<HidIdPair>& id_list,
                                                                      const std::wstring& manu_str,
                                                                      const std::wstring& prodct_str) const
{
    // One enumeration serves the ID and the string step, so both see the same devices.
    return matchIdAndStrings(findHidDevices(), id_list, manu_str, prodct_str);
}
