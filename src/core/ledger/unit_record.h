// One row of the production record: one attempt to burn one chip (or one block of serials handed
// to a programmer for offline burning), as the serial store keeps it.
#pragma once

#include <QDateTime>
#include <QString>

enum class UnitResult {
    Ok,         // the chip was written and holds the serial
    Fail,       // the download failed; the chip holds nothing (its serial was given back)
    Uncertain,  // the chip may hold the serial (write begun, end not confirmed, process died)
    Stopped,    // stopped by the operator
    Offline,    // serials reserved for the programmer's own offline burning
};

// "ok", "fail", "uncertain", "stopped", "offline": the words of the record's result column.
QString unitResultWord(UnitResult result);
// The reverse; false for an unknown word.
bool unitResultFromWord(const QString& word, UnitResult* result);

// A program checksum as the record, the JSON output and the window write it: "0x000063C4".
QString pgCrcText(quint32 crc);

struct UnitRecord {
    QDateTime time;          // UTC
    QString station;         // host name, or the configured station name
    QString programmer;      // the programmer's site id: its USB serial number, or its USB path when it reports none
    QString programmer_path; // the programmer's USB path at the burn ("" when not known)
    QString op;              // operator: the login name
    QString project;         // project name
    QString chip;            // catalogue name of the chip
    int mode = 0;            // download mode
    quint32 pg_crc = 0;      // image checksum
    QString roll_data;       // the serial as the log shows it; "" without a rolling code
    QString serial_form;     // the serial as people read it ("000123"), for a series the store defines; else ""
    QString data_sha256;     // the SHA-256 of the unit's own data (unit_data::sha256Of), never the data; else ""
    UnitResult result = UnitResult::Fail;
    QString reason;          // the failure cause (DownloadResult::reason); "" on success
    double seconds = 0.0;
    // What traces the unit (empty in rows written before the store kept them):
    QString tool_version;    // this tool's version at the burn
    QString firmware;        // the programmer's versions ("hardware 2, firmware 26")
    QString chip_id;         // the chip's factory ID as read before the burn ("0x4710"; "" when it could not be read)
    QString job;             // the approval the job burned under ("" without approved jobs)
    QString work_order;      // entered when the job started
    QString lot;
    qint64 site_cycles = 0;  // chips this programmer has burned, this one included (0: not counted)
    QString serial_text;     // the serial in its series' format ("" without one)
};
