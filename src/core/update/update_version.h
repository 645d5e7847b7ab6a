// The client of the maker's update server: the version query (with the description beside the
// archive) and the streamed download of an archive. No state of its own beyond its time-outs;
// every call blocks, so it runs on a background thread (or in the command-line companion).
#pragma once

#include "update/http_fetch.h"
#include "update/update_config.h"

#include <QString>

#include <atomic>
#include <functional>

// Result of getServerVersion: `version`, `url` and `description` are valid only when `ok`
// (the description may be empty).
struct ServerVersion {
    bool ok = false;
    int version = -1;
    QString url;
    QString description;
};

// Result of downloadServerVersion: `path` (the saved archive) only when `ok`; `error` tells why not.
struct UpdateDownloadResult {
    bool ok = false;
    QString path;
    QString error;
};

// Time-outs of one request. Each request fails when nothing arrives for `idle_ms` (connecting
// included); the version query and the description also fail after `query_total_ms` in all.
struct UpdateTimeouts {
    int idle_ms = 15000;
    int query_total_ms = 30000;
};

class UpdateVersion {
public:
    // announced size, bytes received so far; called on the downloading thread.
    using ProgressFn = std::function<void(qint64 size, qint64 idx)>;

    static constexpr qint64 MAX_ANSWER_BYTES = 64 * 1024;
    static constexpr qint64 MAX_DESCRIPTION_BYTES = 256 * 1024;
    static constexpr int CHUNK_BYTES = 1024;
    static const QString PART_SUFFIX;

    // The default time-outs and the given limits (those of the tool settings:
    // ToolConfig::update_limits).
    explicit UpdateVersion(const UpdateLimits& limits);
    // The caller's time-outs (the window keeps its own in its AppContext; tests shorten them).
    explicit UpdateVersion(UpdateTimeouts timeouts, UpdateLimits limits = UpdateLimits())
        : m_timeouts(timeouts), m_limits(limits) {}

    // GET `server_url`; status 200 and a usable answer give the version and the archive address
    // (made absolute against the address that answered, http or https only), then the "desc.md" beside the
    // archive gives the description (any failure there leaves it empty).
    ServerVersion getServerVersion(const QString& server_url, const std::atomic<bool>* stop = nullptr) const;

    // GET `dld_url` into `save_dir` (absolute against the working folder; empty: that folder)
    // under the last segment of its path, which must name a ".zip" file. Needs status 200 and a
    // Content-Length within the archive limit and the free space of the folder (checked before
    // anything is written); the body goes to a new "<name>.part" in pieces of at most
    // CHUNK_BYTES, `progress` after each, and must keep the limits' minimum rate. Only a body of
    // exactly the announced size replaces "<name>". The ".part" is removed on every failure,
    // the stop flag included.
    UpdateDownloadResult downloadServerVersion(const QString& dld_url, const QString& save_dir = QString(),
                                         const ProgressFn& progress = nullptr,
                                         const std::atomic<bool>* stop = nullptr) const;

    // The file name a download of `dld_url` is saved under: a ".zip" name that is none of the
    // tool's own files; empty when it has none usable.
    static QString archiveFileName(const QString& dld_url);
    // The address of "desc.md" in the folder of `archive_url`.
    static QString descriptionUrl(const QString& archive_url);

private:
    UpdateTimeouts m_timeouts;
    UpdateLimits m_limits;
};
