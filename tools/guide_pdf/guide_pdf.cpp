/*
 * Lays a book out for A4 and paints it into a PDF page by page. write() opens the file, puts a
 * QPdfWriter on it and hands that to GuideBook::build() as the paint device; it then draws the one
 * long layout once per page, shifted up by a text height each time. The layout goes on pointing to
 * the writer after write(), so the destructor cuts that link. A failed build or paint cancels the
 * save, which leaves an existing file as it was.
 */
#include "guide_pdf.h"

#include "guide_book.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace {

constexpr int DPI = 300;
constexpr qreal MM = DPI / 25.4;
// Text area margins (mm): the head and the foot sit inside the top and bottom margins.
constexpr qreal LEFT = 22, RIGHT = 20, TOP = 24, BOTTOM = 22;

} // namespace

GuidePdfWriter::GuidePdfWriter(const QString& path) : m_path(path), m_file(path)
{
}

GuidePdfWriter::~GuidePdfWriter()
{
    // Runs before the members are destroyed, so the writer still exists here. m_doc is null if the
    // book went first.
    if (m_doc)
        m_doc->documentLayout()->setPaintDevice(nullptr);
}

GuidePdfResult GuidePdfWriter::write(GuideBook& book)
{
    GuidePdfResult result;
    const QString& path = m_path;
    QSaveFile& file = m_file;
    // Once m_writer is set, a further call is refused.
    if (m_writer || !file.open(QIODevice::WriteOnly)) {
        result.errors << QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return result;
    }
    m_writer = std::make_unique<QPdfWriter>(&file);
    QPdfWriter& writer = *m_writer;
    m_doc = &book.document();
    writer.setResolution(DPI);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // No margins here: coordinates start at the corner of the sheet, and LEFT and TOP are added
    // when painting.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer.setTitle(book.texts().title + QStringLiteral(" - ") + book.texts().subtitle);
    writer.setCreator(book.texts().title);

    const QRectF page = writer.pageLayout().fullRectPixels(DPI);
    const QSizeF text_size(page.width() - (LEFT + RIGHT) * MM, page.height() - (TOP + BOTTOM) * MM);
    // The resolution must be set by now, as build() takes its scale from the writer.
    if (!book.build(&writer, text_size)) {
        result.errors = book.errors();
        file.cancelWriting();
        return result;
    }

    QTextDocument& doc = book.document();
    const int pages = doc.pageCount();
    QPainter painter;
    if (!painter.begin(&writer)) {
        result.errors << QStringLiteral("cannot paint into %1").arg(path);
        file.cancelWriting();
        return result;
    }
    // Screenshots keep every pixel (no JPEG artefacts around text).
    painter.setRenderHint(QPainter::LosslessImageRendering);
    QFont small = doc.defaultFont();
    small.setPointSizeF(8.5);
    const QColor grey(0x70, 0x70, 0x70);
    for (int i = 0; i < pages; ++i) {
        if (i > 0) {
            writer.newPage();
            painter.setFont(small);
            painter.setPen(grey);
            const QRectF head(LEFT * MM, (TOP - 14) * MM, text_size.width(), 6 * MM);
            painter.drawText(head, Qt::AlignLeft | Qt::AlignBottom, book.texts().title + QStringLiteral(" — ") + book.texts().subtitle);
            painter.drawLine(QPointF(LEFT * MM, (TOP - 7) * MM), QPointF(LEFT * MM + text_size.width(), (TOP - 7) * MM));
            const QRectF foot(LEFT * MM, page.height() - (BOTTOM - 8) * MM, text_size.width(), 6 * MM);
            painter.drawText(foot, Qt::AlignHCenter | Qt::AlignTop, QString::number(i + 1));
        }
        painter.save();
        // Puts the top of page i at the top margin: with a text height of 3000, page index 2 moves
        // up by 6000. The clip is in document coordinates, so it is set after the shift.
        painter.translate(LEFT * MM, TOP * MM - i * text_size.height());
        const QRectF clip(0, i * text_size.height(), text_size.width(), text_size.height());
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.clip = clip;
        painter.setClipRect(clip);
        doc.documentLayout()->draw(&painter, ctx);
        painter.restore();
    }
    // Ending the painter finishes the PDF, so it has to come before commit().
    painter.end();
    if (!file.commit()) {
        result.errors << QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return result;
    }
    result.ok = true;
    result.pages = pages;
    result.pictures = book.pictureCount();
    return result;
}
