// The gang view's texts in the operator's language.
#pragma once

#include <QString>

#include "site/site_status.h"

namespace gang_text {

// The text of `key` in the current language.
QString str(const char* key);
// "Connected", "Not connected", ... for a site's link.
QString linkText(SiteStatus::Link link);

} // namespace gang_text
