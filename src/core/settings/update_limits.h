// Bounds of a download of the tool's update and of its unpacking.
#pragma once

#include <QtGlobal>

// Each is a key of the section [update] of the tool settings (missing or unusable values take the
// default): max_archive_mb, max_unpacked_mb, max_entries, min_rate_kb (KiB per second) and
// rate_window_s (the span the rate is measured over; a download that brings less than
// min_rate_kb x rate_window_s KiB in one span fails).
struct UpdateLimits {
    qint64 max_archive_bytes = 512LL * 1024 * 1024;
    qint64 max_unpacked_bytes = 1024LL * 1024 * 1024;
    int max_entries = 2000;
    qint64 min_rate_bytes = 4 * 1024;   // per second, averaged over rate_window_ms
    int rate_window_ms = 30000;
    // Room kept free on the disk beyond what a download or an unpacking takes.
    qint64 free_space_reserve = 16LL * 1024 * 1024;
};
