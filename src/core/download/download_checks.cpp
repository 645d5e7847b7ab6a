/*
 * Turns two tool settings into the flags for the checks around a burn.
 */
#include "download/download_checks.h"

#include "settings/tool_settings.h"

namespace {

bool switchedOn(const char* key)
{
    const QString v = ToolSettings::value(QString::fromLatin1(key)).trimmed().toLower();
    // Any other text, even empty or misspelt, leaves the check on; " OFF " turns it off.
    return !(v == QLatin1String("false") || v == QLatin1String("0") || v == QLatin1String("off") ||
             v == QLatin1String("no"));
}

} // namespace

DownloadChecks DownloadChecks::fromToolSettings()
{
    DownloadChecks c;
    c.blank_check = switchedOn("production/blank_check");
    c.verify = switchedOn("production/verify");
    return c;
}
