/*
 * Picks the update server and the publisher's public key, each from several sources in a fixed
 * order. A blank server address passes the choice on to the next source, while the key stops at
 * the first source that is set, even when no key can be read from it.
 */
#include "update/update_config.h"

#include "update/release_signature.h"
#include "version/version.h"

const char* const UpdateConfig::SERVER_ENV = "TRV_UPDATE_SERVER";
const QString UpdateConfig::SERVER_KEY = QStringLiteral("update/server");
const QString UpdateConfig::PUBLIC_KEY_KEY = QStringLiteral("update/public_key");
// The publisher's release key (its secret half stays with the maker).
const char* const UpdateConfig::BUILT_IN_PUBLIC_KEY = "cvQa3giUwi6d2mtl/ZBDz8nEbx3TkHStRTPbV3Q4rJU=";

QString UpdateConfig::server(const ToolConfig& config, const QString& given)
{
    // White space alone counts as not given, here and for the environment variable.
    if (!given.trimmed().isEmpty())
        return given.trimmed();
    const QString env = qEnvironmentVariable(SERVER_ENV).trimmed();
    if (!env.isEmpty())
        return env;
    return config.update_server;
}

QString UpdateConfig::versionUrl(const ToolConfig& config, const QString& given)
{
    const QString s = server(config, given);
    return s.isEmpty() ? QString() : Version().updateHttpUrl(s);
}

PublicKeyChoice UpdateConfig::publicKey(const ToolConfig& config, const QString& key_file)
{
    // `source` is set on failure too, so a caller can tell where the unusable key came from.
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
    // A file that yields no key ends the choice here with `ok` false; going on would verify
    // releases with another key than the one asked for.
    if (!key_file.isEmpty())
        return choose(QStringLiteral("file"), ReleaseSignature::readKeyFile(key_file, BYTES),
                      QStringLiteral("%1 holds no public key").arg(key_file));
    const QString& setting = config.update_public_key;
    if (!setting.isEmpty())
        return choose(QStringLiteral("settings"), ReleaseSignature::parseKey(setting.toLatin1(), BYTES),
                      QStringLiteral("the setting %1 is not a public key").arg(PUBLIC_KEY_KEY));
    return choose(QStringLiteral("built-in"), ReleaseSignature::parseKey(QByteArray(BUILT_IN_PUBLIC_KEY), BYTES),
                  QStringLiteral("the built-in public key is damaged"));
}
