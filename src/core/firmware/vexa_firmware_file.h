// The programmer firmware file the tool carries ("Vexa2.1_bootloader_app.bin"): its application
// image, the version text of a version list, and the export of the whole file under a name that
// tells the firmware version ("VEXA_V2.0026.4710.4711.bin").
//
// The file holds the programmer's bootloader in its first 40960 bytes and the application after
// it; a firmware update writes only the application.
#pragma once

#include "vexa/vexa_bytes.h"

#include <QString>

#include <vector>

class ResControl;

struct FirmwareExportResult {
    bool ok = false;
    QString path;   // the file written (absolute); meaningful when ok
    QString error;  // why it failed; meaningful when !ok
};

class VexaFirmwareFile {
public:
    static constexpr qint64 BOOTLOADER_SIZE = 40960;
    // Resource key of the firmware file.
    static const QString RES_KEY;

    // The application image: the file's bytes after the bootloader part. Empty when the file
    // cannot be read or holds nothing after the bootloader part.
    static VexaBytes readAppImage(const QString& path);

    // The first element in decimal, then each further one as "." and four digits with leading
    // zeros: [2, 26, 4710, 4711] gives "2.0026.4710.4711".
    static QString versionText(const std::vector<int>& version);

    // "VEXA_V" + versionText + the source's suffix: "VEXA_V2.0026.4710.4711.bin".
    static QString exportFileName(const std::vector<int>& version, const QString& source_name);
    // The file to export: "res/file/<name>" under the current working folder when it exists
    // there, else the file shipped in the tool's base folder.
    static QString exportSource(const ResControl& res);
    // The folder of the export, relative to the current working folder: "." for a single-file
    // build (self mode 1), ".." otherwise.
    static QString exportFolder(int self_mode);
    // Copies `source` into `folder` under exportFileName, replacing a file of that name; the old
    // file stays whole when the copy fails.
    static FirmwareExportResult exportFirmware(const QString& source, const QString& folder,
                                               const std::vector<int>& version);
};
