/*
 * Translates burn results to the record's words and back through one table, and formats program
 * checksums.
 */
#include "ledger/unit_record.h"

namespace {
struct ResultWord {
    UnitResult result;
    const char* word;
};
// Both directions read this table, so a new result needs a row here; without one it would be
// written as "fail".
constexpr ResultWord kWords[] = {
    {UnitResult::Ok, "ok"},
    {UnitResult::Fail, "fail"},
    {UnitResult::Uncertain, "uncertain"},
    {UnitResult::Stopped, "stopped"},
    {UnitResult::Offline, "offline"},
};
}  // namespace

QString unitResultWord(UnitResult result)
{
    for (const ResultWord& w : kWords)
        if (w.result == result)
            return QString::fromLatin1(w.word);
    return QStringLiteral("fail");
}

QString pgCrcText(quint32 crc)
{
    // Only the digits are made upper case, so the prefix stays "0x".
    return QStringLiteral("0x") + QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

bool unitResultFromWord(const QString& word, UnitResult* result)
{
    for (const ResultWord& w : kWords) {
        if (word == QLatin1String(w.word)) {
            if (result)
                *result = w.result;
            return true;
        }
    }
    return false;
}
