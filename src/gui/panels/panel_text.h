// Small text helpers shared by the editing panels: the string table, hexadecimal and decimal
// fields, and sizes in words and bytes.
#pragma once

#include <QString>

#include <optional>

class LanguageControl;

namespace panel_text {

// The text of `key` in the language of `lang`.
QString str(const LanguageControl& lang, const char* key);

// Upper-case hexadecimal without prefix and without leading zeros ("0" for zero).
QString hex(qint64 value);
// "0x" and upper-case hexadecimal with at least `digits` digits.
QString hex0x(qint64 value, int digits = 1);

// The value of a text made only of hexadecimal (or decimal) digits; none for anything else,
// an empty text, or a number too large for 63 bits.
std::optional<qint64> parseHex(const QString& text);
std::optional<qint64> parseDec(const QString& text);

// A size in memory words and the bytes they take, in the current language:
// "0x200 words (1024 bytes)"; with `bold` both numbers in <b> for a rich-text label.
QString wordsAndBytes(const LanguageControl& lang, qint64 words, qint64 bytes, bool bold = false);

} // namespace panel_text
