// The user-guide builder: pictures, contents pages, page breaks and fonts of the PDF it writes.
#include "guide_book.h"
#include "guide_fonts.h"
#include "guide_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPaintDevice>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Gives each test a temporary directory of its own, in which chapters and pictures are laid out as
// real files because a chapter names its pictures by relative path. The directory is removed with
// the fixture, so a PDF has to be examined within the test that wrote it.
class GuideBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The tests measure layout and check font families, which mean nothing with substitute
        // fonts, so a machine without the guide's English fonts skips them instead of failing.
        const QStringList missing = missingFontFamilies(guideFontsFor(QStringLiteral("en")));
        if (!missing.isEmpty())
            GTEST_SKIP() << "fonts missing: " << missing.join(QStringLiteral(", ")).toStdString();
    }

    QString path(const QString& rel) const { return QDir(m_dir.path()).filePath(rel); }

    // Creates the parent directories first, since opening a file does not make them, and returns
    // the full path so that the call can stand directly as the argument of addChapter.
    QString write(const QString& rel, const QString& text) const
    {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile f(path(rel));
        // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
        // function that returns a string.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path(rel);
    }

    // The file format follows from the suffix in rel. A failed ASSERT leaves only this helper; the
    // calling test records the failure but runs on.
    void picture(const QString& rel, QSize size, QColor color) const
    {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(path(rel)));
    }

    static GuideBook book() { return GuideBook({"Tool", "Guide", "Version 1", "Contents"}, guideFontsFor(QStringLiteral("en"))); }

    // The blank line after each sentence makes it a Markdown paragraph of its own, so n sets the
    // length of the text and also ends it ready for a following heading.
    static QString paragraphs(int n)
    {
        QString text;
        for (int i = 0; i < n; ++i)
            text += QStringLiteral("Paragraph %1 carries enough words to fill a line of the page and a little of the next one, "
                                   "so that the chapter grows over several pages.\n\n").arg(i);
        return text;
    }

    // The text pdftotext finds on one page; empty when the program is missing.
    static QString pageText(const QString& pdf, int page)
    {
        QProcess p;
        // The same number for -f and -l limits the output to one page, and the final "-" sends it
        // to standard output instead of a file. -layout keeps a heading and its page number on one
        // line, which the contents check relies on.
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                              QString::number(page), pdf, QStringLiteral("-")});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QTemporaryDir m_dir;
};

// The chapter itself is accepted; the missing picture is reported by write, as one error naming
// the file.
TEST_F(GuideBookTest, MissingPictureFailsAndLeavesNoPdf)
{
    GuideBook b = book();
    ASSERT_TRUE(b.addChapter(write(QStringLiteral("en/01.md"), QStringLiteral("# One\n\n![gone](../pictures/gone.png)\n"))));
    const QString pdf = path(QStringLiteral("out.pdf"));
    GuidePdfWriter writer(pdf);
    const GuidePdfResult r = writer.write(b);
    EXPECT_FALSE(r.ok);
    // Stops here on any other count, as front() on an empty list is undefined.
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors.front().contains(QStringLiteral("gone.png"))) << r.errors.front().toStdString();
    EXPECT_FALSE(QFileInfo::exists(pdf));
}

