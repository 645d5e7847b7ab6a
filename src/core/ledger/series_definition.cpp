/*
 * Converts a serial between number, chip bytes, units value and readable text, checks that a range
 * fits its format, and shuffles a range under a key. For BCD and ASCII, digits() feeds bytesOf(),
 * whose address-ordered bytes unitsOf() regroups into the chip's units; formatMax() gives check()
 * the limit that keeps digits() from losing leading digits. permute() works on indexes and returns
 * a number below n, not a finished serial. Apart from newSecret(), results depend on the arguments
 * alone.
 */
#include "ledger/series_definition.h"

#include <QStringList>

#include <sodium.h>

#include <algorithm>

namespace {

// The round count is part of the mapping: another number gives another order for the same key, so
// a series already under way could repeat serials it has issued.
constexpr int FEISTEL_ROUNDS = 8;

// 10^n, saturated at the top of 64 bits.
quint64 powerOf(quint64 base, int n)
{
    quint64 p = 1;
    for (int i = 0; i < n; ++i) {
        // Dividing first tests for overflow without causing it. For 16^16, p reaches 2^60, which
        // is above (2^64 - 1) / 16, so the result saturates.
        if (p > ~quint64(0) / base)
            return ~quint64(0);
        p *= base;
    }
    return p;
}

quint64 saturatedMinusOne(quint64 p)
{
    return p == ~quint64(0) ? p : p - 1;
}

// Digits of `value` in `base`, most significant first, `count` of them (leading zeros).
QByteArray digits(quint64 value, int base, int count)
{
    QByteArray out(count, '\0');
    for (int i = count - 1; i >= 0; --i) {
        // Digits beyond count are dropped from the top silently: 1234 in three decimal digits
        // gives 2, 3, 4. The value must therefore fit beforehand.
        out[i] = char(value % quint64(base));
        value /= quint64(base);
    }
    return out;
}

quint64 roundValue(const QByteArray& secret, int round, quint64 half, int bits)
{
    unsigned char in[9];
    // Hashing the round number with the half gives each round its own function under the one key.
    // The shifts here and below fix the byte order, so the permutation is the same on every
    // machine.
    in[0] = static_cast<unsigned char>(round);
    for (int i = 0; i < 8; ++i)
        in[1 + i] = static_cast<unsigned char>(half >> (8 * i));
    unsigned char out[8];
    crypto_generichash(out, sizeof out, in, sizeof in, reinterpret_cast<const unsigned char*>(secret.constData()),
                       std::size_t(secret.size()));
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v |= quint64(out[i]) << (8 * i);
    return bits >= 64 ? v : v & ((quint64(1) << bits) - 1);
}

} // namespace

