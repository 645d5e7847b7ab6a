/*
 * Joins Markdown chapters into one string, parses it into a QTextDocument and turns that into a
 * paged book. addChapter() gathers the text; build() then runs its passes in an order the later
 * ones rely on: styles, pictures, heading numbers, title and contents, page breaks, page numbers.
 * numberHeadings() fills m_headings and marks chapter and section blocks with their index there;
 * the contents table has one row per entry in the same order, so the last pass can go from a block
 * to its row. Errors gather in m_errors, and one left by addChapter() makes build() fail too.
 */
#include "guide_book.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPaintDevice>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextTable>
#include <QUrl>

#include <cmath>

namespace {

// Mark on heading blocks: the index of their entry in headings().
constexpr int HEADING_INDEX = QTextFormat::UserProperty + 1;

const QColor HEADING_COLOR(0x1f, 0x3a, 0x68);
const QColor CODE_BACKGROUND(0xf2, 0xf2, 0xf2);
const QColor NOTE_BACKGROUND(0xfd, 0xf3, 0xe1);
const QColor TABLE_BORDER(0x9a, 0xa5, 0xb5);
const QColor TABLE_HEAD(0xe6, 0xec, 0xf5);

qreal headingPt(int level)
{
    switch (level) {
    case 1: return 20.0;
    case 2: return 14.0;
    default: return 11.5;
    }
}

bool holdsPicture(const QTextBlock& block)
{
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isImageFormat())
            return true;
    }
    return false;
}

// The test is whether a property is present, not its value: a code block without a language name
// still counts.
bool isCodeBlock(const QTextBlock& block)
{
    const QTextBlockFormat f = block.blockFormat();
    return f.hasProperty(QTextFormat::BlockCodeFence) || f.hasProperty(QTextFormat::BlockCodeLanguage);
}

// A run of characters, by document position, with the format it is to get once the walk over the
// document is over.
struct Span {
    int start;
    int length;
    QTextCharFormat format;
};

} // namespace

GuideBook::GuideBook(GuideTexts texts, GuideFonts fonts)
    : m_texts(std::move(texts)), m_fonts(std::move(fonts)), m_doc(std::make_unique<QTextDocument>())
{
}

GuideBook::~GuideBook() = default;

// A file that cannot be read adds nothing to m_markdown, but its entry in m_errors stays, so a
// later build() returns false even if the other chapters were read.
bool GuideBook::addChapter(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        m_errors << QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    QString text = QString::fromUtf8(f.readAll());
    // Pictures are named relative to their chapter; the book is parsed as one text, so each
    // picture's name becomes the absolute path of its file here.
    const QDir dir = QFileInfo(path).absoluteDir();
    // Matches an image whose target has no space or closing bracket; other text stays as written.
    // In /docs/intro.md, "![Main](img/main.png)" becomes "![Main](/docs/img/main.png)".
    static const QRegularExpression image(QStringLiteral(R"(!\[([^\]]*)\]\(([^)\s]+)\))"));
    QString out;
    qsizetype last = 0;
    auto it = image.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString target = m.captured(2);
        const QString resolved = QUrl(target).scheme().isEmpty() ? dir.absoluteFilePath(target) : target;
        // Both values go in with one arg() call, so a "%2" inside the alt text is not taken for a
        // placeholder.
        out += QStringLiteral("![%1](%2)").arg(m.captured(1), resolved);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    m_markdown += out;
    // The blank line ends the chapter's last paragraph. Without it, a file with no final newline
    // would run into the "#" of the next chapter and hide that heading.
    m_markdown += QStringLiteral("\n\n");
    return true;
}

QFont GuideBook::font(const QStringList& families, qreal pt, bool bold) const
{
    QFont f;
    if (!families.isEmpty()) {
        f.setFamily(families.front());
        f.setFamilies(families);
    }
    f.setPointSizeF(pt);
    f.setBold(bold);
    return f;
}

// Meant to run once per book, after the chapters were added: m_headings and m_pictures grow with
// each run and are not reset.
bool GuideBook::build(QPaintDevice* device, const QSizeF& text_size)
{
    if (m_markdown.trimmed().isEmpty()) {
        m_errors << QStringLiteral("no chapter to build");
        return false;
    }
    m_doc->setMarkdown(m_markdown, QTextDocument::MarkdownDialectGitHub);
    // The device comes before anything is measured, since fonts sized in points take their pixel
    // size from its resolution.
    m_doc->documentLayout()->setPaintDevice(device);
    // A 300 dpi device gives 300 / 96 = 3.125 device pixels to a screen pixel; no device gives 1.
    m_scale = device ? device->logicalDpiX() / 96.0 : 1.0;
    m_doc->setDocumentMargin(0);
    m_doc->setIndentWidth(pt(18));
    m_doc->setDefaultFont(font(m_fonts.body, m_fonts.body_pt));
    m_doc->setPageSize(text_size);

    styleBlocks();
    // Stops here when a picture is missing, before the title page and the contents are made.
    if (!loadPictures(text_size))
        return false;
    numberHeadings();
    insertTitleAndContents();
    // Page breaks are settled before page numbers are read, because each added break moves the
    // text after it.
    keepBlocksWhole();
    fillContentsPages();
    return m_errors.isEmpty();
}

