/*
 * Looks up the gang view's texts by key and maps a site's link state to its key.
 */
#include "gang/gang_text.h"

#include "language/language_control.h"

namespace gang_text {

QString str(const LanguageControl& lang, const char* key)
{
    return lang.getStr(key);
}

QString linkText(const LanguageControl& lang, SiteStatus::Link link)
{
    switch (link) {
    case SiteStatus::Link::Connected:
        return str(lang, "GANG_LINK_CONNECTED");
    case SiteStatus::Link::Bootloader:
        return str(lang, "GANG_LINK_BOOTLOADER");
    case SiteStatus::Link::Updating:
        return str(lang, "GANG_LINK_UPDATING");
    case SiteStatus::Link::Absent:
        break;
    }
    // Absent leaves the switch by its break, so it shares this text with a value outside the enum.
    return str(lang, "GANG_LINK_ABSENT");
}

} // namespace gang_text
