/*
 * Turns Markdown text into rich text in one pass over its lines. toHtml cuts and normalises the
 * text, printable drops control and direction characters, and a Renderer then handles each line as
 * a fence, rule, heading, list item or plain text, in that order. The Renderer carries the open
 * paragraph, lists and fence from line to line, while inlineHtml starts afresh on each piece of
 * text, so bold, italic and code cannot leak into the next block. Text characters reach the output
 * through appendEscaped, and the tags come from literals here.
 */
#include "update/description_text.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

bool isPunctuation(QChar c)
{
    // The ASCII test must come first: narrowing to char keeps only the low byte, so U+012A would
    // otherwise pass for "*" (0x2A).
    return c.unicode() < 128 && QByteArray("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~").contains(char(c.unicode()));
}

// `c` as rich text: <, > and & escaped, and " where `quote`.
void appendEscaped(QString& out, QChar c, bool quote)
{
    if (c == QLatin1Char('<'))
        out += QStringLiteral("&lt;");
    else if (c == QLatin1Char('>'))
        out += QStringLiteral("&gt;");
    else if (c == QLatin1Char('&'))
        out += QStringLiteral("&amp;");
    else if (quote && c == QLatin1Char('"'))
        out += QStringLiteral("&quot;");
    else
        out += c;
}

// The line's inline marks as rich text: escaped, with bold, italic and code opened and closed
// in order, and everything still open closed at the end. Linear in the line's length.
QString inlineHtml(const QString& line)
{
    QString out;
    out.reserve(line.size() + line.size() / 4);
    bool bold = false;
    bool italic = false;
    bool code = false;
    // Mirrors the three flags: a tag's closing text is in here exactly while its flag is true.
    // This is what lets overlapping marks come out as properly nested tags.
    QStringList open;  // closing tags of what is open, innermost last
    const auto toggle = [&](bool& state, const QString& tag) {
        if (!state) {
            out += QLatin1Char('<') + tag + QLatin1Char('>');
            open << QStringLiteral("</") + tag + QLatin1Char('>');
            state = true;
            return;
        }
        // Close the innermost marks down to this one, and reopen those that stay open.
        QStringList reopen;
        // For "**a*b**c*" the second "**" finds </b> and </i> open. It writes </i></b>, then
        // reopens <i>, which gives <b>a<i>b</i></b><i>c</i>.
        while (!open.isEmpty()) {
            const QString closing = open.takeLast();
            out += closing;
            if (closing == QStringLiteral("</") + tag + QLatin1Char('>'))
                break;
            // Cuts the tag name out of the closing text: "</i>" has 4 characters, so mid(2, 1)
            // gives "i". Prepending keeps the outer marks first for the reopening.
            reopen.prepend(closing.mid(2, closing.size() - 3));
        }
        for (const QString& t : reopen) {
            out += QLatin1Char('<') + t + QLatin1Char('>');
            open << QStringLiteral("</") + t + QLatin1Char('>');
        }
        state = false;
    };
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Inside code only the next backtick counts: stars and backslashes are plain text there.
        // No other mark can open inside code, so it is always the innermost one.
        if (code) {
            if (c == QLatin1Char('`'))
                toggle(code, QStringLiteral("code"));
            else
                appendEscaped(out, c, false);
            continue;
        }
        // Takes both characters, so an escaped star or backtick never reaches the toggles. A
        // backslash at the end of the line, or before a letter, is shown as itself.
        if (c == QLatin1Char('\\') && i + 1 < line.size() && isPunctuation(line.at(i + 1))) {
            appendEscaped(out, line.at(++i), false);
            continue;
        }
        // Tested before the single star, otherwise "**" would switch italic on and off again.
        // "***" is read as bold followed by italic.
        if (c == QLatin1Char('*') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('*')) {
            toggle(bold, QStringLiteral("b"));
            ++i;
        } else if (c == QLatin1Char('*')) {
            toggle(italic, QStringLiteral("i"));
        } else if (c == QLatin1Char('`')) {
            toggle(code, QStringLiteral("code"));
        } else {
            appendEscaped(out, c, true);
        }
    }
    while (!open.isEmpty())
        out += open.takeLast();
    return out;
}