int GuideBook::pageCount() const
{
    return m_doc->pageCount();
}

// Works in two stages: the walk only collects the new formats, and they are applied afterwards, so
// the document does not change under the block and fragment iterators. Setting formats adds and
// removes no characters, so the collected positions stay valid until joinCodeLines().
void GuideBook::styleBlocks()
{
    std::vector<Span> spans;
    std::vector<std::pair<int, QTextBlockFormat>> blocks;
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        const int level = bf.headingLevel();
        const bool code = isCodeBlock(b);
        if (level > 0) {
            // A chapter heading needs no room above it, as it starts a page.
            bf.setTopMargin(pt(level == 1 ? 0 : 12));
            bf.setBottomMargin(pt(level == 1 ? 14 : 6));
            if (level == 1)
                bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            else
                bf.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
        } else if (code) {
            bf.setBackground(CODE_BACKGROUND);
            bf.setLeftMargin(pt(6));
            bf.setRightMargin(pt(6));
            // Code lines are not wrapped. Their top and bottom margins are left to
            // joinCodeLines(), which knows where a run of lines starts and ends.
            bf.setNonBreakableLines(true);
        } else if (bf.intProperty(QTextFormat::BlockQuoteLevel) > 0) {
            bf.setBackground(NOTE_BACKGROUND);
            bf.setLeftMargin(pt(10));
            bf.setRightMargin(pt(4));
            bf.setTopMargin(pt(4));
            bf.setBottomMargin(pt(8));
        } else {
            bf.setTopMargin(pt(0));
            bf.setBottomMargin(pt(bf.intProperty(QTextFormat::BlockQuoteLevel) > 0 ? 0 : 5));
            bf.setLineHeight(118, QTextBlockFormat::ProportionalHeight);
        }
        blocks.emplace_back(b.position(), bf);

        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid() || frag.charFormat().isImageFormat())
                continue;
            // The reader gives headings a size adjustment and code the system's fixed font by
            // family and pixel size; both are replaced, bold and italic are kept.
            QTextCharFormat cf = frag.charFormat();
            cf.clearProperty(QTextFormat::FontPixelSize);
            cf.clearProperty(QTextFormat::FontSizeAdjustment);
            if (level > 0) {
                // Headings are tested first, so inline code within a heading takes the heading
                // font as well.
                setFamilies(cf, m_fonts.heading);
                cf.setFontPointSize(headingPt(level));
                cf.setFontWeight(QFont::Bold);
                cf.setForeground(HEADING_COLOR);
            } else if (code || cf.fontFixedPitch() || cf.hasProperty(QTextFormat::FontFamily)) {
                // Inline code is the only text the reader gives a font family of its own.
                setFamilies(cf, m_fonts.mono);
                // With a body size of 10.5, a code block gets 8.61 points and inline code 9.24.
                cf.setFontPointSize(m_fonts.body_pt * (code ? 0.82 : 0.88));
            } else {
                // Plain text gets no format of its own and follows the default font set in
                // build().
                continue;
            }
            spans.push_back({frag.position(), frag.length(), cf});
        }
    }
    QTextCursor c(m_doc.get());
    for (const auto& [pos, bf] : blocks) {
        c.setPosition(pos);
        c.setBlockFormat(bf);
    }
    for (const Span& s : spans) {
        c.setPosition(s.start);
        c.setPosition(s.start + s.length, QTextCursor::KeepAnchor);
        c.setCharFormat(s.format);
    }
    // Must come after both loops above: it removes characters, which would shift the positions
    // stored in blocks and spans.
    joinCodeLines();

    // Tables: thin collapsed borders, a shaded bold head row, the whole text width.
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
        QTextTable* table = QTextCursor(b).currentTable();
        // Many blocks lie in one table; only the one at its first position goes on, so each table
        // is styled once.
        if (!table || table->firstPosition() != b.position())
            continue;
        QTextTableFormat tf = table->format();
        tf.setBorder(pt(0.6));
        tf.setBorderBrush(TABLE_BORDER);
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setBorderCollapse(true);
        tf.setCellSpacing(0);
        tf.setCellPadding(pt(3.5));
        tf.setTopMargin(pt(4));
        tf.setBottomMargin(pt(10));
        tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        // A head row is repeated on each page the table runs on to.
        tf.setHeaderRowCount(1);
        table->setFormat(tf);
        for (int col = 0; col < table->columns(); ++col) {
            QTextTableCell cell = table->cellAt(0, col);
            QTextCharFormat head = cell.format();
            head.setBackground(TABLE_HEAD);
            cell.setFormat(head);
            QTextCursor cc = cell.firstCursorPosition();
            cc.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            // Only the weight is merged in, so inline code in the head row keeps its font and
            // size.
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Bold);
            cc.mergeCharFormat(bold);
        }
    }
}

