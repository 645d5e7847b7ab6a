/*
 * Resolves the update server, the download limits and the publisher's public key from the caller's
 * argument, the environment and the tool settings. Each call reads its sources anew and keeps
 * nothing. Blank server values fall through to the next source and bad limits fall back to
 * defaults, but a key source that is set decides alone, even when its key is unusable.
 */
#include "update/update_config.h"

#include "settings/tool_settings.h"
#include "update/release_signature.h"
#include "version/version.h"

const char* const UpdateConfig::SERVER_ENV = "TRV_UPDATE_SERVER";
const QString UpdateConfig::SERVER_KEY = QStringLiteral("update/server");
const QString UpdateConfig::PUBLIC_KEY_KEY = QStringLiteral("update/public_key");
// The publisher's release key (its secret half stays with the maker).
const char* const UpdateConfig::BUILT_IN_PUBLIC_KEY = "cvQa3giUwi6d2mtl/ZBDz8nEbx3TkHStRTPbV3Q4rJU=";

QString UpdateConfig::server(const QString& given)
{
    if (!given.trimmed().isEmpty())
        return given.trimmed();
    const QString env = qEnvironmentVariable(SERVER_ENV).trimmed();
    if (!env.isEmpty())
        return env;
    return ToolSettings::value(SERVER_KEY).trimmed();
}

QString UpdateConfig::versionUrl(const QString& given)
{
    const QString s = server(given);
    return s.isEmpty() ? QString() : Version().updateHttpUrl(s);
}

UpdateLimits UpdateConfig::limits()
{
    // Starts from the struct's defaults, which also serve as fallbacks; free_space_reserve has no
    // setting here and keeps its default.
    UpdateLimits limits;
    // A positive whole number within `max`, else the default.
    const auto read = [](const char* key, qint64 fallback, qint64 max) {
        bool ok = false;
        const qint64 v = ToolSettings::value(QStringLiteral("update/") + QLatin1String(key)).trimmed().toLongLong(&ok);
        // Text that is not a number leaves ok false, so "", "abc", "0" and "-5" give the fallback.
        return ok && v > 0 && v <= max ? v : fallback;
    };
    constexpr qint64 MB = 1024 * 1024;
    // Settings are in MiB and the fields in bytes: "100" becomes 104857600. The cap of 1048576 MiB
    // is 1 TiB, so the product fits a qint64.
    limits.max_archive_bytes = read("max_archive_mb", limits.max_archive_bytes / MB, 1024 * 1024) * MB;
    limits.max_unpacked_bytes = read("max_unpacked_mb", limits.max_unpacked_bytes / MB, 1024 * 1024) * MB;
    limits.max_entries = int(read("max_entries", limits.max_entries, 1000000));
    limits.min_rate_bytes = read("min_rate_kb", limits.min_rate_bytes / 1024, 1024 * 1024) * 1024;
    // At most 3600 s, so the result of at most 3600000 ms fits an int.
    limits.rate_window_ms = int(read("rate_window_s", limits.rate_window_ms / 1000, 3600) * 1000);
    return limits;
}

PublicKeyChoice UpdateConfig::publicKey(const QString& key_file)
{
    // A key that did not parse becomes ok = false with the error text, and the source is filled in
    // either way so the caller can name it.
    const auto choose = [](const QString& source, const std::optional<QByteArray>& key, const QString& error) {
        PublicKeyChoice choice;
        choice.source = source;
        choice.ok = key.has_value();
        if (key)
            choice.key = *key;
        else
            choice.error = error;
        return choice;
    };
    constexpr int BYTES = ReleaseSignature::PUBLIC_KEY_BYTES;
    // A given file returns here whatever it holds, so an unreadable one never leads on to the
    // settings or the built-in key.
    if (!key_file.isEmpty())
        return choose(QStringLiteral("file"), ReleaseSignature::readKeyFile(key_file, BYTES),
                      QStringLiteral("%1 holds no public key").arg(key_file));
    const QString setting = ToolSettings::value(PUBLIC_KEY_KEY).trimmed();
    if (!setting.isEmpty())
        return choose(QStringLiteral("settings"), ReleaseSignature::parseKey(setting.toLatin1(), BYTES),
                      QStringLiteral("the setting %1 is not a public key").arg(PUBLIC_KEY_KEY));
    return choose(QStringLiteral("built-in"), ReleaseSignature::parseKey(QByteArray(BUILT_IN_PUBLIC_KEY), BYTES),
                  QStringLiteral("the built-in public key is damaged"));
}
