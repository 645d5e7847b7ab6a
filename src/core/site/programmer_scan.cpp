/*
 * Finds the attached programmers and gives each an id under which a site can claim it. An
 * enumeration of HID devices is filtered by identify, which works on the records alone;
 * scanProgrammers then adds whether each one is claimed or, on request, the versions it reports.
 * The path lookups at the end run a fresh scan per call, so their answer depends on what is
 * plugged in at that moment.
 */
#include "site/programmer_scan.h"

#include "language/language_control.h"
#include "site/site_claim.h"
#include "usb_hid/usb_hid_find.h"
#include "vexa/vexa_device.h"

#include <map>

namespace {

// Check command parameter: English texts, rate 0.
constexpr std::uint8_t CHECK_PARAM = 0x80;

ProgrammerKind kindOfIndex(int index)
{
    if (index == VexaDevice::OBJ_DEV_IDX)
        return ProgrammerKind::Application;
    if (index == VexaDevice::BOOTLOADER_DEV_IDX)
        return ProgrammerKind::Bootloader;
    return ProgrammerKind::OtherGeneration;
}

std::vector<int> askVersions(const QString& path)
{
    VexaDevice vexa;
    if (!vexa.transport().open(path.toStdString()))
        return {};
    // The result is held in c so that the device is closed before the outcome is looked at, on
    // success and failure alike.
    const CheckVexaResult c = vexa.checkVexa({CHECK_PARAM});
    vexa.close();
    if (!c.ret)
        return {};
    // The order is fixed: hardware version, software version, then the chip models. An empty list
    // means that the device did not open or the check failed.
    std::vector<int> versions{c.hard_v, c.soft_v};
    versions.insert(versions.end(), c.chip_models.begin(), c.chip_models.end());
    return versions;
}

} // namespace

QString programmerKindName(ProgrammerKind kind)
{
    switch (kind) {
    case ProgrammerKind::Application: return QStringLiteral("application");
    case ProgrammerKind::Bootloader: return QStringLiteral("bootloader");
    case ProgrammerKind::OtherGeneration: break;
    }
    return QStringLiteral("other");
}

std::vector<ProgrammerInfo> programmer_scan::identify(const std::vector<HidDeviceRecord>& records)
{
    const std::vector<HidCandidate> candidates = HidFind::matchIdAndStrings(
        records, VexaDevice::VEXA2_ID_LIST, VexaDevice::VEXA_manufacturer_str, VexaDevice::VEXA_product_str);
    // The candidate list is ordered by the ID list; the programmers are listed as enumerated.
    std::map<std::string, int> index_of;
    // A path listed twice keeps its first index, since emplace does not overwrite.
    for (const HidCandidate& c : candidates)
        index_of.emplace(c.path, c.index);
    // Serials are counted over the matching programmers only, and in a pass of their own, because
    // the first id can be chosen only once the last record has been counted.
    std::map<std::wstring, int> serial_uses;
    for (const HidDeviceRecord& r : records) {
        if (index_of.count(r.path) && !r.serial_number.empty())
            ++serial_uses[r.serial_number];
    }
    std::vector<ProgrammerInfo> out;
    for (const HidDeviceRecord& r : records) {
        const auto found = index_of.find(r.path);
        if (found == index_of.end())
            continue;
        ProgrammerInfo info;
        info.kind = kindOfIndex(found->second);
        info.identity.path = QString::fromStdString(r.path);
        info.identity.serial = QString::fromStdWString(r.serial_number);
        const bool unique_serial = !r.serial_number.empty() && serial_uses[r.serial_number] == 1;
        // Two programmers with serial "A1" both get their paths as ids and are marked shared; a
        // lone "B2" keeps "B2". An empty serial also leads to the path, but is not marked as
        // shared.
        info.identity.id = unique_serial ? info.identity.serial : info.identity.path;
        info.identity.shared_serial = !r.serial_number.empty() && !unique_serial;
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<ProgrammerInfo> scanProgrammers(bool ask_versions)
{
    std::vector<ProgrammerInfo> out = programmer_scan::identify(HidFind().findHidDevices());
    for (ProgrammerInfo& info : out) {
        if (!ask_versions || info.kind == ProgrammerKind::Bootloader) {
            info.claimed = SiteClaim::isClaimed(info.identity.id);
            continue;
        }
        // Held for the one check, so that no site starts on it in between.
        SiteClaim probe;
        // A refused claim counts as taken only if isClaimed confirms it; otherwise the versions
        // are still asked for.
        if (!probe.acquire(info.identity.id, nullptr) && SiteClaim::isClaimed(info.identity.id)) {
            info.claimed = true;
            continue;
        }
        info.versions = askVersions(info.identity.path);
    }
    return out;
}

SiteIdentity identityOfPath(const std::string& path)
{
    const QString text = QString::fromStdString(path);
    for (const ProgrammerInfo& p : scanProgrammers(false)) {
        if (p.identity.path == text)
            return p.identity;
    }
    // A path the scan does not list still gets a usable id, the path itself.
    SiteIdentity unknown;
    unknown.id = text;
    unknown.path = text;
    return unknown;
}

QString siteIdOfPath(const std::string& path)
{
    return identityOfPath(path).id;
}

QString sharedSerialWarning(const SiteIdentity& identity, const LanguageControl& language)
{
    return identity.shared_serial ? language.getStr("SITE_SERIAL_SHARED").arg(identity.serial) : QString();
}
