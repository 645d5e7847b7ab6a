// The window against the serial store as it really is: the job's PASS / FAIL banner names the
// serial the chip got (another station taking serials in between, a programmer burning from its
// own copy), a settle the store could not take (its disk full) is said as a chip burned and not
// recorded, and a store another program holds makes the download wait, then refuse before the
// chip is touched, while the production panel says the store is busy.
#include "download_window_fixture.h"

#include "ui_productionpanel.h"
#include "workstation/production_ctrl.h"

#include "ledger/serial_ledger.h"
#include "ledger/serial_series.h"
#include "ledger/store_location.h"
#include "settings/tool_settings.h"

#include "../common/file_size_limit.h"
#include "../common/store_connection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

StoreLocation theStore()
{
    StoreLocation where;
    QString error;
    EXPECT_TRUE(store_location::choose(QString(), ToolConfig::read(), &where, &error)) << error.toStdString();
    return where;
}

// The serial of the store's last record row.
QString lastRecordedSerial()
{
    SerialLedger ledger;
    QString error;
    QString last;
    EXPECT_TRUE(ledger.open(theStore(), &error)) << error.toStdString();
    ledger.forEachRecord(RecordFilter(), [&last](const UnitRecord& r) {
        if (r.result != UnitResult::Offline)
            last = r.roll_data;
        return true;
    }, &error);
    return last;
}

// The rolling code the chip in the socket holds at word `addr` (`len` words), as the log writes
// it: the words in the project's order, the first one first ("0000 0000 0013").
QString chipSerial(int addr, int len)
{
    const vexasim::ChipState c = vexasim::chip();
    QStringList words;
    for (int i = 0; i < len; ++i) {
        const int at = 2 * (addr + i);
        words << QStringLiteral("%1").arg(c.otp[at] | (c.otp[at + 1] << 8), 4, 16, QLatin1Char('0')).toUpper();
    }
    return words.join(QLatin1Char(' '));
}

// Another program's connection to the store's SQLite file.
class OtherProgram {
public:
    OtherProgram()
    {
        const QSqlDatabase db = testcommon::storeConnection(theStore(), NAME);
        EXPECT_TRUE(db.isOpen()) << db.lastError().text().toStdString();
    }
    ~OtherProgram() { QSqlDatabase::removeDatabase(NAME); }
    void exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(NAME));
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }

private:
    const QString NAME = QStringLiteral("other_program");
};

} // namespace

class DownloadStoreTest : public DownloadWindowTest {
protected:
    ProductionCtrl& prod() { return *dlg().ctrlAs<ProductionCtrl>(DldPage::PRODUCTION); }
    Ui::ProductionPanelFace& pf() { return prod().form(); }

    // Another station burns `n` chips of the job's series through the same store.
    void otherStationBurns(int n)
    {
        SeriesKey key;
        quint64 own = 0;
        ASSERT_TRUE(serial_series::fromProject(*app().cfg_project, &key, &own));
        SerialLedger ledger;
        QString error;
        ASSERT_TRUE(ledger.open(theStore(), &error)) << error.toStdString();
        const LedgerOwner station2{QStringLiteral("station 2"), QStringLiteral("/dev/hidraw9"), QStringLiteral("bob")};
        for (int i = 0; i < n; ++i) {
            Reservation r;
            UnitRecord row;
            row.project = key.project;
            row.chip = key.chip;
            row.mode = DLD_CHIP_ONLY;
            ASSERT_TRUE(ledger.reserve(key, own, station2, row, &r, &error)) << error.toStdString();
            row.roll_data = key.text(r.value);
            row.result = UnitResult::Ok;
            ASSERT_TRUE(ledger.finish(r, SerialOutcome::Used, row, &error)) << error.toStdString();
        }
    }
    QString banner() { return f().jobResultLabel->text(); }

    // Three chips of a job in `mode` (with `offline_times` offline burns), another station
    // burning `other_station` chips before each: every banner, record row and chip agree.
    void burnJob(int mode, int offline_times, int other_station)
    {
        startWindow();
        {
            ProjectImage job;
            ASSERT_TRUE(job.checkAndLoadFromConfigFile(saveJob(0x10), *app().chip));
            job.dld_mode = mode;
            job.offline_en = offline_times > 0;
            job.offline_times = offline_times;
            if (job.offline_en)
                job.offline_password = QStringLiteral("line");
            ASSERT_TRUE(job.saveToConfigFile(QDir::current().absoluteFilePath(QStringLiteral("job.ini"))));
        }
        loadJob(QDir::current().absoluteFilePath(QStringLiteral("job.ini")));
        ASSERT_TRUE(dlg().jobLocked());
        for (int chip = 0; chip < 3; ++chip) {
            SCOPED_TRACE(chip);
            otherStationBurns(other_station);
            vexasim::insertChip(4710);
            downloadOnce();
            ASSERT_EQ(resultText(), QStringLiteral("Success!")) << pane().join(QLatin1Char('\n')).toStdString();
            const QString recorded = lastRecordedSerial();
            EXPECT_EQ(banner(), QStringLiteral("PASS\n") + recorded);
            EXPECT_EQ(chipSerial(0x700, 3), recorded);
        }
    }
};