// A list item's marker: its length (with the space after it) and whether it is numbered; 0 when
// the text does not start with one.
int listMarker(const QString& text, bool* numbered)
{
    // The space is required, so "-5" and "*word*" are not items. The caller passes trimmed text,
    // so a lone "-" is not one either.
    if (text.size() >= 2 && (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('*') || text[0] == QLatin1Char('+'))
        && text[1] == QLatin1Char(' ')) {
        *numbered = false;
        return 2;
    }
    // At most nine digits count: "12. x" has two and returns 4, while a tenth digit stands where
    // the dot should be and the text is no item.
    int digits = 0;
    while (digits < text.size() && digits < 9 && text[digits].unicode() < 128 && text[digits].isDigit())
        ++digits;
    if (digits > 0 && digits + 1 < text.size() && (text[digits] == QLatin1Char('.') || text[digits] == QLatin1Char(')'))
        && text[digits + 1] == QLatin1Char(' ')) {
        *numbered = true;
        return digits + 2;
    }
    return 0;
}

// True for three or more of one mark with nothing but spaces between, so "- - -" counts and "--*"
// does not. The caller asks this before listMarker, which would take "- - -" for a list item.
bool isRule(const QString& text)
{
    if (text.size() < 3)
        return false;
    const QChar mark = text[0];
    if (mark != QLatin1Char('-') && mark != QLatin1Char('*') && mark != QLatin1Char('_'))
        return false;
    int marks = 0;
    for (const QChar c : text) {
        if (c == mark)
            ++marks;
        else if (c != QLatin1Char(' '))
            return false;
    }
    return marks >= 3;
}

// Holds the state of one text. Output only accumulates and is never reset, so each text needs a
// new object.
class Renderer {
public:
    QString run(const QString& text)
    {
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString& raw : lines)
            line(raw);
        // Closes what the text left open. With a fence still open the first two calls write
        // nothing, because opening a fence has already closed the paragraph and lists.
        closeParagraph();
        closeLists(0);
        if (m_in_fence)
            m_out += QStringLiteral("</pre>");
        return m_out;
    }