void GuideBook::joinCodeLines()
{
    // The reader makes one block per line of a code block, with an empty one at its end: the
    // empty line goes, and the run of lines becomes one shaded box with room above and below.
    QTextCursor c(m_doc.get());
    for (QTextBlock b = m_doc->begin(); b.isValid();) {
        if (!isCodeBlock(b)) {
            b = b.next();
            continue;
        }
        QTextBlock first = b;
        QTextBlock last = b;
        while (last.next().isValid() && isCodeBlock(last.next()))
            last = last.next();
        // Drops all blank lines at the end of the run, but the first block stays even if it is
        // empty.
        while (last != first && last.text().trimmed().isEmpty()) {
            const QTextBlock prev = last.previous();
            // A block's length includes its end mark. The selection runs from the end mark of prev
            // to just before that of last: with prev at 10, length 6, and an empty last at 16, it
            // covers 15 to 16 and removes one character, which joins the two blocks.
            c.setPosition(prev.position() + prev.length() - 1);
            c.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
            c.removeSelectedText();
            last = prev;
        }
        for (QTextBlock x = first;; x = x.next()) {
            QTextBlockFormat bf = x.blockFormat();
            // Lines inside the run get no margins, as these would show as gaps in the shading. A
            // run of one line gets both the 4 and the 9 points.
            bf.setTopMargin(pt(x == first ? 4 : 0));
            bf.setBottomMargin(pt(x == last ? 9 : 0));
            c.setPosition(x.position());
            c.setBlockFormat(bf);
            if (x == last)
                break;
        }
        b = last.next();
    }
}

// Sets the single family and the list together, so neither keeps a family the reader gave the
// text. An empty list leaves the format as it is.
void GuideBook::setFamilies(QTextCharFormat& f, const QStringList& families)
{
    if (families.isEmpty())
        return;
    f.setFontFamily(families.front());
    f.setFontFamilies(families);
}

// Collects the pictures first, because setting a format while walking would disturb the fragment
// iterators. A picture that fails is noted and the loop goes on, so one run reports all the
// missing ones.
bool GuideBook::loadPictures(const QSizeF& text_size)
{
    struct Picture {
        int pos;
        QTextImageFormat format;
    };
    std::vector<Picture> pictures;
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (frag.isValid() && frag.charFormat().isImageFormat())
                pictures.push_back({frag.position(), frag.charFormat().toImageFormat()});
        }
    }
    // Picture sizes are screen pixels while text_size is in device pixels. A text area of 2000 by
    // 3000 at a scale of 3.125 allows 640 by 595.2, the height being 62 percent of the page.
    const qreal max_width = text_size.width() / m_scale;
    const qreal max_height = text_size.height() / m_scale * 0.62;
    QTextCursor c(m_doc.get());
    for (Picture& p : pictures) {
        const QString name = p.format.name();
        const QImage image(QUrl(name).isLocalFile() ? QUrl(name).toLocalFile() : name);
        if (image.isNull()) {
            m_errors << QStringLiteral("missing picture: %1").arg(name);
            continue;
        }
        // Stored under the same name the image format carries, which is how the layout finds it
        // when drawing.
        m_doc->addResource(QTextDocument::ImageResource, QUrl(name), image);
        const qreal w = image.width();
        const qreal h = image.height();
        // The tighter limit wins, and 1.0 keeps small pictures from being enlarged. Within 640 by
        // 595.2, a picture of 1280 by 800 gets min(1, 0.5, 0.744) = 0.5 and becomes 640 by 400.
        const qreal scale = std::min({1.0, max_width / w, max_height / h});
        p.format.setWidth(std::floor(w * scale));
        p.format.setHeight(std::floor(h * scale));
        c.setPosition(p.pos);
        c.setPosition(p.pos + 1, QTextCursor::KeepAnchor);
        c.setCharFormat(p.format);
        // A picture on a line of its own is centred.
        if (c.block().length() == 2) {
            // A length of 2 is the picture's single character plus the end of the block.
            QTextBlockFormat bf = c.blockFormat();
            bf.setAlignment(Qt::AlignHCenter);
            bf.setTopMargin(pt(4));
            bf.setBottomMargin(pt(10));
            // Undoes the 118 percent of body text: a picture makes its line tall, and the extra
            // would grow with it.
            bf.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
            c.setBlockFormat(bf);
        }
        ++m_pictures;
    }
    return m_errors.isEmpty();
}

