// The English texts, loaded once for the tests of a process.
#pragma once

#include "language/language_control.h"

namespace testcommon {

inline const LanguageControl& english()
{
    static LanguageControl* l = [] {
        auto* t = new LanguageControl;
        t->loadLanguage();
        t->selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);
        return t;
    }();
    return *l;
}

} // namespace testcommon