private:
    void line(const QString& raw)
    {
        // Comes before all other tests, so headings, lists and blank lines inside a fence stay
        // literal and keep their indentation.
        if (m_in_fence) {
            if (raw.trimmed().startsWith(QLatin1String("```"))) {
                m_out += QStringLiteral("</pre>");
                m_in_fence = false;
            } else {
                m_out += inlineCode(raw) + QLatin1Char('\n');
            }
            return;
        }
        // Counted before the quote markers go, so "> - a" has indentation 0 whatever spaces follow
        // the ">". startItem uses this number to choose the list level.
        int indent = 0;
        while (indent < raw.size() && raw[indent] == QLatin1Char(' '))
            ++indent;
        QString text = raw.mid(indent).trimmed();
        // Quotes are flattened: their markers go, their text stays.
        while (text.startsWith(QLatin1Char('>')))
            text = text.mid(1).trimmed();
        if (text.isEmpty()) {
            closeParagraph();
            closeLists(0);
            return;
        }
        // Anything after the opening backticks, such as a language name, is dropped.
        if (text.startsWith(QLatin1String("```"))) {
            closeParagraph();
            closeLists(0);
            m_out += QStringLiteral("<pre>");
            m_in_fence = true;
            return;
        }
        if (isRule(text)) {
            closeParagraph();
            closeLists(0);
            m_out += QStringLiteral("<hr>");
            return;
        }
        // Counting up to seven tells a seventh hash from a valid six: "####### x" falls through to
        // plain text. So does "#5", which lacks the space.
        int hashes = 0;
        while (hashes < text.size() && hashes < 7 && text[hashes] == QLatin1Char('#'))
            ++hashes;
        if (hashes >= 1 && hashes <= 6 && (hashes == text.size() || text[hashes] == QLatin1Char(' '))) {
            closeParagraph();
            closeLists(0);
            // One hash gives h3, two give h4, and four to six all give h6.
            const int level = std::min(6, hashes + 2);  // h3 and smaller suit a dialog
            m_out += QStringLiteral("<h%1>").arg(level) + inlineHtml(text.mid(hashes).trimmed())
                + QStringLiteral("</h%1>").arg(level);
            return;
        }
        bool numbered = false;
        const int marker = listMarker(text, &numbered);
        if (marker > 0) {
            closeParagraph();
            startItem(indent, numbered);
            // The item stays open, so that continuation lines and nested lists land inside its
            // <li>.
            m_out += inlineHtml(text.mid(marker).trimmed());
            return;
        }
        // Applies whatever the line's indentation: a list ends at a blank line, fence, rule or
        // heading, not at unindented text. No paragraph can be open here, because an item closes
        // it first.
        if (!m_lists.isEmpty()) {
            // A line under an item continues it.
            m_out += QLatin1Char(' ') + inlineHtml(text);
            return;
        }
        if (m_paragraph_open) {
            m_out += QLatin1Char(' ') + inlineHtml(text);
        } else {
            m_out += QStringLiteral("<p>") + inlineHtml(text);
            m_paragraph_open = true;
        }
    }

    static QString inlineCode(const QString& raw)
    {
        QString out;
        for (const QChar c : raw)
            appendEscaped(out, c, false);
        return out;
    }

    // Does nothing when no paragraph is open, so the block cases call it unconditionally.
    void closeParagraph()
    {
        if (m_paragraph_open)
            m_out += QStringLiteral("</p>");
        m_paragraph_open = false;
    }

    static QString listTag(bool numbered, bool closing)
    {
        return QLatin1Char('<') + (closing ? QStringLiteral("/") : QString()) + (numbered ? QStringLiteral("ol>") : QStringLiteral("ul>"));
    }

    // Leaves `depth` lists open.
    void closeLists(int depth)
    {
        // Works from the innermost list outwards and closes each open item before its list, which
        // keeps the tags nested.
        while (m_lists.size() > depth) {
            const Level level = m_lists.takeLast();
            if (level.item_open)
                m_out += QStringLiteral("</li>");
            m_out += listTag(level.numbered, true);
        }
    }

    // Opens an item indented by `indent`: more than the open list's items nests one list inside
    // the open item (down to MAX_DEPTH lists; deeper items stay at the deepest), as much as an
    // open list's items continues that list, after ending the lists inside it.
    void startItem(int indent, bool numbered)
    {
        // With lists at 0, 2 and 4, an item at 2 ends only the list at 4. An item at 1 ends both
        // inner lists and then nests a new one, since 1 is more than 0.
        while (m_lists.size() > 1 && m_lists.last().indent > indent)
            closeLists(m_lists.size() - 1);
        // If the first item stood at 3 and this one stands at 1, the list now counts as 1, so a
        // later item at 3 nests under it.
        if (m_lists.size() == 1 && m_lists.last().indent > indent)
            m_lists.last().indent = indent;  // the outermost list takes the shallowest indentation
        // At MAX_DEPTH an item indented further takes the other branch and becomes a sibling in
        // the deepest list.
        const bool deeper = m_lists.isEmpty() || (indent > m_lists.last().indent && m_lists.size() < DescriptionText::MAX_DEPTH);
        if (deeper) {
            m_out += listTag(numbered, false);
            m_lists.push_back(Level{numbered, false, indent});
        } else {
            Level& top = m_lists.last();
            if (top.item_open)
                m_out += QStringLiteral("</li>");
            top.item_open = false;
            // A change between bullets and numbers ends the list and starts the other kind at the
            // same depth, reusing the level entry. The item had to be closed first, or </li> would
            // follow the list's end tag.
            if (top.numbered != numbered) {
                m_out += listTag(top.numbered, true) + listTag(numbered, false);
                top.numbered = numbered;
            }
        }
        m_out += QStringLiteral("<li>");
        m_lists.last().item_open = true;
    }

    struct Level {
        bool numbered;
        bool item_open;
        int indent;  // of the list's items
    };

    QString m_out;
    QVector<Level> m_lists;  // open lists, outermost first
    bool m_paragraph_open = false;
    bool m_in_fence = false;
};

} // namespace

// Removed characters leave no space behind: without keep_lines, "a", a line feed and "b" become
// "ab". A carriage return is dropped in both modes, so a caller that wants it as a line end must
// convert it first.
QString DescriptionText::printable(const QString& text, bool keep_lines)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u == '\n' || u == '\t') && keep_lines) {
            out += c;
            continue;
        }
        const bool control = u < 0x20 || (u >= 0x7f && u <= 0x9f);
        const bool bidi = (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f;
        if (!control && !bidi)
            out += c;
    }
    return out;
}

QString DescriptionText::toHtml(const QString& markdown)
{
    // The order matters. Cutting first bounds all later work. Pairs of carriage return and line
    // feed go before single returns, or each would become two line ends and the blank line would
    // split paragraphs. Tabs become four spaces because the Renderer counts only spaces as
    // indentation.
    QString text = markdown.left(MAX_CHARS);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\t'), QStringLiteral("    "));
    return Renderer().run(printable(text, true));
}
