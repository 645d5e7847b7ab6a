// The gang view's texts in the operator's language.
#pragma once

#include <QString>

#include "site/site_status.h"

class LanguageControl;

namespace gang_text {

// The text of `key` in the language of `lang`.
QString str(const LanguageControl& lang, const char* key);
// "Connected", "Not connected", ... for a site's link.
QString linkText(const LanguageControl& lang, SiteStatus::Link link);

} // namespace gang_text
