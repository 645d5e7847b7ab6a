// The fonts of the user guides: Debian's fonts-liberation2 for Latin text and
// fonts-wqy-microhei for Chinese (it also fills in Chinese glyphs inside the English guide).
#pragma once

#include "guide_book.h"

#include <QStringList>

GuideFonts guideFontsFor(const QString& lang);
// Families of `fonts` that the font database does not know.
QStringList missingFontFamilies(const GuideFonts& fonts);
