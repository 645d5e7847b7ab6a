// The production record as a CSV file: the rows one run adds (download --record) or an export
// of the store (record export). Header once:
//   time,station,programmer,programmer_path,operator,project,chip,mode,roll_data,pg_crc,result,reason,seconds
// roll_data of a series the store defines holds its serial as people read it too: "000123 (3030
// 3030 3132 33)"; time in UTC (ISO 8601), pg_crc in hexadecimal with 0x ("0x000063C4"; files written by
// earlier versions hold it without the prefix, "63C4", and rows are appended to them as they are).
//
// An appended file is opened before the first burn and kept open, so a record that cannot be
// written stops the run before a chip is touched; each row is on disk (synced) when append()
// returns. The file is never read whole: only its first line (is it a record of this layout?)
// and its last byte (was a line cut short?). Anything but a regular file is refused.
#pragma once

#include "ledger/unit_record.h"

#include <QString>

#include <memory>

namespace platform {
class AppendFile;
}

class RecordCsv {
public:
    static const QString HEADER;
    // The layout before the programmer's USB path had a column of its own: a file begun in it
    // is appended to in it.
    static const QString HEADER_WITHOUT_PATH;

    RecordCsv();
    ~RecordCsv();
    RecordCsv(const RecordCsv&) = delete;
    RecordCsv& operator=(const RecordCsv&) = delete;

    // Opens `path` (its file-system bytes as QFile::encodeName gives them) for appending; an
    // existing file must begin with HEADER (or HEADER_WITHOUT_PATH). False with `error` set
    // otherwise.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return bool(m_file); }
    // Appends one row (the header first into an empty file) and syncs it to disk.
    bool append(const UnitRecord& row, QString* error);

    // One CSV line without its line end; fields holding a comma, a quote or a line end quoted.
    // Without `with_path`, in the layout of HEADER_WITHOUT_PATH.
    static QString csvLine(const UnitRecord& row, bool with_path = true);
    static QString timeText(const QDateTime& time);
    // One field as a CSV line holds it (quoted when it holds a comma, a quote or a line end).
    static QString csvField(const QString& text);

private:
    QString m_path;
    std::unique_ptr<platform::AppendFile> m_file;
    bool m_with_path = true;  // the file's layout
};
