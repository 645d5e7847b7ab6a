// Owners of libzip's handles, and what an entry's Unix attributes say of it.
#pragma once

#include <QFile>
#include <QString>

#include <zip.h>

// An archive opened for reading; discarded (never written back) when it goes.
class ZipArchive {
public:
    explicit ZipArchive(const QString& path, int flags = ZIP_RDONLY)
    {
        int err = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), flags, &err);
    }
    ~ZipArchive()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    zip_t* get() const { return m_zip; }

private:
    zip_t* m_zip = nullptr;
};

// One entry of an archive opened for reading.
class ZipEntryFile {
public:
    ZipEntryFile(zip_t* zip, zip_uint64_t index) : m_file(zip_fopen_index(zip, index, 0)) {}
    ~ZipEntryFile()
    {
        if (m_file)
            zip_fclose(m_file);
    }
    ZipEntryFile(const ZipEntryFile&) = delete;
    ZipEntryFile& operator=(const ZipEntryFile&) = delete;
    zip_file_t* get() const { return m_file; }

private:
    zip_file_t* m_file;
};

namespace zip_entry {

constexpr quint32 UNIX_TYPE_MASK = 0170000;
constexpr quint32 UNIX_SYMLINK = 0120000;
constexpr quint32 UNIX_DIR = 0040000;

// The Unix mode of entry `index`; 0 when the archive was not made on Unix.
inline quint32 unixMode(zip_t* zip, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
        return attributes >> 16;
    return 0;
}

inline bool isSymlink(quint32 unix_mode)
{
    return (unix_mode & UNIX_TYPE_MASK) == UNIX_SYMLINK;
}

inline bool isDir(quint32 unix_mode)
{
    return (unix_mode & UNIX_TYPE_MASK) == UNIX_DIR;
}

} // namespace zip_entry
