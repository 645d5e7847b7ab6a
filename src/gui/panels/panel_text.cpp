/*
 * Converts between numbers and the text of the panels' fields and labels. Both parsers share one
 * strict digit check, and the size text is built from the hexadecimal formatter and the string
 * table.
 */
#include "panels/panel_text.h"

#include "language/language_control.h"

namespace panel_text {

namespace {

std::optional<qint64> parseDigits(const QString& text, int base)
{
    if (text.isEmpty())
        return std::nullopt;
    // The digits are checked first because toLongLong alone would also take a sign, as in "-5", or
    // leading spaces.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool dec = u >= '0' && u <= '9';
        const bool hex_letter = (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!dec && !(base == 16 && hex_letter))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, base);
    // The text is all digits here, so a failure means overflow: hexadecimal 7FFFFFFFFFFFFFFF still
    // passes, 8000000000000000 does not.
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

QString str(const LanguageControl& lang, const char* key)
{
    return lang.getStr(key);
}

QString hex(qint64 value)
{
    return QString::number(value, 16).toUpper();
}

QString hex0x(qint64 value, int digits)
{
    // toUpper applies to the digits alone, so the prefix keeps its small x: 31 with 4 digits gives
    // "0x001F".
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

std::optional<qint64> parseHex(const QString& text)
{
    return parseDigits(text, 16);
}

std::optional<qint64> parseDec(const QString& text)
{
    return parseDigits(text, 10);
}

QString wordsAndBytes(const LanguageControl& lang, qint64 words, qint64 bytes, bool bold)
{
    const auto number = [bold](const QString& text) {
        return bold ? QStringLiteral("<b>") + text + QStringLiteral("</b>") : text;
    };
    return number(QStringLiteral("0x") + hex(words)) + QLatin1Char(' ') + str(lang, "UNIT_WORDS") + QStringLiteral(" (")
        + number(QString::number(bytes)) + QLatin1Char(' ') + str(lang, "UNIT_BYTES") + QLatin1Char(')');
}

} // namespace panel_text