namespace series_definition {

QString auditText(const SeriesDefinition& def)
{
    if (!def.defined())
        return QStringLiteral("classic");
    QString text = sourceWord(def.source) + QLatin1Char(' ') + formatWord(def.format);
    if (def.lsb_first)
        text += QStringLiteral(" lsb");
    if (def.source != SerialSource::List)
        text += QStringLiteral(" %1-%2").arg(def.first).arg(def.last);
    return text;
}

QString sourceWord(SerialSource source)
{
    switch (source) {
    case SerialSource::Classic:
        return QStringLiteral("classic");
    case SerialSource::Counter:
        return QStringLiteral("counter");
    case SerialSource::List:
        return QStringLiteral("list");
    case SerialSource::Random:
        return QStringLiteral("random");
    }
    return QString();
}

bool sourceFromWord(const QString& word, SerialSource* source)
{
    // Comparing with sourceWord() keeps the spelling in one place, but a new source must be added
    // to this list too. On failure *source keeps its value.
    for (const SerialSource s : {SerialSource::Classic, SerialSource::Counter, SerialSource::List, SerialSource::Random}) {
        if (word == sourceWord(s)) {
            *source = s;
            return true;
        }
    }
    return false;
}

QString formatWord(SerialFormat format)
{
    switch (format) {
    case SerialFormat::Binary:
        return QStringLiteral("binary");
    case SerialFormat::Bcd:
        return QStringLiteral("bcd");
    case SerialFormat::AsciiDec:
        return QStringLiteral("ascii-dec");
    case SerialFormat::AsciiHex:
        return QStringLiteral("ascii-hex");
    }
    return QString();
}

bool formatFromWord(const QString& word, SerialFormat* format)
{
    for (const SerialFormat f : {SerialFormat::Binary, SerialFormat::Bcd, SerialFormat::AsciiDec, SerialFormat::AsciiHex}) {
        if (word == formatWord(f)) {
            *format = f;
            return true;
        }
    }
    return false;
}

quint64 formatMax(SerialFormat format, int bytes)
{
    switch (format) {
    case SerialFormat::Binary:
        // Shifting a 64-bit value by 64 is undefined, so eight bytes take their own branch. Three
        // bytes hold at most 16777215 in binary, 999999 in BCD, 999 in ASCII decimal and 4095 in
        // ASCII hexadecimal.
        return bytes >= 8 ? ~quint64(0) : (quint64(1) << (8 * bytes)) - 1;
    case SerialFormat::Bcd:
        return saturatedMinusOne(powerOf(10, 2 * bytes));
    case SerialFormat::AsciiDec:
        return saturatedMinusOne(powerOf(10, bytes));
    case SerialFormat::AsciiHex:
        return saturatedMinusOne(powerOf(16, bytes));
    }
    return 0;
}

quint64 rangeCount(const SeriesDefinition& def, qint64 step)
{
    if (def.last < def.first || step <= 0)
        return 0;
    // The division drops a partial last step: 10 to 20 by 3 has 3 spans, so 4 serials (10, 13, 16,
    // 19). For the full 64-bit range by 1 the + 1 would wrap, hence the test.
    const quint64 spans = (def.last - def.first) / quint64(step);
    return spans == ~quint64(0) ? 0 : spans + 1;
}

bool check(const SeriesDefinition& def, int bytes, qint64 step, QString* why)
{
    if (bytes < 1 || bytes > 8) {
        *why = QStringLiteral("the rolling code has %1 bytes; a series needs 1 to 8").arg(bytes);
        return false;
    }
    const quint64 top = formatMax(def.format, bytes);
    // Neither source uses first and last, so whatever they hold must not fail the check.
    if (def.source == SerialSource::List || def.source == SerialSource::Classic)
        return true;
    if (def.last < def.first) {
        *why = QStringLiteral("the range's last serial %1 lies below its first %2").arg(def.last).arg(def.first);
        return false;
    }
    if (def.last > top) {
        *why = QStringLiteral("the serial %1 does not fit %2 in %3 byte(s) (at most %4)")
                   .arg(def.last)
                   .arg(formatWord(def.format))
                   .arg(bytes)
                   .arg(top);
        return false;
    }
    if (def.source == SerialSource::Random && rangeCount(def, step) == 0) {
        *why = QStringLiteral("a pseudo-random series needs a range of fewer than 2^64 serials");
        return false;
    }
    return true;
}

QByteArray bytesOf(const SeriesDefinition& def, quint64 serial, int bytes)
{
    QByteArray out;
    switch (def.format) {
    case SerialFormat::Binary:
        for (int i = bytes - 1; i >= 0; --i)
            out.append(char(i >= 8 ? 0 : (serial >> (8 * i)) & 0xFF));
        break;
    case SerialFormat::Bcd: {
        const QByteArray d = digits(serial, 10, 2 * bytes);
        // Two decimal digits share a byte, the higher one in the upper half: 123 in two bytes
        // becomes 0x01 0x23, or 0x23 0x01 once lsb_first reverses it.
        for (int i = 0; i < bytes; ++i)
            out.append(char((d[2 * i] << 4) | d[2 * i + 1]));
        break;
    }
    case SerialFormat::AsciiDec:
        for (const char c : digits(serial, 10, bytes))
            out.append(char('0' + c));
        break;
    case SerialFormat::AsciiHex:
        for (const char c : digits(serial, 16, bytes))
            out.append("0123456789ABCDEF"[int(c)]);
        break;
    }
    if (def.lsb_first && (def.format == SerialFormat::Binary || def.format == SerialFormat::Bcd))
        std::reverse(out.begin(), out.end());
    return out;
}

quint64 unitsOf(const SeriesDefinition& def, quint64 serial, int bytes, int unit_bytes, bool big_endian)
{
    if (def.format == SerialFormat::Binary && !def.lsb_first)
        return serial;
    const QByteArray b = bytesOf(def, serial, bytes);
    const int w = std::max(1, unit_bytes);
    quint64 v = 0;
    // Each unit is put together as the chip reads it from ascending addresses. ASCII decimal 1234
    // is the bytes 31 32 33 34 in hexadecimal; in two-byte units that gives 0x32313433 for a
    // little-endian chip and 0x31323334 for a big-endian one.
    for (int u = 0; u + w <= b.size(); u += w) {
        for (int i = 0; i < w; ++i)
            v = (v << 8) | quint8(b[u + (big_endian ? i : w - 1 - i)]);
    }
    return v;
}

QString formOf(const SeriesDefinition& def, quint64 serial, int bytes)
{
    switch (def.format) {
    case SerialFormat::Binary: {
        QStringList parts;
        // Bytes are listed by significance, so lsb_first does not change the text.
        for (int i = bytes - 1; i >= 0; --i)
            parts << QStringLiteral("%1").arg((serial >> (8 * i)) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
        return parts.join(QLatin1Char(':'));
    }
    case SerialFormat::Bcd:
        return QStringLiteral("%1").arg(serial, 2 * bytes, 10, QLatin1Char('0'));
    case SerialFormat::AsciiDec:
        return QStringLiteral("%1").arg(serial, bytes, 10, QLatin1Char('0'));
    case SerialFormat::AsciiHex:
        return QStringLiteral("%1").arg(serial, bytes, 16, QLatin1Char('0')).toUpper();
    }
    return QString();
}

bool parseNumber(const QString& text, quint64* value)
{
    const QString t = text.trimmed();
    bool ok = false;
    quint64 v = 0;
    // Base 10 is given explicitly so that leading zeros do not mean octal: 010 is ten. The test
    // for a leading digit refuses signs.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toULongLong(&ok, 16);
    else if (!t.isEmpty() && t[0].isDigit())
        v = t.toULongLong(&ok, 10);
    if (ok)
        *value = v;
    return ok;
}

bool parseSerial(const SeriesDefinition& def, const QString& text, quint64* value)
{
    const QString t = text.trimmed();
    if (def.format == SerialFormat::AsciiHex) {
        bool ok = false;
        // The digits are hexadecimal even without the prefix: 123 means 291.
        const quint64 v = (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2) : t).toULongLong(&ok, 16);
        if (ok)
            *value = v;
        return ok;
    }
    if (def.format == SerialFormat::Binary && t.contains(QLatin1Char(':'))) {
        const QStringList parts = t.split(QLatin1Char(':'));
        // A ninth byte would push the first one out of the 64 bits.
        if (parts.size() > 8)
            return false;
        quint64 v = 0;
        for (const QString& p : parts) {
            bool ok = false;
            const uint b = p.toUInt(&ok, 16);
            if (!ok || p.size() > 2 || b > 0xFF)
                return false;
            v = (v << 8) | b;
        }
        *value = v;
        return true;
    }
    if (def.format != SerialFormat::Binary) {
        bool ok = false;
        const quint64 v = t.toULongLong(&ok, 10);
        if (ok && !t.startsWith(QLatin1Char('+')))
            *value = v;
        return ok && !t.startsWith(QLatin1Char('+'));
    }
    return parseNumber(t, value);
}

quint64 permute(const QByteArray& secret, quint64 n, quint64 k)
{
    if (n <= 1)
        return 0;
    int bits = 0;
    // Counts the bits of n - 1, then rounds up to an even number so that both halves are equally
    // wide. For n = 1000, 999 needs 10 bits, so the network permutes 0 to 1023 in halves of 5
    // bits.
    for (quint64 top = n - 1; top != 0; top >>= 1)
        ++bits;
    bits = std::max(2, bits + (bits & 1));
    const int half = bits / 2;
    const quint64 mask = (quint64(1) << half) - 1;
    quint64 x = k;
    // Results of n or more go through the network again. Because the network is one-to-one, a walk
    // that starts at k below n must come back below n, and two different k never end at the same
    // result. A k of n or more has neither guarantee.
    do {
        quint64 left = x >> half;
        quint64 right = x & mask;
        for (int r = 0; r < FEISTEL_ROUNDS; ++r) {
            // Only left is changed, by a value computed from right, so the step can be undone
            // whatever roundValue() returns; this is what keeps the mapping one-to-one.
            const quint64 f = roundValue(secret, r, right, half);
            const quint64 next_right = left ^ f;
            left = right;
            right = next_right;
        }
        x = (left << half) | right;
    } while (x >= n);
    return x;
}

QByteArray newSecret()
{
    // sodium_init() returns 1 when the library is already initialised, so only a negative value is
    // a failure. The empty array then tells the caller that no key was made.
    if (sodium_init() < 0)
        return QByteArray();
    QByteArray secret(crypto_generichash_KEYBYTES, '\0');
    randombytes_buf(secret.data(), std::size_t(secret.size()));
    return secret;
}

} // namespace series_definition
