// Writes zip archives for the tests with libzip, entry names exactly as given (libzip does not
// clean them), optionally with Unix modes: executable programs and symbolic links.
#pragma once

#include <QFile>
#include <QString>

#include <zip.h>

#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string data;
    bool symlink = false;      // a Unix symbolic link whose target is `data`
    bool dir = false;
    unsigned unix_mode = 0;    // e.g. 0100755 for an executable file; 0 leaves libzip's default
};

inline bool writeZip(const QString& path, const std::vector<ZipEntry>& entries)
{
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return false;
    for (const ZipEntry& e : entries) {
        zip_int64_t idx;
        if (e.dir) {
            idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
            if (!src) {
                zip_discard(za);
                return false;
            }
            idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (idx < 0)
                zip_source_free(src);
        }
        if (idx < 0) {
            zip_discard(za);
            return false;
        }
        const unsigned mode = e.symlink ? 0120777u : e.unix_mode;
        if (mode != 0)
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    return zip_close(za) == 0;
}
