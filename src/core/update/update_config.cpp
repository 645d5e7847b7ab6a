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

PublicKeyChoice UpdateConfig::publicKey(const QString& key_file)
{
    PublicKeyChoice choice;
    if (!key_file.isEmpty()) {
        choice.source = QStringLiteral("file");
        const auto key = ReleaseSignature::readKeyFile(key_file, ReleaseSignature::PUBLIC_KEY_BYTES);
        if (!key) {
            choice.error = QStringLiteral("%1 holds no public key").arg(key_file);
            return choice;
        }
        choice.ok = true;
        choice.key = *key;
        return choice;
    }
    const QString setting = ToolSettings::value(PUBLIC_KEY_KEY).trimmed();
    if (!setting.isEmpty()) {
        choice.source = QStringLiteral("settings");
        const auto key = ReleaseSignature::parseKey(setting.toLatin1(), ReleaseSignature::PUBLIC_KEY_BYTES);
        if (!key) {
            choice.error = QStringLiteral("the setting %1 is not a public key").arg(PUBLIC_KEY_KEY);
            return choice;
        }
        choice.ok = true;
        choice.key = *key;
        return choice;
    }
    choice.source = QStringLiteral("built-in");
    const auto key = ReleaseSignature::parseKey(QByteArray(BUILT_IN_PUBLIC_KEY), ReleaseSignature::PUBLIC_KEY_BYTES);
    choice.ok = key.has_value();
    if (key)
        choice.key = *key;
    else
        choice.error = QStringLiteral("the built-in public key is damaged");
    return choice;
}