// The two chapters reach their pictures in different ways, one through the parent directory and
// one through a directory below, so both paths must be resolved from the chapter's own directory.
TEST_F(GuideBookTest, PicturesAreFoundBesideTheirChapterAndEmbedded)
{
    picture(QStringLiteral("pictures/wide.png"), {1600, 500}, Qt::red);
    picture(QStringLiteral("en/near/small.png"), {120, 80}, Qt::blue);
    GuideBook b = book();
    ASSERT_TRUE(b.addChapter(write(QStringLiteral("en/01.md"), QStringLiteral("# One\n\n![wide](../pictures/wide.png)\n"))));
    ASSERT_TRUE(b.addChapter(write(QStringLiteral("en/02.md"), QStringLiteral("# Two\n\nText ![small](near/small.png) inline.\n"))));
    const QString pdf = path(QStringLiteral("out.pdf"));
    GuidePdfWriter writer(pdf);
    const GuidePdfResult r = writer.write(b);
    ASSERT_TRUE(r.ok) << r.errors.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(r.pictures, 2);
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    EXPECT_TRUE(data.startsWith("%PDF"));
    // Counts image objects in the raw PDF. The pictures are RGB32 and thus have no alpha channel,
    // which PDF would store as a further image object and so raise the count.
    EXPECT_EQ(data.count("/Subtype /Image"), 2);

    // A picture wider than the text is scaled to the text width; a small one keeps its size.
    const qreal text_width = b.document().pageSize().width()
                             / (b.document().documentLayout()->paintDevice()->logicalDpiX() / 96.0);
    // The page width is in units of the paint device, while image widths are compared at 96 to the
    // inch. At 1200 dpi the divisor is 12.5, so a page width of 6000 gives a text width of 480.
    // Widths are gathered in document order, the wide picture first.
    QList<qreal> widths;
    for (QTextBlock block = b.document().begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                widths << it.fragment().charFormat().toImageFormat().width();
        }
    }
    ASSERT_EQ(widths.size(), 2);
    EXPECT_LE(widths[0], text_width);
    // Together with the upper bound this leaves a margin of two units for rounding; a picture
    // shrunk further than needed fails.
    EXPECT_GT(widths[0], text_width - 2);
    EXPECT_EQ(widths[1], 120);
}

TEST_F(GuideBookTest, ContentsShowThePageOfEveryHeading)
{
    // Without the program pageText returns empty text and every search below would fail.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext missing";
    GuideBook b = book();
    // Chapters open with 12, 24 and 36 paragraphs and each section adds 9, which spreads the
    // headings over many pages. Three chapters with three sections each give the 12 headings
    // expected below.
    for (int c = 1; c <= 3; ++c) {
        QString text = QStringLiteral("# Chapter c%1\n\n").arg(c) + paragraphs(c * 12);
        for (int s = 1; s <= 3; ++s)
            text += QStringLiteral("## Section c%1s%2\n\n").arg(c).arg(s) + paragraphs(9);
        ASSERT_TRUE(b.addChapter(write(QStringLiteral("en/%1.md").arg(c), text)));
    }
    const QString pdf = path(QStringLiteral("out.pdf"));
    GuidePdfWriter writer(pdf);
    const GuidePdfResult r = writer.write(b);
    ASSERT_TRUE(r.ok) << r.errors.join(QStringLiteral("; ")).toStdString();
    ASSERT_EQ(b.headings().size(), 12u);

    // The contents are read from page 2 alone, so the list has to fit on that page.
    const QString contents = pageText(pdf, 2);
    QStringList numbers;
    int last_page = 2;
    for (const GuideHeading& h : b.headings()) {
        numbers << h.number;
        const QString token = h.text.section(QLatin1Char(' '), -1);  // "c2" or "c2s3"
        SCOPED_TRACE(token.toStdString());
        // Pages may repeat, since several headings can share one, but must not go backwards from
        // the contents page on.
        EXPECT_GE(h.page, last_page);
        last_page = h.page;
        // The heading stands on the page the contents give, and the contents line ends in it.
        EXPECT_TRUE(pageText(pdf, h.page).contains(h.number + QStringLiteral("   ") + h.text)
                    || pageText(pdf, h.page).contains(QRegularExpression(QRegularExpression::escape(h.number) + QStringLiteral("\\s+") + QRegularExpression::escape(h.text))));
        // The line end after the number is what makes the match exact: for a heading on page 1, a
        // line ending in 12 would otherwise match too.
        const QRegularExpression line(QRegularExpression::escape(h.text) + QStringLiteral("\\s+") + QString::number(h.page) + QStringLiteral("\\s*\\n"));
        EXPECT_TRUE(contents.contains(line)) << contents.toStdString();
    }
    EXPECT_EQ(numbers, (QStringList{"1", "1.1", "1.2", "1.3", "2", "2.1", "2.2", "2.3", "3", "3.1", "3.2", "3.3"}));
    // Every chapter starts a page of its own after the title page and the contents.
    EXPECT_EQ(b.headings()[0].page, 3);
    EXPECT_EQ(r.pages, b.pageCount());
}

