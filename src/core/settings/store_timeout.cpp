#include "settings/store_timeout.h"

#include "settings/tool_settings.h"

#include <algorithm>
#include <cmath>

namespace store_timeout {

int milliseconds()
{
    bool ok = false;
    const double seconds = ToolSettings::value(QStringLiteral("production/store_timeout")).trimmed().toDouble(&ok);
    // A day at most: longer is as good as waiting for ever, which the setting exists to end.
    if (!ok || !std::isfinite(seconds) || seconds <= 0.0)
        return DEFAULT_MS;
    const long ms = std::lround(std::min(seconds, 86400.0) * 1000.0);
    return ms < 1 ? 1 : int(ms);
}

} // namespace store_timeout
