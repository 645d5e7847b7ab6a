/*
 * Chooses the font families for a guide's language and reports those not installed; CJK ends each
 * list, so it supplies the glyphs that the families before it lack.
 */
#include "guide_fonts.h"

#include <QFontDatabase>

namespace {
const QString CJK = QStringLiteral("WenQuanYi Micro Hei");
}

GuideFonts guideFontsFor(const QString& lang)
{
    GuideFonts f;
    // Other values of lang, the empty one included, get the Liberation fonts and the default body
    // size.
    if (lang == QLatin1String("zh")) {
        f.body = QStringList{CJK};
        f.heading = QStringList{CJK};
        f.body_pt = 10.0;
    } else {
        f.body = QStringList{QStringLiteral("Liberation Serif"), CJK};
        f.heading = QStringList{QStringLiteral("Liberation Sans"), CJK};
    }
    f.mono = QStringList{QStringLiteral("Liberation Mono"), CJK};
    return f;
}

// Names are compared without regard to case.
QStringList missingFontFamilies(const GuideFonts& fonts)
{
    const QStringList have = QFontDatabase().families();
    QStringList missing;
    for (const QStringList* list : {&fonts.body, &fonts.heading, &fonts.mono}) {
        for (const QString& family : *list) {
            if (!have.contains(family, Qt::CaseInsensitive) && !missing.contains(family))
                missing << family;
        }
    }
    return missing;
}
