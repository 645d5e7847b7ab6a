// What a series of serials is made of, beyond its rolling code: where its serials come from (a
// counter over a range, a list the customer gave, a keyed non-repeating permutation of a range)
// and how a serial becomes the rolling code's bytes (binary in either byte order, BCD, ASCII
// decimal or hexadecimal with leading zeros). The serial store keeps one definition per series,
// so every station of a line burns the same; a series without one is the classic rolling code
// (a binary counter over the whole width).
//
// The ledger counts every series the same way: for a counter the count is the serial itself, for
// a list or a permutation it is the index k (0, 1, 2, ...) and the serial is the list's k-th value
// or P(k). Every serial is placed into the rolling code as a sequence of bytes at ascending
// addresses, so that a label's text reads in order in the chip.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

enum class SerialSource { Classic, Counter, List, Random };
enum class SerialFormat { Binary, Bcd, AsciiDec, AsciiHex };

struct SeriesDefinition {
    SerialSource source = SerialSource::Classic;
    SerialFormat format = SerialFormat::Binary;
    bool lsb_first = false;  // the byte sequence reversed (binary and BCD)
    quint64 first = 0;       // the range, inclusive (counter and random)
    quint64 last = 0;
    qint64 list_count = 0;   // values a list holds
    int warn_percent = 5;    // a warning once no more than this share of the series is left
    QByteArray secret;       // the permutation's key (random): never shown

    bool defined() const { return source != SerialSource::Classic; }
    // The programmer counts on its own in binary, most significant byte first: only such a series
    // may be burned by it offline.
    bool programmerCounts() const
    {
        return !defined() || (source == SerialSource::Counter && format == SerialFormat::Binary && !lsb_first);
    }
};

namespace series_definition {

// A definition as the audit trail keeps it: source, format, byte order, range (never the key).
QString auditText(const SeriesDefinition& def);
QString sourceWord(SerialSource source);
bool sourceFromWord(const QString& word, SerialSource* source);
QString formatWord(SerialFormat format);
bool formatFromWord(const QString& word, SerialFormat* format);

// The largest serial `format` holds in `bytes` bytes.
quint64 formatMax(SerialFormat format, int bytes);
// Whether the definition can be burned into a rolling code of `bytes` bytes with `step`: the range
// in order and every serial of it fitting the format. False with `why`.
bool check(const SeriesDefinition& def, int bytes, qint64 step, QString* why);
// Serials in the range (counter, random); 0 when the count does not fit 64 bits.
quint64 rangeCount(const SeriesDefinition& def, qint64 step);

// The bytes of `serial` in the series' format, in the order of their addresses in the chip.
// Binary, most significant byte first, is the classic rolling code: the serial's units most
// significant first, each unit in the chip's byte order, as the rolling-code field shows it.
QByteArray bytesOf(const SeriesDefinition& def, quint64 serial, int bytes);
// The rolling code's units value (most significant unit first, as ProjectImage::roll_data holds
// it) that puts the series' bytes at their addresses, in units of `unit_bytes` of the chip's byte
// order (`big_endian`).
quint64 unitsOf(const SeriesDefinition& def, quint64 serial, int bytes, int unit_bytes, bool big_endian);
// The serial as people read it: "000123" (BCD, ASCII decimal), "00001A2B" (ASCII hexadecimal),
// "00:1A:2B:00:00:07" (binary).
QString formOf(const SeriesDefinition& def, quint64 serial, int bytes);
// A value as typed: decimal, or hexadecimal with "0x".
bool parseNumber(const QString& text, quint64* value);
// A value of a list in the series' format: decimal digits (BCD, ASCII decimal), hexadecimal digits
// (ASCII hexadecimal), or for binary its bytes as "00:1A:2B", "0x..." or decimal.
bool parseSerial(const SeriesDefinition& def, const QString& text, quint64* value);

// The keyed permutation of [0, n): a balanced Feistel network over the bits of n - 1, with its
// round function from BLAKE2b keyed with `secret`, walking its cycle into [0, n).
quint64 permute(const QByteArray& secret, quint64 n, quint64 k);
// A fresh key for the permutation.
QByteArray newSecret();

} // namespace series_definition
