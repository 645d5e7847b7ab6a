// The program of a project: its bytes, base address, length and checksum, and the source file
// (Intel HEX or raw binary) it was read from, so that it can be re-read when that file changes.
#pragma once

#include "project/program_crc.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

class LanguageControl;

// Why a HEX text was refused. The record errors carry the line of the record (from 1).
enum class HexError {
    None,
    Unreadable,          // the file is missing, larger than the reader takes, or changed while read
    BadDigit,            // a character that is not a hexadecimal digit
    OddDigits,           // an odd number of hexadecimal digits
    RecordTooLong,       // more than 255 data bytes
    BadChecksum,         // the record's checksum byte does not match
    RecordTooShort,      // fewer than 5 bytes (length, address, type, checksum)
    LengthMismatch,      // the length byte does not match the record
    BadExtendedAddress,  // an extended address record (type 2 or 4) without 2 address bytes
    NoData,              // no data record at all
    AddressTooHigh,      // the lowest data address is beyond 32 bits
    SpanTooLarge,        // the data spans more than a program can hold
};

// Result of checkHexFile: start_addr and size (bytes, as the file gives them) are valid only when ok.
struct HexCheckResult {
    bool ok = false;
    quint32 start_addr = 0;
    quint32 size = 0;
};

// Result of loadHexFile: start_addr is valid only when ok; otherwise error says what is wrong
// and error_line where (0 when the fault belongs to no single line).
struct HexLoadResult {
    bool ok = false;
    quint32 start_addr = 0;
    HexError error = HexError::None;
    int error_line = 0;
};

// Result of loadProgramFile: start_addr is present only for a HEX file that loaded; a HEX file
// that did not load has its error and line as loadHexFile gives them.
struct ProgramLoadResult {
    bool ok = false;
    std::optional<quint32> start_addr;
    HexError hex_error = HexError::None;
    int hex_error_line = 0;
};

// Result of reloadProgramFile: reread is valid only when ok (true when the file was read again).
struct ProgramReloadResult {
    bool ok = false;
    bool reread = false;
};

class ProgramFile {
public:
    ProgramFile() = default;

    QString file_name;      // source path, relative to the working directory where possible
    double file_mtime = 0;  // modification time of the source when last read, in seconds
    QString file_fmt;       // lower-case extension with the dot, e.g. ".hex"
    quint32 pg_addr = 0;    // base address in chip memory words
    quint32 pg_size = 0;    // program length in bytes
    quint32 pg_crc = 0;     // program checksum
    QByteArray pg_data;     // the program image, pg_size bytes

    ProgramCrc program_crc;

    void clear();
    bool copy(const ProgramFile& other);

    bool isLoadFile() const { return !file_name.isEmpty(); }
    bool isDataExist() const { return pg_size > 0 && quint32(pg_data.size()) == pg_size; }

    // Record checksum test of one decoded HEX record (checksum byte last).
    static bool checkHexLineCrc(const QByteArray& line);
    static bool checkHexLineCrc(const quint8* bytes, int n);

    // What is wrong with a HEX text, in the language's words: "line 12: wrong record checksum";
    // "" for HexError::None.
    static QString hexErrorText(HexError error, int line, const LanguageControl& language);

    // Validates and measures a HEX file without keeping anything.
    static HexCheckResult checkHexFile(const QString& path);
    // Same check on HEX text held in memory.
    static HexCheckResult checkHexText(const QByteArray& text);

    HexLoadResult loadHexFile(const QString& path);
    // Loads HEX text held in memory as the program, without a source file.
    HexLoadResult loadHexText(const QByteArray& text);
    bool loadBinfile(const QString& path);
    ProgramLoadResult loadProgramFile(const QString& path);

    bool setFileName(const QString& path);
    QString getAbsFileName() const;
    QString getRelFileName() const;

    bool setProgramAddr(qint64 addr);
    // Without a value (or with a negative one) computes pg_crc from pg_data; otherwise stores it.
    void setProgramCrc(std::optional<qint64> crc = std::nullopt);

    ProgramReloadResult reloadProgramFile();

    // The configuration-file scrambler; applying it twice with the same key gives the input back.
    static QByteArray encodeDatas(const QByteArray& datas, quint8 key);
    QByteArray getEncodeDatas() const;
    // Unscrambles into pg_data and recomputes pg_crc; the caller sets pg_size first.
    void setDatasDecode(const QByteArray& datas);

    // Lower-case extension of a path's file name with the dot ("" when none; leading dots of the
    // name do not start an extension).
    static QString fileExtension(const QString& path);

private:
    static double fileModTime(const QString& path, bool* ok);
};
