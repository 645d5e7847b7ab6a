// The programmers on the bus, each with its site identity, its mode and, when asked, the
// versions its check command reports.
#pragma once

#include "site/site_identity.h"

#include <QString>

#include <vector>

struct HidDeviceRecord;
class LanguageControl;

enum class ProgrammerKind { Application, Bootloader, OtherGeneration };

// "application", "bootloader", "other".
QString programmerKindName(ProgrammerKind kind);

struct ProgrammerInfo {
    SiteIdentity identity;
    ProgrammerKind kind = ProgrammerKind::Application;
    std::vector<int> versions;   // [hardware, software, chip models...] from the check command; empty if not asked / no answer
    bool claimed = false;        // a site (this process or another) holds it now
};

// Every Vexa programmer on the bus, in enumeration order (one enumeration). With `ask_versions`
// each programmer that nobody claims is opened for one check command (a bootloader ignores
// that command and is not asked).
std::vector<ProgrammerInfo> scanProgrammers(bool ask_versions);

// The site id of the programmer at `path` (its USB serial number where it reports one, else the
// path; one enumeration), as the record, the gang view and the command devices name it.
QString siteIdOfPath(const std::string& path);
// The programmer at `path` as one enumeration finds it (only its path known when it is not there).
SiteIdentity identityOfPath(const std::string& path);
// The warning a programmer that shares its serial number with another one is shown with, in the
// operator's language ("" for a programmer with a serial of its own).
QString sharedSerialWarning(const SiteIdentity& identity, const LanguageControl& language);

namespace programmer_scan {

// The programmers among enumerated devices, in the order the devices were enumerated, without
// the claim and versions. A serial number that more than one programmer reports tells them
// apart from nothing: those programmers are known by their paths.
std::vector<ProgrammerInfo> identify(const std::vector<HidDeviceRecord>& records);

} // namespace programmer_scan
