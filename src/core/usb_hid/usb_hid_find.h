// Discovery of HID devices and of candidate programmers by USB IDs and by string prefixes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One enumerated HID device.
struct HidDeviceRecord {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::wstring serial_number;
    std::uint16_t release_number = 0;
    std::wstring manufacturer_string;
    std::wstring product_string;
    bool has_manufacturer_string = false;
    bool has_product_string = false;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    int interface_number = -1;
};

// One candidate: `index` is the position of the matching entry of the searched ID list,
// or -1 for a device matched only by its manufacturer/product strings.
struct HidCandidate {
    int index = -1;
    std::string path;
};

using HidIdPair = std::pair<std::uint16_t, std::uint16_t>;  // (vendor ID, product ID)

class HidFind {
public:
    // Every HID device present, in the order the system reports them.
    std::vector<HidDeviceRecord> findHidDevices() const;
    std::vector<std::string> findAllDevicePath() const;
    // Devices with these IDs; a non-empty filter keeps paths that contain it (case-insensitive).
    std::vector<std::string> findIdDevicePath(std::uint16_t vid, std::uint16_t pid,
                                              const std::string& filter_str = std::string()) const;
    // For each entry of the list in order, every matching device in enumeration order.
    std::vector<HidCandidate> findListIdDevicePath(const std::vector<HidIdPair>& id_list) const;
    // As above, then the devices not yet listed whose strings begin with the given prefixes (index -1).
    std::vector<HidCandidate> findListIdAndManuProductDevicePath(const std::vector<HidIdPair>& id_list,
                                                                 const std::wstring& manu_str = std::wstring(),
                                                                 const std::wstring& prodct_str = std::wstring()) const;

    // The candidate list of an already enumerated device list (one enumeration serves both steps).
    static std::vector<HidCandidate> matchIdList(const std::vector<HidDeviceRecord>& devices,
                                                 const std::vector<HidIdPair>& id_list);
    static std::vector<HidCandidate> matchIdAndStrings(const std::vector<HidDeviceRecord>& devices,
                                                       const std::vector<HidIdPair>& id_list,
                                                       const std::wstring& manu_str, const std::wstring& prodct_str);
};
