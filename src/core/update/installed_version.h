// The highest version of the tool installed here, kept so that a genuinely signed but older
// release (an old archive replayed by a server, or a mistaken announcement) is not installed
// over a newer one unless a downgrade is asked for. A small JSON file of its own beside the
// settings file in the working folder, "TRV470x Download Tool.installed":
//
//     {"highest_version": 24000}
//
// An update never writes it (ReleaseManifest::isProtectedName). A missing or unreadable file
// counts as nothing recorded; the running version always counts as installed. Any thread.
#pragma once

#include <QString>

class InstalledVersion {
public:
    static const QString FILE_NAME;

    // The file's absolute path in the current working folder.
    static QString filePath();
    // The highest version recorded, -1 when none is.
    static int recorded();
    // The highest of what is recorded and `running` (the running tool's own version).
    static int highest(int running);
    // Records `version` when it is above what is recorded; false (with the reason in `error`)
    // when the file cannot be written.
    static bool record(int version, QString* error = nullptr);
};
