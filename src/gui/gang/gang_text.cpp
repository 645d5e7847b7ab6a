/*
 * Turns text keys into the operator's words and chooses the key for a site's link state.
 */
#include "gang/gang_text.h"

#include "gol/gol.h"
#include "language/language_control.h"

namespace gang_text {

QString str(const char* key)
{
    // Without a language object the text is empty, so callers need no check.
    return gol.language ? gol.language->getStr(key) : QString();
}

QString linkText(SiteStatus::Link link)
{
    switch (link) {
    case SiteStatus::Link::Connected:
        return str("GANG_LINK_CONNECTED");
    case SiteStatus::Link::Bootloader:
        return str("GANG_LINK_BOOTLOADER");
    case SiteStatus::Link::Updating:
        return str("GANG_LINK_UPDATING");
    case SiteStatus::Link::Absent:
        break;
    }
    return str("GANG_LINK_ABSENT");
}

} // namespace gang_text
