// The programmer firmware file the tool carries ("Vexa2.1_bootloader_app.bin"): its application
// image, the version text of a version list, and the export of the whole file under a name that
// tells the firmware version ("VEXA_V2.0026.4710.4711.bin").
//
// The file holds the programmer's bootloader in its first 40960 bytes and the application after
// it; a firmware update writes only the application. The files this tool builds carry a version
// tag in the application:
//   "VXAVER", hardware version (1 byte), software version (2 bytes), the number of chip models
//   (1 byte), the chip models (2 bytes each), the application's length in bytes (4 bytes)
// (numbers little-endian): the version list the programmer reports once it runs that application.
// The programmer maker's own file carries no such tag. It is checked for what needs no tag (the
// sizes, a bootloader part that is not blank, an application part that is not blank), and the
// update then judges it by what the programmer reports after it: the version list the tool
// expects (Version::vexa_version).
#pragma once

#include "vexa/vexa_bytes.h"

#include <QString>

#include <vector>

class ResControl;

// A firmware file read and checked before anything of it reaches a programmer.
struct FirmwareImage {
    bool ok = false;
    QString error;                // why the file is refused; meaningful when !ok
    VexaBytes app;                // the application part
    bool tagged = false;          // the application carries our version tag
    // The version list the programmer must report once it runs the application (hard, soft,
    // chip models): the tag's, or for an image without a tag the list the tool expects.
    std::vector<int> version;
};

struct FirmwareExportResult {
    bool ok = false;
    QString path;   // the file written (absolute); meaningful when ok
    QString error;  // why it failed; meaningful when !ok
};

class VexaFirmwareFile {
public:
    static constexpr qint64 BOOTLOADER_SIZE = 40960;
    // Bounds of the application part: room for its version tag, and the application area of a
    // programmer with 1 MiB of flash.
    static constexpr qint64 APP_MIN_SIZE = 1024;
    static constexpr qint64 APP_MAX_SIZE = 1024 * 1024 - BOOTLOADER_SIZE;
    // Resource key of the firmware file.
    static const QString RES_KEY;

    // Reads the firmware file at `path` (a regular file only: a pipe or device is refused, never
    // read) and checks it as checkImage does.
    static FirmwareImage readImage(const QString& path);
    // Checks the whole content of a firmware file: its size (a bootloader part and an application
    // within APP_MIN_SIZE..APP_MAX_SIZE), the bootloader part (not blank, no application's version
    // tag in it), the application part (not blank) and, when the application carries a version
    // tag, the tag (whole, with at least one chip model and the application's true length, so a
    // cut or padded copy is refused). An application without a tag is taken (the maker's file).
    static FirmwareImage checkImage(const QByteArray& file, const std::vector<int>& expected);
    // The same against the version list this tool expects.
    static FirmwareImage checkImage(const QByteArray& file);
    // The application part of a file that passes readImage; empty otherwise.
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
