// Where the update server is and which publisher key signs the tool's releases.
//
// The server (scheme, host and port; the version query's fixed path and query are appended)
// comes from, in this order: the address given by the caller (the command line's --server),
// the environment variable TRV_UPDATE_SERVER, the key "update/server" of the tool settings (as
// the front end read them into a ToolConfig).
// With none set there is no server and nothing is asked.
//
// The publisher key comes from a key file given by the caller (--public-key), else the key
// "update/public_key" of the tool settings (base64 or hexadecimal), else the built-in key. A
// configured key that cannot be read is an error: nothing verifies then, rather than falling
// back to another key.
#pragma once

#include "settings/tool_config.h"

#include <QByteArray>
#include <QString>

struct PublicKeyChoice {
    bool ok = false;
    QByteArray key;   // 32 bytes when ok
    QString source;   // "file", "settings" or "built-in"
    QString error;
};

class UpdateConfig {
public:
    static const char* const SERVER_ENV;         // "TRV_UPDATE_SERVER"
    static const QString SERVER_KEY;             // "update/server"
    static const QString PUBLIC_KEY_KEY;         // "update/public_key"
    static const char* const BUILT_IN_PUBLIC_KEY; // base64

    // The configured server as given (empty when none).
    static QString server(const ToolConfig& config, const QString& given = QString());
    // The version query address on the configured server; empty when there is none or it is
    // not a usable address.
    static QString versionUrl(const ToolConfig& config, const QString& given = QString());
    // The bounds of a download are the settings' own: ToolConfig::update_limits.
    static PublicKeyChoice publicKey(const ToolConfig& config, const QString& key_file = QString());
};