// Levels 1 and 2 are numbered and listed; deeper headings keep their style but get neither number
// nor contents row. Levels 1, 2, 2, 1, 2 give 1, 1.1, 1.2, 2, 2.1.
void GuideBook::numberHeadings()
{
    int chapter = 0;
    int section = 0;
    std::vector<int> positions;
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
        const int level = b.blockFormat().headingLevel();
        if (level < 1 || level > 2)
            continue;
        GuideHeading h;
        h.level = level;
        if (level == 1) {
            ++chapter;
            section = 0;
            h.number = QString::number(chapter);
        } else {
            ++section;
            h.number = QStringLiteral("%1.%2").arg(chapter).arg(section);
        }
        // Taken before the number goes into the block, so the entry holds the bare text.
        h.text = b.text().trimmed();
        m_headings.push_back(h);
        positions.push_back(b.position());
    }
    // Insert from the end so the earlier positions stay valid.
    QTextCursor c(m_doc.get());
    for (std::size_t i = positions.size(); i-- > 0;) {
        c.setPosition(positions[i]);
        QTextBlockFormat bf = c.blockFormat();
        // The mark travels with the block, so the heading is still found after the title page and
        // contents have shifted its position.
        bf.setProperty(HEADING_INDEX, static_cast<int>(i));
        c.setBlockFormat(bf);
        // At the start of a block that has text, the inserted number takes the format of the
        // character after it, so it looks like the heading styled earlier.
        c.insertText(m_headings[i].number + QStringLiteral("   "));
    }
}

void GuideBook::insertTitleAndContents()
{
    // A block split off in front of the first chapter's heading carries the title page and the
    // contents; every line of them sets its own block format.
    QTextCursor c(m_doc.get());
    c.setPosition(0);
    // The split copies the heading's block format, so for a moment both blocks carry its index and
    // page break. The front one has to be reset before use, or it would pass for the heading.
    c.insertBlock();
    c.setPosition(0);

    // Fills the empty block at the cursor and opens the next one. The whole block format is
    // replaced each time, so a page break or margin does not carry over to the following line.
    auto line = [&](const QString& text, const QFont& f, const QColor& color, Qt::Alignment align,
                    qreal bottom, bool page_break = false) {
        QTextBlockFormat bf;
        bf.setAlignment(align);
        bf.setBottomMargin(bottom);
        if (page_break)
            bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCharFormat cf;
        cf.setFont(f);
        cf.setForeground(color);
        c.setBlockFormat(bf);
        c.setBlockCharFormat(cf);
        c.insertText(text, cf);
        c.insertBlock();
    };

    // The title stands a quarter down the first page: an empty line of that height above it.
    c.setBlockFormat(QTextBlockFormat());
    QTextBlockFormat spacer;
    // In screen pixels: a page 3000 high at a scale of 3.125 gives 240, which the layout scales
    // back to 750, a quarter of the page.
    spacer.setLineHeight(m_doc->pageSize().height() / m_scale * 0.25, QTextBlockFormat::FixedHeight);
    c.setBlockFormat(spacer);
    c.insertBlock(QTextBlockFormat());
    line(m_texts.title, font(m_fonts.heading, 30, true), HEADING_COLOR, Qt::AlignHCenter, pt(18));
    line(m_texts.subtitle, font(m_fonts.heading, 20), HEADING_COLOR, Qt::AlignHCenter, pt(36));
    line(m_texts.version, font(m_fonts.body, 12), QColor(0x50, 0x50, 0x50), Qt::AlignHCenter, 0);

    line(m_texts.contents_title, font(m_fonts.heading, 20, true), HEADING_COLOR, Qt::AlignLeft, pt(14), true);

    // The contents: a borderless table, the heading on the left, its page on the right.
    c.setBlockFormat(QTextBlockFormat());
    QTextTableFormat tf;
    tf.setBorder(0);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_None);
    tf.setCellSpacing(0);
    tf.setCellPadding(pt(1));
    tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    tf.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 92), QTextLength(QTextLength::PercentageLength, 8)});
    // Row i belongs to m_headings[i]; fillContentsPages() depends on that. Without headings there
    // is no table, and m_contents stays null.
    m_contents = c.insertTable(static_cast<int>(m_headings.size()), 2, tf);
    for (std::size_t i = 0; i < m_headings.size(); ++i) {
        const GuideHeading& h = m_headings[i];
        QTextCharFormat cf;
        cf.setFont(h.level == 1 ? font(m_fonts.heading, 11.5, true) : font(m_fonts.body, m_fonts.body_pt));
        QTextBlockFormat bf;
        bf.setIndent(h.level == 1 ? 0 : 1);
        bf.setTopMargin(pt(h.level == 1 ? 6 : 0));
        QTextCursor left = m_contents->cellAt(static_cast<int>(i), 0).firstCursorPosition();
        left.setBlockFormat(bf);
        left.insertText(h.number + QStringLiteral("   ") + h.text, cf);
        // The page cell reuses the format with its top margin, so the number stands level with the
        // heading text.
        bf.setIndent(0);
        bf.setAlignment(Qt::AlignRight);
        QTextCursor right = m_contents->cellAt(static_cast<int>(i), 1).firstCursorPosition();
        right.setBlockFormat(bf);
        // A placeholder that gives the cell its character format; the page number that replaces it
        // takes that format over.
        right.insertText(QStringLiteral("0"), cf);
    }
}

