// Where the update server is and which publisher key signs the tool's releases.
//
// The server (scheme, host and port; the version query's fixed path and query are appended)
// comes from, in this order: the address given by the caller (the command line's --server),
// the environment variable TRV_UPDATE_SERVER, the key "update/server" of the tool settings.
// With none set there is no server and nothing is asked.
//
// The publisher key comes from a key file given by the caller (--public-key), else the key
// "update/public_key" of the tool settings (base64 or hexadecimal), else the built-in key. A
// configured key that cannot be read is an error: nothing verifies then, rather than falling
// back to another key.
#pragma once

#include <QByteArray>
#include <QString>

// Bounds of a download and of its unpacking. Each is a key of the section [update] of the tool
// settings (missing or unusable values take the default): max_archive_mb, max_unpacked_mb,
// max_entries, min_rate_kb (KiB per second) and rate_window_s (the span the rate is measured
// over; a download that brings less than min_rate_kb x rate_window_s KiB in one span fails).
struct UpdateLimits {
    qint64 max_archive_bytes = 512LL * 1024 * 1024;
    qint64 max_unpacked_bytes = 1024LL * 1024 * 1024;
    int max_entries = 2000;
    qint64 min_rate_bytes = 4 * 1024;   // per second, averaged over rate_window_ms
    int rate_window_ms = 30000;
    // Room kept free on the disk beyond what a download or an unpacking takes.
    qint64 free_space_reserve = 16LL * 1024 * 1024;
};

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
    static QString server(const QString& given = QString());
    // The version query address on the configured server; empty when there is none or it is
    // not a usable address.
    static QString versionUrl(const QString& given = QString());
    // The limits of the tool settings, defaults for what is missing or unusable.
    static UpdateLimits limits();
    static PublicKeyChoice publicKey(const QString& key_file = QString());
};
