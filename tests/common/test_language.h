// The English and the Chinese texts, each loaded once for the tests of a process.
#pragma once

#include "language/language_control.h"

namespace testcommon {

inline LanguageControl* loadedLanguage(int mode)
{
    auto* t = new LanguageControl;
    t->loadLanguage();
    t->selLanguageMode(mode);
    return t;
}

inline const LanguageControl& english()
{
    static LanguageControl* l = loadedLanguage(LanguageControl::LANGUAGE_ENGLISH);
    return *l;
}

inline const LanguageControl& chinese()
{
    static LanguageControl* l = loadedLanguage(LanguageControl::LANGUAGE_CHINESE);
    return *l;
}

} // namespace testcommon
