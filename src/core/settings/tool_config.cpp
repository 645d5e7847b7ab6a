/*
 * Turns the text of the tool settings file into one typed ToolConfig. ToolConfig::read fetches the
 * key table once and hands it to small readers that look up a key, trim and parse its text, and
 * choose the fallback themselves. No error is reported, so a mistyped number shows up only as its
 * default.
 */
#include "settings/tool_config.h"

#include "settings/tool_settings.h"

#include <algorithm>
#include <cmath>

namespace {

using Values = QHash<QString, QString>;

// A positive whole number within `max`, else `fallback`.
qint64 bounded(const Values& file, const QString& key, qint64 fallback, qint64 max)
{
    bool ok = false;
    const qint64 v = file.value(QStringLiteral("update/") + key).trimmed().toLongLong(&ok);
    return ok && v > 0 && v <= max ? v : fallback;
}

UpdateLimits updateLimits(const Values& file)
{
    UpdateLimits limits;
    const auto read = [&file](const char* key, qint64 fallback, qint64 max) {
        return bounded(file, QLatin1String(key), fallback, max);
    };
    constexpr qint64 MB = 1024 * 1024;
    // Defaults are divided into the file's unit and multiplied back, which is exact because they
    // are whole multiples: 512 MiB becomes 512, then 512 MiB again. The cap is also in MiB, so the
    // largest product is 2^40 bytes, well within qint64.
    limits.max_archive_bytes = read("max_archive_mb", limits.max_archive_bytes / MB, 1024 * 1024) * MB;
    limits.max_unpacked_bytes = read("max_unpacked_mb", limits.max_unpacked_bytes / MB, 1024 * 1024) * MB;
    limits.max_entries = int(read("max_entries", limits.max_entries, 1000000));
    limits.min_rate_bytes = read("min_rate_kb", limits.min_rate_bytes / 1024, 1024 * 1024) * 1024;
    limits.rate_window_ms = int(read("rate_window_s", limits.rate_window_ms / 1000, 3600) * 1000);
    return limits;
}

int storeWait(const Values& file)
{
    bool ok = false;
    const int seconds = file.value(QStringLiteral("production/store_wait")).trimmed().toInt(&ok);
    // Too large a value is refused, not cut down: 86401 gives 0, whereas storeTimeout shortens to
    // a day.
    return ok && seconds >= 0 && seconds <= ToolConfig::STORE_WAIT_MAX_S ? seconds : 0;
}

int storeTimeout(const Values& file)
{
    bool ok = false;
    const double seconds = file.value(QStringLiteral("production/store_timeout")).trimmed().toDouble(&ok);
    // A day at most: longer is as good as waiting for ever, which the setting exists to end.
    if (!ok || !std::isfinite(seconds) || seconds <= 0.0)
        return ToolConfig::STORE_TIMEOUT_DEFAULT_MS;
    // Capping before rounding keeps the result at 86400000 or less, which fits an int. An entry of
    // 0.0004 rounds to 0 ms and is raised to 1.
    const long ms = std::lround(std::min(seconds, 86400.0) * 1000.0);
    return ms < 1 ? 1 : int(ms);
}

// A whole number from 0 to `max`, else `fallback`.
int count(const Values& file, const char* key, int fallback, int max)
{
    bool ok = false;
    const int v = file.value(QStringLiteral("production/") + QLatin1String(key)).trimmed().toInt(&ok);
    // Zero is accepted here, unlike in bounded, because it switches a stop rule off.
    return ok && v >= 0 && v <= max ? v : fallback;
}

bool switchedOn(const Values& file, const QString& key)
{
    const QString v = file.value(key).trimmed().toLower();
    // A missing key reads as empty text and so counts as on, as does a misspelt word.
    return !(v == QLatin1String("false") || v == QLatin1String("0") || v == QLatin1String("off") ||
             v == QLatin1String("no"));
}

} // namespace

ToolConfig ToolConfig::read()
{
    const Values file = ToolSettings::values();
    ToolConfig c;
    c.update_server = file.value(QStringLiteral("update/server")).trimmed();
    c.update_public_key = file.value(QStringLiteral("update/public_key")).trimmed();
    c.update_limits = updateLimits(file);
    // The store's and the station's names are taken as written.
    c.store = file.value(QStringLiteral("production/store"));
    c.station = file.value(QStringLiteral("production/station"));
    c.store_wait_s = storeWait(file);
    c.store_timeout_ms = storeTimeout(file);
    c.blank_check = switchedOn(file, QStringLiteral("production/blank_check"));
    c.verify = switchedOn(file, QStringLiteral("production/verify"));
    c.stop_after_failures = count(file, "stop_after_failures", c.stop_after_failures, 1000);
    c.yield_window = count(file, "yield_window", c.yield_window, 1000);
    c.min_yield_pct = count(file, "min_yield", c.min_yield_pct, 100);
    c.confirm_checksum = switchedOn(file, QStringLiteral("production/confirm_checksum"));
    return c;
}