void GuideBook::keepBlocksWhole()
{
    // A section heading near the foot of a page moves to the next page with the text it heads,
    // and so does a picture that would be cut by the end of a page.
    // Each move can shift later headings, so the layout is checked again until nothing moves.
    QAbstractTextDocumentLayout* layout = m_doc->documentLayout();
    const qreal page_h = m_doc->pageSize().height();
    // 72 points are one inch, so 300 device pixels at 300 dpi: a heading that starts closer than
    // that to the foot moves on.
    const qreal room = pt(72) * m_scale;
    QTextCursor c(m_doc.get());
    for (int round = 0; round < 50; ++round) {
        m_doc->pageCount();
        bool moved = false;
        for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
            QTextBlockFormat bf = b.blockFormat();
            // Blocks that already start a page are passed over, so a block is moved at most once
            // and a picture taller than its page cannot loop.
            if (bf.pageBreakPolicy() == QTextFormat::PageBreak_AlwaysBefore)
                continue;
            const QRectF r = layout->blockBoundingRect(b);
            const qreal top_in_page = std::fmod(r.top(), page_h);
            const bool heading_at_foot = bf.headingLevel() >= 2 && top_in_page + room > page_h;
            // Compares the pages of the top and the bottom edge. With pages 1000 high, 900 to 1200
            // spans pages 0 and 1 and moves; 400 to 1000 stays, as the 1 taken off keeps the
            // bottom on page 0.
            const bool split_picture = holdsPicture(b) && std::floor(r.top() / page_h) != std::floor((r.bottom() - 1) / page_h);
            if (heading_at_foot || split_picture) {
                bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                c.setPosition(b.position());
                c.setBlockFormat(bf);
                moved = true;
                // One move per round, since the places of all later blocks are out of date once it
                // is made.
                break;
            }
        }
        if (!moved)
            return;
    }
}

// Reads the page of each marked heading from the layout and writes it into the contents. New
// numbers can alter the layout, so the pages are measured again, for three rounds at most, until
// they agree with those written.
void GuideBook::fillContentsPages()
{
    QAbstractTextDocumentLayout* layout = m_doc->documentLayout();
    const qreal page_h = m_doc->pageSize().height();
    for (int round = 0; round < 3; ++round) {
        m_doc->pageCount();  // lays the whole document out
        bool changed = false;
        for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
            const QVariant idx = b.blockFormat().property(HEADING_INDEX);
            if (!idx.isValid())
                continue;
            // The added pixel absorbs rounding: with pages 1000 high, a heading at 1999.5 gives
            // floor(2.0005) + 1 = 3, not 2.
            const int page = static_cast<int>(std::floor((layout->blockBoundingRect(b).top() + 1.0) / page_h)) + 1;
            GuideHeading& h = m_headings[static_cast<std::size_t>(idx.toInt())];
            if (h.page != page) {
                h.page = page;
                changed = true;
            }
        }
        if (!changed || !m_contents)
            return;
        for (std::size_t i = 0; i < m_headings.size(); ++i) {
            const QTextTableCell cell = m_contents->cellAt(static_cast<int>(i), 1);
            QTextCursor c = cell.firstCursorPosition();
            c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            c.insertText(QString::number(m_headings[i].page));
        }
    }
}
