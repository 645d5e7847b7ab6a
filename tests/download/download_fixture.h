// Fixture of the download and programmer-function tests: an open session on the simulated
// programmer (each test process has its own device claims, test_main.cpp), the English string
// table, a recorded log, and projects built in memory.
#pragma once

#include "download/dld_log.h"
#include "download/download_engine.h"
#include "download/plain_text_log.h"
#include "download/vexa_fun_engine.h"
#include "download/worker_guard.h"

#include "chip/chip_type.h"
#include "test_catalogue.h"
#include "test_language.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"
#include "sim_setup.h"
#include "vexasim_control.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace dldtest {

// One line handed to the log, with everything the window would get.
struct LogLine {
    QStringList texts;
    QStringList colors;
    bool br = false;
    bool clear = false;
    int head = 0;
    bool tail = false;

    QString text() const { return texts.join(QString()); }
};

// Records every line; `plain()` gives them as the command line prints them (without times).
class RecordingLog : public DldLog {
public:
    void logViewUpdate(const QString& txt, const QString& color, bool br, bool clear, int head, bool tail) override
    {
        add({{txt}, {color}, br, clear, head, tail});
    }
    void logViewListUpdate(const QStringList& txt_items, const QStringList& color_items, bool br, bool clear,
                           int head, bool tail) override
    {
        add({txt_items, color_items, br, clear, head, tail});
    }

    std::vector<LogLine> lines() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    LogLine last() const
    {
        const std::vector<LogLine> all = lines();
        return all.empty() ? LogLine{} : all.back();
    }
    // Texts of the numbered lines, in order.
    QStringList titles() const
    {
        QStringList out;
        for (const LogLine& l : lines())
            if (l.head == dld_head::NUMBER)
                out << l.text();
        return out;
    }
    // Every line as plain text: "n. title", ": => text", "text"; " (time)" marked as " (t)".
    QStringList plain() const
    {
        QStringList out;
        int n = 1;
        for (const LogLine& l : lines()) {
            if (l.clear)
                n = 1;
            QString s = l.head == dld_head::NUMBER ? QStringLiteral("%1. ").arg(n++)
                        : l.head >= dld_head::PARAM ? PlainTextLog::paramHead(l.head - dld_head::PARAM)
                                                     : QString();
            s += l.text();
            if (l.tail)
                s += QStringLiteral(" (t)");
            out << s;
        }
        return out;
    }
    void clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    bool contains(const QString& text) const
    {
        for (const LogLine& l : lines())
            if (l.text() == text)
                return true;
        return false;
    }

private:
    void add(const LogLine& l)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(l);
    }
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

using testcommon::chips;

using testcommon::english;

// A program of `size` bytes without 0xFF (which reads as unprogrammed).
inline QByteArray program(int size, int seed = 0)
{
    QByteArray pg(size, '\0');
    for (int i = 0; i < size; ++i)
        pg[i] = char((i * 7 + 3 + seed) % 251);
    return pg;
}

// A project on `chip` with `pg` at word address `pg_addr`.
inline void makeProject(ProjectImage& pj, int mode, const QByteArray& pg = program(1000), quint32 pg_addr = 0,
                        const QString& chip = QStringLiteral("TRV4710-E10"))
{
    pj.setProjectName(QStringLiteral("Engine test"));
    pj.setNameOfChip(chips(), chip);
    pj.dld_mode = mode;
    pj.program_file.clear();
    if (!pg.isEmpty()) {
        pj.program_file.pg_data = pg;
        pj.program_file.pg_size = quint32(pg.size());
        pj.program_file.pg_addr = pg_addr;
        pj.program_file.setProgramCrc();
    }
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vexasim::reset();
        ASSERT_EQ(vexa.findAndOpenDevice(), 1);
        engine.setLog(&log);
        DownloadCallbacks cb;
        cb.progress = [this](int max_value, int value) {
            last_progress_max = max_value;
            last_progress = value;
        };
        cb.suspend_monitor = [this] { ++suspends; };
        cb.continue_monitor = [this] { ++continues; };
        engine.setCallbacks(cb);
        fun.setLog(&log);
    }
    void TearDown() override
    {
        vexa.close();
        vexasim::reset();
    }

    // One whole download on this thread.
    DownloadResult download(const ProjectImage& pj, const DownloadSerial& serial = DownloadSerial())
    {
        if (!engine.startDownload())
            return DownloadResult{};
        return engine.downloadRun(pj, serial);
    }

    // A download on a worker thread, stopped once the programmer has received `n` packets of
    // `cmd` and `after` more has passed.
    DownloadResult stoppedDownload(ProjectImage& pj, uint8_t cmd, uint64_t n,
                                   std::chrono::milliseconds after = std::chrono::milliseconds(0))
    {
        DownloadResult r;
        if (!engine.startDownload()) {
            ADD_FAILURE() << "the download did not start";
            return r;
        }
        std::thread worker([&] { r = engine.downloadRun(pj); });
        const bool reached = simsetup::waitReceived(cmd, n);
        EXPECT_TRUE(reached) << "command " << int(cmd) << " was not received " << n << " times";
        if (reached)
            std::this_thread::sleep_for(after);
        engine.stopDownload();
        worker.join();
        return r;
    }

    // Mode 0 with the rolling code 0000 0000 0005, stopped once the programmer has begun its own
    // burn (slowed down so that the stop comes while it burns).
    DownloadResult stoppedWhileTheProgrammerBurns(ProjectImage& pj)
    {
        vexasim::setBurnBlockMs(60);
        makeProject(pj, DLD_VEXA_CHIP, program(1024));
        pj.roll_en = true;
        EXPECT_TRUE(pj.setRollCodeDatas(QStringLiteral("0000 0000 0005")).ok);
        return stoppedDownload(pj, 0x40, 1, std::chrono::milliseconds(20));
    }

    VexaDevice vexa;
    WorkerGuard guard;
    RecordingLog log;
    DownloadEngine engine{vexa, english(), guard};
    VexaFunEngine fun{vexa, english(), guard};
    std::atomic<int> suspends{0};
    std::atomic<int> continues{0};
    std::atomic<int> last_progress_max{-1};
    std::atomic<int> last_progress{-1};
};

} // namespace dldtest
