// Writes a GuideBook as a PDF file: A4 pages, the book's text area inside fixed margins, a
// running head with the guide's title and a page number at the foot of every page but the
// title page. The file is replaced only when the whole PDF was written.
#pragma once

#include <QPointer>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextDocument>

#include <memory>

class GuideBook;
class QPdfWriter;

struct GuidePdfResult {
    bool ok = false;
    int pages = 0;
    int pictures = 0;
    QStringList errors;
};

class GuidePdfWriter {
public:
    explicit GuidePdfWriter(const QString& path);
    // The book keeps its layout for this writer's pages while the writer lives; afterwards it
    // no longer refers to the writer.
    ~GuidePdfWriter();

    GuidePdfResult write(GuideBook& book);

private:
    QString m_path;
    QSaveFile m_file;
    std::unique_ptr<QPdfWriter> m_writer;
    QPointer<QTextDocument> m_doc;
};