TEST_F(GuideBookTest, NoSectionHeadingStandsAtTheFootOfAPage)
{
    GuideBook b = book();
    QString text = QStringLiteral("# Chapter\n\n");
    // Between headings stand 1, 2, 3 and 4 paragraphs in turn, so the 40 headings fall at many
    // different heights and some would reach a page foot if nothing moved them.
    for (int s = 0; s < 40; ++s)
        text += paragraphs(1 + s % 4) + QStringLiteral("## Section %1\n\n").arg(s) + QStringLiteral("Its text.\n\n");
    ASSERT_TRUE(b.addChapter(write(QStringLiteral("en/01.md"), text)));
    GuidePdfWriter writer(path(QStringLiteral("out.pdf")));
    const GuidePdfResult r = writer.write(b);
    ASSERT_TRUE(r.ok);
    const QTextDocument& doc = b.document();
    const qreal page_h = doc.pageSize().height();
    // The layout is measured in the paint device's units, so its vertical dpi is the length of one
    // inch here.
    const qreal inch = doc.documentLayout()->paintDevice()->logicalDpiY();
    int sections = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() != 2)
            continue;
        ++sections;
        // Block positions run on through the whole document; the remainder by the page height is
        // the place on the page. With pages 1000 high, a top of 2300 lies 300 down the third page.
        const qreal top_in_page = std::fmod(doc.documentLayout()->blockBoundingRect(block).top(), page_h);
        // At least 0.95 inch must remain from the heading's top to the page end. With 100 units to
        // the inch and a page of 1000, a top at 900 passes and one at 910 fails.
        EXPECT_LE(top_in_page + 0.95 * inch, page_h) << block.text().toStdString();
    }
    // Keeps the loop from passing without having checked anything, should the headings lose their
    // level.
    EXPECT_EQ(sections, 40);
}

TEST_F(GuideBookTest, TextUsesOnlyTheGuideFonts)
{
    // Qt's Markdown reader gives inline code and code blocks the system's fixed font; the
    // guide replaces it, so no text falls back to a font outside the guide's families.
    const GuideFonts fonts = guideFontsFor(QStringLiteral("en"));
    GuideBook b = book();
    ASSERT_TRUE(b.addChapter(write(QStringLiteral("en/01.md"),
                                   QStringLiteral("# Fonts\n\nText with `code`, **bold** and 中文.\n\n"
                                                  "| Key | Value |\n| --- | --- |\n| `a` | b |\n\n"
                                                  "```sh\nls -l\n```\n\n> A note.\n"))));
    GuidePdfWriter writer(path(QStringLiteral("out.pdf")));
    ASSERT_TRUE(writer.write(b).ok);
    const QStringList allowed = fonts.body + fonts.heading + fonts.mono;
    int code_fragments = 0;
    for (QTextBlock block = b.document().begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            const QString family = f.fontFamily();
            // An empty family means that the fragment names no font itself and takes the
            // document's default, so there is nothing to compare.
            if (!family.isEmpty()) {
                EXPECT_TRUE(allowed.contains(family)) << family.toStdString() << " in '" << it.fragment().text().toStdString() << "'";
            }
            // Looks at one inline sample and one code block, which the reader formats separately.
            // The table's code cell is covered only by the family check above.
            if (it.fragment().text() == QLatin1String("code") || it.fragment().text() == QLatin1String("ls -l")) {
                ++code_fragments;
                EXPECT_EQ(family, fonts.mono.front());
            }
        }
    }
    // Both samples must turn up, each as one whole fragment; a split or missing one would
    // otherwise escape the font check.
    EXPECT_EQ(code_fragments, 2);
}

} // namespace
