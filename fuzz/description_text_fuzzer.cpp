// Fuzz target: the description of a new version as the window shows it. Whatever the server
// sends (as UTF-8), the rich text must consist only of the renderer's own elements, properly
// nested and never deeper than the list bound allows, with no control character left.
#include "update/description_text.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

const QStringList ELEMENTS = {QStringLiteral("p"),  QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"),
                              QStringLiteral("h6"), QStringLiteral("ul"), QStringLiteral("ol"), QStringLiteral("li"),
                              QStringLiteral("b"),  QStringLiteral("i"),  QStringLiteral("code"), QStringLiteral("pre")};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QString html = DescriptionText::toHtml(text);

    QStringList open;
    int deepest = 0;
    int lists = 0;
    int deepest_lists = 0;
    for (int i = 0; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (c.unicode() < 0x20 && c != QLatin1Char('\n'))
            __builtin_trap();  // a control character got through
        if (c == QLatin1Char('>'))
            __builtin_trap();  // every '>' belongs to an element and is consumed below
        if (c != QLatin1Char('<'))
            continue;
        const int end = html.indexOf(QLatin1Char('>'), i);
        if (end < 0)
            __builtin_trap();
        const QString tag = html.mid(i + 1, end - i - 1);
        i = end;
        if (tag == QLatin1String("hr"))
            continue;
        const bool closing = tag.startsWith(QLatin1Char('/'));
        const QString name = closing ? tag.mid(1) : tag;
        if (!ELEMENTS.contains(name))
            __builtin_trap();  // an element the renderer does not write: the server's markup
        const bool list = name == QLatin1String("ul") || name == QLatin1String("ol");
        if (!closing) {
            open << name;
            deepest = std::max(deepest, int(open.size()));
            if (list)
                deepest_lists = std::max(deepest_lists, ++lists);
        } else {
            if (open.isEmpty() || open.takeLast() != name)
                __builtin_trap();  // badly nested
            if (list)
                --lists;
        }
    }
    if (!open.isEmpty() || deepest_lists > DescriptionText::MAX_DEPTH || deepest > 2 * DescriptionText::MAX_DEPTH + 3)
        __builtin_trap();
    return 0;
}
