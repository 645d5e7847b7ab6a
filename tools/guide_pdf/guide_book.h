// A user guide as one paged rich-text document: a title page, a table of contents with page
// numbers, then the chapters, read from Markdown files in order.
//
// Every chapter starts on a new page; chapter and section headings are numbered ("2", "2.3").
// Pictures (Markdown images) are read from files relative to the chapter that names them and
// scaled to the text width; a picture that cannot be read is an error, so a guide is never
// built with a hole in it.
#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextDocument>

#include <memory>
#include <vector>

class QPaintDevice;
class QTextTable;

struct GuideTexts {
    QString title;           // "TRV470x Download Tool"
    QString subtitle;        // "User's Guide"
    QString version;         // "Version 0.0.023"
    QString contents_title;  // "Contents"
};

struct GuideFonts {
    QStringList body;      // families in order of preference (later ones fill missing glyphs)
    QStringList heading;
    QStringList mono;
    qreal body_pt = 10.5;
};

struct GuideHeading {
    int level = 0;      // 1 chapter, 2 section
    QString number;     // "3" or "3.2"
    QString text;       // without the number
    int page = 0;       // 1-based, counting the title page
};

class GuideBook {
public:
    GuideBook(GuideTexts texts, GuideFonts fonts);
    ~GuideBook();

    // Reads one chapter; false (and an entry in errors()) when the file cannot be read.
    bool addChapter(const QString& path);

    // Lays the book out for `device` with a text area of `text_size` (in the device's pixels):
    // styles, numbering, pictures, title page and contents. False when a picture is missing or
    // no chapter was added; errors() then says why.
    bool build(QPaintDevice* device, const QSizeF& text_size);

    QTextDocument& document() { return *m_doc; }
    const std::vector<GuideHeading>& headings() const { return m_headings; }
    int pageCount() const;
    int pictureCount() const { return m_pictures; }
    QStringList errors() const { return m_errors; }
    const GuideTexts& texts() const { return m_texts; }

private:
    void styleBlocks();
    void joinCodeLines();
    static void setFamilies(QTextCharFormat& f, const QStringList& families);
    bool loadPictures(const QSizeF& text_size);
    void numberHeadings();
    void insertTitleAndContents();
    void keepBlocksWhole();
    void fillContentsPages();
    QFont font(const QStringList& families, qreal pt, bool bold = false) const;
    // Lengths in text formats (margins, paddings, borders, tab stops, picture sizes) are
    // screen pixels, 96 to the inch, which the layout scales to the paint device; the page
    // size is in the device's own pixels (m_scale of them to a screen pixel).
    static qreal pt(qreal points) { return points * 96.0 / 72.0; }

    GuideTexts m_texts;
    GuideFonts m_fonts;
    QString m_markdown;
    std::unique_ptr<QTextDocument> m_doc;
    std::vector<GuideHeading> m_headings;
    int m_pictures = 0;
    qreal m_scale = 1.0;
    QTextTable* m_contents = nullptr;  // owned by the document
    QStringList m_errors;
};
