// The production record as a CSV file: the rows one run adds (download --record) or an export
// of the store (record export). Header once:
//   time,station,programmer,programmer_path,operator,project,chip,mode,roll_data,pg_crc,result,reason,seconds,
//   tool_version,firmware,chip_id,job,work_order,lot,site_cycles,serial_text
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
    // The layout before the columns that trace each unit (tool_version and after): a file begun
    // in it is appended to in it.
    static const QString HEADER_WITHOUT_TRACE;

    // The columns a line holds: every one, or those of an earlier layout.
    enum class Layout { Full, WithoutTrace, WithoutPath };

    RecordCsv();
    ~RecordCsv();
    RecordCsv(const RecordCsv&) = delete;
    RecordCsv& operator=(const RecordCsv&) = delete;

    // Opens `path` (its file-system bytes as QFile::encodeName gives them) for appending; an
    // existing file must begin with HEADER (or an earlier layout's header). False with `error` set
    // otherwise.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return bool(m_file); }
    // Appends one row (the header first into an empty file) and syncs it to disk.
    bool append(const UnitRecord& row, QString* error);

    // One CSV line without its line end; fields holding a comma, a quote or a line end quoted.
    static QString csvLine(const UnitRecord& row, Layout layout = Layout::Full);
    // The site_cycles column: "" for a row not counted.
    static QString cyclesText(qint64 site_cycles);
    static QString timeText(const QDateTime& time);
    // One field as a CSV line holds it (quoted when it holds a comma, a quote or a line end).
    static QString csvField(const QString& text);

private:
    QString m_path;
    std::unique_ptr<platform::AppendFile> m_file;
    Layout m_layout = Layout::Full;  // the file's
};
