// What a series' definition makes of a serial: the bytes of each format in each width and byte
// order, the values a width refuses, and the keyed permutation of a pseudo-random series.
#include "ledger/series_definition.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FormatCase {
    SerialFormat format;
    bool lsb;
    int bytes;
    quint64 value;
    const char* hex;   // the bytes, first into the most significant unit; nullptr: refused
    const char* form;  // as people read it
};

const FormatCase FORMATS[] = {
    {SerialFormat::Binary, false, 3, 0x0A0B0C, "0a0b0c", "0A:0B:0C"},
    {SerialFormat::Binary, true, 3, 0x0A0B0C, "0c0b0a", "0A:0B:0C"},
    {SerialFormat::Binary, false, 6, 0x001A2B000007, "001a2b000007", "00:1A:2B:00:00:07"},
    {SerialFormat::Binary, false, 8, ~quint64(0), "ffffffffffffffff", "FF:FF:FF:FF:FF:FF:FF:FF"},
    {SerialFormat::Binary, false, 1, 0x100, nullptr, ""},
    {SerialFormat::Bcd, false, 3, 123, "000123", "000123"},
    {SerialFormat::Bcd, true, 3, 123, "230100", "000123"},
    {SerialFormat::Bcd, false, 2, 9999, "9999", "9999"},
    {SerialFormat::Bcd, false, 2, 10000, nullptr, ""},
    {SerialFormat::Bcd, false, 8, 9999999999999999ULL, "9999999999999999", "9999999999999999"},
    {SerialFormat::AsciiDec, false, 6, 123, "303030313233", "000123"},
    {SerialFormat::AsciiDec, false, 6, 999999, "393939393939", "999999"},
    {SerialFormat::AsciiDec, false, 6, 1000000, nullptr, ""},
    {SerialFormat::AsciiDec, false, 1, 7, "37", "7"},
    {SerialFormat::AsciiHex, false, 4, 0x1A2B, "31413242", "1A2B"},
    {SerialFormat::AsciiHex, false, 6, 0xBEEF, "303042454546", "00BEEF"},
    {SerialFormat::AsciiHex, false, 6, 0x1000000, nullptr, ""},
};

TEST(SeriesDefinition, FormatsFillTheRollingCodeOrAreRefused)
{
    for (const FormatCase& c : FORMATS) {
        SCOPED_TRACE(series_definition::formatWord(c.format).toStdString() + (c.lsb ? " lsb " : " msb ") +
                     std::to_string(c.bytes) + " " + std::to_string(c.value));
        SeriesDefinition def;
        def.source = SerialSource::Counter;
        def.format = c.format;
        def.lsb_first = c.lsb;
        def.first = 0;
        def.last = c.value;
        QString why;
        const bool fits = series_definition::check(def, c.bytes, 1, &why);
        if (!c.hex) {
            EXPECT_FALSE(fits);
            EXPECT_TRUE(why.contains(QStringLiteral("does not fit"))) << why.toStdString();
            continue;
        }
        ASSERT_TRUE(fits) << why.toStdString();
        const QByteArray bytes = series_definition::bytesOf(def, c.value, c.bytes);
        EXPECT_EQ(bytes.toHex().toStdString(), c.hex);
        EXPECT_EQ(series_definition::formOf(def, c.value, c.bytes).toStdString(), c.form);
        // In units of one byte the units value is the same bytes read most significant first
        // (binary, most significant first, is the serial itself in any width of unit).
        EXPECT_EQ(series_definition::unitsOf(def, c.value, c.bytes, 1, false), bytes.toHex().toULongLong(nullptr, 16));
        // A list's line in the series' own form reads back as the same serial.
        quint64 parsed = 0;
        EXPECT_TRUE(series_definition::parseSerial(def, QString::fromLatin1(c.form), &parsed));
        EXPECT_EQ(parsed, c.value);
    }
}

// In units of two bytes the bytes still lie at ascending addresses: a little-endian unit holds its
// first byte low.
TEST(SeriesDefinition, UnitsOfTwoBytesKeepTheAddressOrder)
{
    SeriesDefinition def;
    def.source = SerialSource::Counter;
    def.format = SerialFormat::AsciiDec;
    EXPECT_EQ(series_definition::unitsOf(def, 123, 6, 2, false), 0x303031303332u);  // "00" "01" "23" swapped
    EXPECT_EQ(series_definition::unitsOf(def, 123, 6, 2, true), 0x303030313233u);
    def.format = SerialFormat::Binary;
    EXPECT_EQ(series_definition::unitsOf(def, 0x0A0B0C, 3, 2, false), 0x0A0B0Cu);  // the classic rolling code
    def.lsb_first = true;
    EXPECT_EQ(series_definition::unitsOf(def, 0x0A0B0C0D, 4, 2, false), 0x0C0D0A0Bu);  // 0D 0C 0B 0A in memory
}

TEST(SeriesDefinition, RangesAndValuesAsTyped)
{
    SeriesDefinition def;
    def.source = SerialSource::Counter;
    def.first = 200000;
    def.last = 199999;
    QString why;
    EXPECT_FALSE(series_definition::check(def, 6, 1, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("lies below"))) << why.toStdString();
    def.first = 100000;
    EXPECT_EQ(series_definition::rangeCount(def, 1), 100000u);
    EXPECT_EQ(series_definition::rangeCount(def, 3), 33334u);  // 100000, 100003, ..., 199999

    quint64 v = 0;
    EXPECT_TRUE(series_definition::parseNumber(QStringLiteral("0x1A2B"), &v));
    EXPECT_EQ(v, 0x1A2Bu);
    EXPECT_TRUE(series_definition::parseNumber(QStringLiteral("100000"), &v));
    EXPECT_EQ(v, 100000u);
    for (const char* bad : {"", "-1", "1A2B", "0x", "12 34"})
        EXPECT_FALSE(series_definition::parseNumber(QString::fromLatin1(bad), &v)) << bad;
    def.format = SerialFormat::Binary;
    EXPECT_FALSE(series_definition::parseSerial(def, QStringLiteral("00:1A:2B3"), &v));
    def.format = SerialFormat::AsciiDec;
    EXPECT_FALSE(series_definition::parseSerial(def, QStringLiteral("12a"), &v));
}

TEST(SeriesDefinition, ThePermutationCoversAWhole16BitRangeOnce)
{
    const QByteArray secret = series_definition::newSecret();
    ASSERT_EQ(secret.size(), 32);
    for (const quint64 n : {quint64(65536), quint64(1000), quint64(3)}) {
        std::vector<bool> seen(n, false);
        quint64 in_place = 0;
        for (quint64 k = 0; k < n; ++k) {
            const quint64 p = series_definition::permute(secret, n, k);
            ASSERT_LT(p, n);
            ASSERT_FALSE(seen[p]) << "P(" << k << ") = " << p << " twice";
            seen[p] = true;
            in_place += p == k;
        }
        // Not the counter in disguise: almost no code sits at its own count.
        if (n > 100) {
            EXPECT_LT(in_place, n / 50);
        }
    }
    // Another key, another order; the same key, the same order (a restart continues it).
    const QByteArray other = series_definition::newSecret();
    int same = 0;
    for (quint64 k = 0; k < 1000; ++k) {
        same += series_definition::permute(secret, 65536, k) == series_definition::permute(other, 65536, k);
        ASSERT_EQ(series_definition::permute(secret, 65536, k), series_definition::permute(QByteArray(secret), 65536, k));
    }
    EXPECT_LT(same, 10);
}

} // namespace
