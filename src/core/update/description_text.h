// The description of a new version, as the update server sends it ("desc.md"), made safe to
// show. It is read as Markdown of a small kind and written out as rich text that the tool
// builds itself: every character of the server's text is escaped, so no markup of the server
// ever reaches Qt's text engine, and the nesting is bounded whatever the text holds.
//
// Understood: paragraphs (lines joined, a blank line ends one), headings ("#" to "######"),
// bullet and numbered lists nested by indentation down to MAX_DEPTH levels (deeper items stay
// at the deepest level), fenced code blocks ("```"), rules ("---", "***"),
// quotes ("> ", their markers dropped), and within a line **bold**, *italic* and `code`, each
// closed at the end of its line, and a backslash before a punctuation character. Anything else,
// HTML included, is shown as the text it is. Control characters are dropped.
#pragma once

#include <QString>

class DescriptionText {
public:
    static constexpr int MAX_DEPTH = 4;
    // Texts longer than this are cut there (the server's cap on the file is smaller).
    static constexpr int MAX_CHARS = 512 * 1024;

    // Rich text of `markdown`.
    static QString toHtml(const QString& markdown);

    // `text` without control characters (an escape sequence could retitle or clear a terminal)
    // and without bidirectional overrides; line feeds and tabs stay when `keep_lines`.
    static QString printable(const QString& text, bool keep_lines);
};
