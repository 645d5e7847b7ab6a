// Writes a GuideBook as a PDF file: A4 pages, the book's text area inside fixed margins, a
// running head with the guide's title and a page number at the foot of every page but the
// title page. The file is replaced only when the whole PDF was written.
#pragma once

#include <QString>
#include <QStringList>

class GuideBook;

struct GuidePdfResult {
    bool ok = false;
    int pages = 0;
    int pictures = 0;
    QStringList errors;
};

GuidePdfResult writeGuidePdf(GuideBook& book, const QString& path);
