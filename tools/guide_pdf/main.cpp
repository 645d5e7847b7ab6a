// Build-time tool: turns the Markdown chapters of one user guide into the PDF that the tool
// ships (Qt's own Markdown reader and PDF writer, on the offscreen platform).
//
//   trv-guide-pdf --lang en|zh --title T --subtitle S --version-text V --contents C
//                 -o OUT.pdf CHAPTER.md...
#include "guide_book.h"
#include "guide_fonts.h"
#include "guide_pdf.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

// Checks the arguments, then the fonts, then loads the chapters into one book and hands it to the
// PDF writer; a failure at any of these stages ends the run. The exit status is 2 when the output
// file or the chapters are missing from the command line, 1 when fonts, chapters or writing fail,
// and 0 on success.
int main(int argc, char** argv)
{
    // Has to come before QGuiApplication, whose constructor picks the platform plugin. A non-empty
    // value from the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Builds a user guide PDF from Markdown chapters."));
    p.addHelpOption();
    const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("en or zh"), QStringLiteral("LANG"), QStringLiteral("en"));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("title"), QStringLiteral("TEXT"));
    const QCommandLineOption subtitle(QStringLiteral("subtitle"), QStringLiteral("subtitle"), QStringLiteral("TEXT"));
    const QCommandLineOption version(QStringLiteral("version-text"), QStringLiteral("version line"), QStringLiteral("TEXT"));
    const QCommandLineOption contents(QStringLiteral("contents"), QStringLiteral("heading of the contents"), QStringLiteral("TEXT"));
    const QCommandLineOption out(QStringList{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("PDF file"), QStringLiteral("FILE"));
    p.addOptions({lang, title, subtitle, version, contents, out});
    p.addPositionalArgument(QStringLiteral("chapters"), QStringLiteral("Markdown chapters, in order"), QStringLiteral("CHAPTER.md..."));
    // Exits the process itself on --help or an unknown option.
    p.process(app);

    // Only these two are mandatory: a title, subtitle, version line or contents heading left out
    // becomes an empty string.
    if (!p.isSet(out) || p.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(p.helpText()));
        return 2;
    }
    const GuideFonts fonts = guideFontsFor(p.value(lang));
    const QStringList missing = missingFontFamilies(fonts);
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "trv-guide-pdf: missing fonts: %s (Debian packages fonts-liberation2 and fonts-wqy-microhei)\n",
                     qPrintable(missing.join(QStringLiteral(", "))));
        return 1;
    }

    GuideBook book({p.value(title), p.value(subtitle), p.value(version), p.value(contents)}, fonts);
    bool read_all = true;
    // addChapter() stands left of && so that it runs even after a failure: if the second of three
    // chapters fails, the third is still added and read_all stays false.
    for (const QString& chapter : p.positionalArguments())
        read_all = book.addChapter(chapter) && read_all;
    GuidePdfWriter writer(p.value(out));
    // After a failed chapter nothing is written, and the book's errors go into the result so that
    // the branch below reports both kinds of failure.
    const GuidePdfResult r = read_all ? writer.write(book) : GuidePdfResult{false, 0, 0, book.errors()};
    if (!r.ok) {
        for (const QString& e : r.errors)
            std::fprintf(stderr, "trv-guide-pdf: %s\n", qPrintable(e));
        return 1;
    }
    std::printf("%s: %d pages, %d pictures\n", qPrintable(p.value(out)), r.pages, r.pictures);
    return 0;
}
