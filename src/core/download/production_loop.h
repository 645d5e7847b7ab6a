// Production from the command line: burns the project once, or chip after chip. In a loop it
// waits for a chip (the check command's chip state), burns it with the download engine, writes
// the record line, waits for the chip to be taken out and goes on, until the count is reached or
// the stop flag is raised; a raised flag lets the chip in progress finish. With a record that
// already holds successful chips of the project, the rolling code continues after the last one.
#pragma once

#include "download/download_engine.h"

#include <QString>

#include <atomic>
#include <functional>

class ProjectImage;
class VexaDevice;

struct ProductionOptions {
    bool loop = false;
    int count = 0;          // chips to burn in a loop; 0: until stopped
    int poll_ms = 20;       // chip state polling while waiting
    QString record_path;    // CSV record; "" for none
};

struct ProductionChip {
    int seq = 0;            // 1 for the first chip of this run
    DownloadResult result;
    QString roll_planned;   // the serial this chip was to get ("" without a rolling code)
};

struct ProductionSummary {
    bool ran = false;        // set-up succeeded (record readable, serial continuation possible)
    QString error;           // why not, or why the loop ended early
    int chips = 0;           // chips attempted
    int failed = 0;
    bool stopped = false;    // ended by the stop flag
    // Where the time went, in seconds.
    double wait_insert_s = 0;
    double burn_s = 0;
    double record_s = 0;
    double wait_remove_s = 0;
};

class ProductionLoop {
public:
    ProductionLoop(DownloadEngine& engine, VexaDevice& vexa, ProjectImage& project);

    // Raised (from any thread or a signal watcher) to end the loop after the chip in progress.
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    // After each chip, once its record line is on disk.
    std::function<void(const ProductionChip&)> on_chip;
    // Short messages for the operator ("Insert a chip ...").
    std::function<void(const QString&)> on_notice;
    // Progress of the chip in progress: (maximum, value).
    std::function<void(int max_value, int value)> on_progress;

    ProductionSummary run(const ProductionOptions& options);

private:
    bool stopped() const { return m_stop && m_stop->load(); }
    void notice(const QString& text) const;
    // Polls until a chip is present (`want` true) or gone; false when stopped first.
    bool waitChip(bool want, int poll_ms);

    DownloadEngine& m_engine;
    VexaDevice& m_vexa;
    ProjectImage& m_project;
    const std::atomic<bool>* m_stop = nullptr;
};
