// Fixture of the gang tests: N simulated programmers with chip feeders, a serial store in a
// temporary folder, a project with a rolling code, and a gang run whose reports are collected.
#pragma once

#include "production/station.h"

#include "language/language_control.h"
#include "ledger/serial_ledger.h"
#include "project/project_image.h"
#include "qt_printers.h"
#include "test_catalogue.h"
#include "test_language.h"

#include "vexasim_control.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace gangtest {

using testcommon::english;

inline QString serialOf(vexasim::DeviceId id)
{
    return QString::fromStdString(vexasim::deviceSerial(id));
}

// Waits until `done` holds, at most `timeout_ms`.
template <typename F>
bool waitFor(F done, int timeout_ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class GangTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vexasim::reset();
        vexasim::clearDevices();
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(store_location::parse(dir.filePath(QStringLiteral("store.sqlite3")), &options.store, &error));
        options.production.loop = true;
        options.production.poll_ms = 5;
        options.production.owner.station = QStringLiteral("bench");
        options.rescan_ms = 50;
        options.all_devices = true;
    }
    void TearDown() override
    {
        gang.reset();
        vexasim::reset();
    }

    // Adds `n` application-mode programmers, each with a blank chip and a feeder.
    void addProgrammers(int n, int feeder_ms = 2)
    {
        for (int i = 0; i < n; ++i) {
            const vexasim::DeviceId d = vexasim::addDevice(vexasim::DeviceKind::Application);
            vexasim::insertChip(4710, d);
            vexasim::setChipFeeder(feeder_ms, d);
            devs.push_back(d);
        }
    }

    // A project in `mode` with a 1000-byte program and the rolling code 0000 0000 0000.
    void makeProject(int mode)
    {
        QByteArray pg(1000, '\0');
        for (int i = 0; i < pg.size(); ++i)
            pg[i] = char((i * 7 + 3) % 251);
        project.setProjectName(QStringLiteral("Gang test"));
        project.setNameOfChip(testcommon::chips(), QStringLiteral("TRV4710-E10"));
        project.dld_mode = mode;
        project.program_file.clear();
        project.program_file.pg_data = pg;
        project.program_file.pg_size = quint32(pg.size());
        project.program_file.pg_addr = 0;
        project.program_file.setProgramCrc();
        project.roll_en = true;
        ASSERT_TRUE(project.setRollCodeDatas(QStringLiteral("0000 0000 0000")).ok);
    }

    // The first `n` serials of the project's rolling code, in order.
    std::vector<QString> serials(int n) const
    {
        ProjectImage pj = project;
        std::vector<QString> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(pj.getRollDataStr());
            pj.setRollCodeDataAdd();
        }
        return out;
    }

    // Starts the gang run with the collecting callbacks.
    bool start(QString* why = nullptr)
    {
        gang = std::make_unique<Station>(english());
        gang->on_chip = [this](const QString& site, const ProductionChip& chip) {
            const std::lock_guard<std::mutex> lock(mutex);
            chips.push_back({site, chip});
        };
        gang->on_notice = [this](const QString&, const QString& text) {
            const std::lock_guard<std::mutex> lock(mutex);
            notices << text;
        };
        return gang->start(project, options, why);
    }

    struct Seen {
        QString site;
        ProductionChip chip;
    };
    std::vector<Seen> seen() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return chips;
    }
    QStringList noticesSaid() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }
    int seenOf(const QString& site, bool ok) const
    {
        int n = 0;
        for (const Seen& s : seen())
            n += s.site == site && s.chip.result.ok == ok;
        return n;
    }

    // Every record row of the store, in order.
    std::vector<UnitRecord> rows() const
    {
        std::vector<UnitRecord> out;
        SerialLedger ledger;
        QString error;
        EXPECT_TRUE(ledger.open(options.store, &error)) << error.toStdString();
        EXPECT_TRUE(ledger.forEachRecord(
            RecordFilter{}, [&](const UnitRecord& r) { out.push_back(r); return true; }, &error))
            << error.toStdString();
        return out;
    }

    QTemporaryDir dir;
    StationOptions options;
    ProjectImage project;
    std::vector<vexasim::DeviceId> devs;
    std::unique_ptr<Station> gang;
    mutable std::mutex mutex;
    std::vector<Seen> chips;
    QStringList notices;
};

} // namespace gangtest
