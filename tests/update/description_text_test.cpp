// The description of a new version as the window shows it: Markdown of a small kind turned into
// rich text that the tool writes itself, with the server's text always escaped and the nesting
// bounded, and the terminal-safe text the command line prints.
#include "update/description_text.h"

#include "qt_printers.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The deepest nesting of elements in `html`, and whether every element opened was closed in
// order (void elements aside).
struct Nesting {
    int depth = 0;
    bool balanced = true;
};

// Keeps the names of the open elements on a stack: an opening tag pushes its name, a closing tag
// must match the name on top, and the largest stack size is the depth. For
// <ul><li><b>x</b></li></ul> the stack grows to three and empties again, so the result is depth 3
// and balanced.
Nesting nestingOf(const QString& html)
{
    Nesting n;
    QStringList open;
    // Matches bare lower-case tags without attributes. Escaped text such as &lt;table&gt; has no
    // angle bracket and so adds nothing to the depth.
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-z0-9]+)>"));
    auto it = tag.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(2);
        // These two have no closing tag. Pushed on the stack they would stay there and make
        // well-formed text look unbalanced.
        if (name == QLatin1String("hr") || name == QLatin1String("br"))
            continue;
        // The isEmpty() test below must come before takeLast(), which needs a list with at least
        // one entry. A mismatch still pops one name, and balanced stays false from then on.
        if (m.captured(1).isEmpty()) {
            open << name;
            n.depth = std::max(n.depth, int(open.size()));
        } else if (open.isEmpty() || open.takeLast() != name) {
            n.balanced = false;
        }
    }
    // Names still on the stack were opened and not closed, which the loop alone does not notice.
    n.balanced = n.balanced && open.isEmpty();
    return n;
}

TEST(DescriptionTextTest, MarkdownOfASmallKindBecomesRichText)
{
    struct Case {
        const char* name;
        const char* markdown;
        const char* html;
    };
    // The comparison is of the whole output, so a stray space or an extra element fails. In the
    // crossed case the closing ** also closes the italic inside it, and the italic is opened again
    // for " c". The literal with control characters is split after \x07 because a hex escape would
    // otherwise swallow the following b as another digit.
    const Case cases[] = {
        {"paragraphs", "Faster\ndownloads.\n\nFewer clicks.", "<p>Faster downloads.</p><p>Fewer clicks.</p>"},
        {"heading", "## What is new", "<h4>What is new</h4>"},
        {"not a heading", "#5 fixed", "<p>#5 fixed</p>"},
        {"inline marks", "**bold** *it* `a<b`", "<p><b>bold</b> <i>it</i> <code>a&lt;b</code></p>"},
        {"marks left open close at the line's end", "**open *both", "<p><b>open <i>both</i></b></p>"},
        {"crossed marks stay well formed", "**a *b** c*", "<p><b>a <i>b</i></b><i> c</i></p>"},
        {"backslash", "\\*not italic\\* \\<x\\>", "<p>*not italic* &lt;x&gt;</p>"},
        {"HTML is text", "<table><tr><td>x</td></tr></table> & \"q\"",
         "<p>&lt;table&gt;&lt;tr&gt;&lt;td&gt;x&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt; &amp; &quot;q&quot;</p>"},
        {"bullets", "- one\n- two\n  more", "<ul><li>one</li><li>two more</li></ul>"},
        {"numbered then bullets", "1. one\n2) two\n* three", "<ol><li>one</li><li>two</li></ol><ul><li>three</li></ul>"},
        {"nested list", "- a\n  - b\n    - c\n- d", "<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li></ul>"},
        {"skipped level is not made up", "- a\n      - b\n      - c",
         "<ul><li>a<ul><li>b</li><li>c</li></ul></li></ul>"},
        {"quote markers dropped", "> > quoted", "<p>quoted</p>"},
        {"rule", "a\n\n---\nb", "<p>a</p><hr><p>b</p>"},
        {"code block keeps its lines", "```\n<b> **x**\n```", "<pre>&lt;b&gt; **x**\n</pre>"},
        {"unclosed code block", "```\nx", "<pre>x\n</pre>"},
        {"control characters dropped", "a\x1b]0;title\x07" "b\x1b[2Jc\r\nd", "<p>a]0;titleb[2Jc d</p>"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DescriptionText::toHtml(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.html));
    }
}

TEST(DescriptionTextTest, HostileTextsStayShallowAndQuick)
{
    QString deep_list;
    // Line i is indented by 2 * i spaces, so each line is one list level deeper than the last. The
    // whole text comes to about 64 million characters, nearly all of them spaces.
    for (int i = 0; i < 8000; ++i)
        deep_list += QString(2 * i, QLatin1Char(' ')) + QStringLiteral("- level\n");
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"8,000 nested tables (120 KB)", QStringLiteral("<table><tr><td>").repeated(8000)},
        {"8,000 nested list levels", deep_list},
        {"8,000 quote markers", QString(8000, QLatin1Char('>')) + QStringLiteral(" x")},
        {"marks only", QStringLiteral("**`*").repeated(60000)},
        {"one long word", QString(250000, QLatin1Char('w'))},
        {"many short lines", QStringLiteral("- a\n  1. b\n```\n").repeated(20000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer t;
        t.start();
        const QString html = DescriptionText::toHtml(c.text);
        EXPECT_LT(t.elapsed(), 5000);  // catches a hang only
        const Nesting n = nestingOf(html);
        EXPECT_TRUE(n.balanced);
        // Each list level costs two elements, the list and its item, and bold, italic and code can
        // add three more. The bound does not grow with the input, so 8,000 levels must be
        // flattened to it.
        EXPECT_LE(n.depth, 2 * DescriptionText::MAX_DEPTH + 3);  // lists with their items, then inline marks
        EXPECT_FALSE(html.contains(QStringLiteral("<table")));
    }
}

TEST(DescriptionTextTest, PrintableTextHasNoControlCharacters)
{
    // Mixes escape sequences, the one-character form \x9b, a carriage return and two characters
    // that change text direction. The literal is split after \x9b so that the digits 31 are not
    // read as part of the hex escape.
    const QString server = QStringLiteral("Fixes\x1b]0;owned\x07\n\tand\x1b[2J\x9b" "31m more\r\u202eevil\u2066");
    // The second argument decides whether line feed and tab stay. With false they are dropped
    // without a space in their place, so "owned" and "and" run together; the carriage return goes
    // in both forms.
    EXPECT_EQ(DescriptionText::printable(server, true), QStringLiteral("Fixes]0;owned\n\tand[2J31m moreevil"));
    EXPECT_EQ(DescriptionText::printable(server, false), QStringLiteral("Fixes]0;ownedand[2J31m moreevil"));
}

} // namespace