// Mode 2 with a second station on the same series between the burns, and mode 0 with offline
// limits (the programmer burns from its own copy): each banner names the serial of the record's
// row, and the chip holds it.
TEST_F(DownloadStoreTest, TheBannerNamesTheSerialTheChipGotWithAnotherStationInBetween)
{
    burnJob(DLD_CHIP_ONLY, 0, 2);
}

TEST_F(DownloadStoreTest, TheBannerNamesTheSerialTheChipGotFromTheProgrammersCopy)
{
    burnJob(DLD_VEXA_CHIP, 5, 0);
}

// The disk under the SQLite store fills up as the chip's record row is written: the chip is
// burned, and the window says it was not recorded (log, box, result, a FAIL banner with its
// serial), its serial uncertain.
TEST_F(DownloadStoreTest, AChipTheStoreDidNotRecordIsSaidSo)
{
    startWindow();
    loadJob(saveJob(0x20));
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Success!"));
    {
        // Writing a record row now needs more room than the disk has.
        OtherProgram other;
        other.exec(QStringLiteral("CREATE TABLE ballast (b BLOB)"));
        other.exec(QStringLiteral("CREATE TRIGGER fill_the_disk AFTER INSERT ON records BEGIN "
                                  "INSERT INTO ballast VALUES (zeroblob(8000000)); END"));
    }
    desk().boxes.clear();
    vexasim::insertChip(4710);
    {
        const FileSizeLimit full(4000000);
        downloadOnce();
    }
    EXPECT_EQ(vexasim::chip().burn_count, 1);
    EXPECT_EQ(chipSerial(0x700, 3), serial(0x21));
    const QString said = QStringLiteral("The chip was burned (serial %1), but the serial store did not record it").arg(serial(0x21));
    EXPECT_TRUE(resultText().startsWith(QStringLiteral("Failure! (") + said)) << resultText().toStdString();
    EXPECT_TRUE(pane().join(QLatin1Char('\n')).contains(said)) << pane().join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(desk().boxes.isEmpty());
    EXPECT_TRUE(desk().boxes.last().meg.contains(said) || desk().boxes.last().txt.contains(said));
    EXPECT_EQ(banner(), QStringLiteral("FAIL\n") + serial(0x21));
    EXPECT_EQ(lastRecordedSerial(), serial(0x20));  // no row of the second chip
}

// Another program writing the store (BEGIN IMMEDIATE held) with a time-out of 2 s: while the
// reservation waits the production panel says so; then the download is refused as busy without
// touching the chip, and the panel says the store is busy, not "0 passed" or "burns no serial".
// Once the program lets go, the next download burns the serial that was refused.
TEST_F(DownloadStoreTest, AStoreHeldByAnotherProgramIsSaidBusyAndNothingIsBurned)
{
    startWindow();
    ASSERT_TRUE(ToolSettings::setValue(QStringLiteral("production/store_timeout"), QStringLiteral("2")));
    prepareProject(DLD_CHIP_ONLY);
    f().tabWidget->setCurrentWidget(prod().panel());
    flush();
    ASSERT_TRUE(waitFor([this] { return !prod().reading(); }));
    const QString next = pf().prodNextLabel->text();
    ASSERT_EQ(next, serial(0));

    auto other = std::make_unique<OtherProgram>();
    other->exec(QStringLiteral("BEGIN IMMEDIATE"));
    vexasim::insertChip(4710);
    f().dldButton->click();
    ASSERT_TRUE(waitFor([this] { return prod().waitNoteShown(); }, 5000));
    EXPECT_EQ(pf().prodStoreLabel->text(),
              QStringLiteral("Waiting for the serial store (another station or program holds it) ..."));
    EXPECT_FALSE(pf().prodStoreLabel->isHidden());
    ASSERT_TRUE(waitFor([this] { return !guard().isBusy() && !dldCtrl().dldState(); }, 15000));
    flush();
    EXPECT_TRUE(resultText().startsWith(QStringLiteral("Failure! (the serial store is busy: "))) << resultText().toStdString();
    EXPECT_EQ(vexasim::chip().burn_count, 0);
    ASSERT_TRUE(waitFor([this] { return !prod().waitNoteShown(); }));
    EXPECT_TRUE(pf().prodStoreLabel->text().startsWith(QStringLiteral("the serial store is busy: ")))
        << pf().prodStoreLabel->text().toStdString();
    // The panel read while the store is held: no figures, the store busy, never "0 passed".
    prod().refresh();
    ASSERT_TRUE(waitFor([this] { return prod().waitNoteShown(); }, 5000));
    ASSERT_TRUE(waitFor([this] { return !prod().reading(); }, 10000));
    EXPECT_TRUE(pf().prodStoreLabel->text().startsWith(QStringLiteral("the serial store is busy: ")))
        << pf().prodStoreLabel->text().toStdString();
    EXPECT_EQ(pf().prodPassedLabel->text(), QStringLiteral("-"));
    EXPECT_EQ(pf().prodNextLabel->text(), QStringLiteral("-"));

    other->exec(QStringLiteral("ROLLBACK"));
    other.reset();
    downloadOnce();
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));
    EXPECT_EQ(lastRecordedSerial(), next);
    ASSERT_TRUE(waitFor([this] { return !prod().reading() && pf().prodStoreLabel->isHidden(); }));
    EXPECT_EQ(pf().prodPassedLabel->text(), QStringLiteral("1"));
}
