// The production panel of the download page on the simulated programmer: its figures, last units
// and chart after burns that pass and fail, in both languages, and another series after the
// project's name or chip changed; read only while its tab is shown,
// and taking room from the log only then; the series of a loaded configuration file; a store that
// cannot be read.
#include "download_window_fixture.h"

#include "ui_productionpanel.h"
#include "workstation/production_ctrl.h"

#include "menu/menu_ctrl.h"

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "settings/tool_config.h"

#include "../common/store_connection.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <QtCharts/QChart>

#include <QTableWidget>

class ProductionPanelTest : public DownloadWindowTest {
protected:
    ProductionCtrl& prod() { return *dlg().ctrlAs<ProductionCtrl>(DldPage::PRODUCTION); }
    Ui::ProductionPanelFace& pf() { return prod().form(); }
    // The tab shown and its figures read.
    void showTab()
    {
        f().tabWidget->setCurrentWidget(prod().panel());
        flush();
        ASSERT_TRUE(waitFor([this] { return !prod().reading(); }));
    }
    QString cell(int row, int column)
    {
        const QTableWidgetItem* item = pf().prodUnitsTable->item(row, column);
        return item ? item->text() : QString();
    }
    // Passed, failed, total, yield and next serial as the panel reads.
    QStringList figures()
    {
        return {pf().prodPassedLabel->text(), pf().prodFailedLabel->text(), pf().prodTotalLabel->text(),
                pf().prodYieldLabel->text(), pf().prodNextLabel->text()};
    }
};

TEST_F(ProductionPanelTest, FollowsEachBurnInBothLanguages)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    showTab();
    EXPECT_EQ(figures(), (QStringList{"0", "0", "0", "-", serial(0)}));
    EXPECT_EQ(pf().prodUnitsTable->rowCount(), 0);
    EXPECT_TRUE(pf().prodSeriesLabel->text().contains(QStringLiteral("TRV4710-E10"))) << pf().prodSeriesLabel->text().toStdString();
    EXPECT_TRUE(pf().prodSeriesLabel->text().endsWith(QStringLiteral("program memory 0x7FC, 3 words, step 1")))
        << pf().prodSeriesLabel->text().toStdString();
    EXPECT_TRUE(pf().prodStoreLabel->isHidden());

    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Success!"));
    ASSERT_TRUE(waitFor([this] { return prod().stats().total() == 1; }));
    EXPECT_EQ(figures(), (QStringList{"1", "0", "1", "100.0 %", serial(1)}));
    EXPECT_EQ(cell(0, 1), serial(0));
    EXPECT_EQ(cell(0, 2), QStringLiteral("Passed"));

    // No chip: the burn fails, its serial is given back and is the next again.
    vexasim::removeChip();
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Failure! (blank check: no chip)"));
    ASSERT_TRUE(waitFor([this] { return prod().stats().total() == 2; }));
    EXPECT_EQ(figures(), (QStringList{"1", "1", "2", "50.0 %", serial(1)}));
    ASSERT_EQ(pf().prodUnitsTable->rowCount(), 2);
    EXPECT_EQ(cell(0, 1), serial(1));
    EXPECT_EQ(cell(0, 2), QStringLiteral("Failed"));
    const QString reason = cell(0, 3);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(cell(1, 2), QStringLiteral("Passed"));
    EXPECT_EQ(pf().prodChartView->chart().reasonLabels(), QStringList{reason});
    QList<qint64> hours = pf().prodChartView->chart().hourUnits();
    EXPECT_EQ(hours.last(), 2);

    window->menuCtrl()->entries().chinese->trigger();
    flush();
    EXPECT_EQ(f().tabWidget->tabText(f().tabWidget->indexOf(prod().panel())), QStringLiteral(u"生产"));
    EXPECT_EQ(cell(0, 2), QStringLiteral(u"失败"));
    EXPECT_EQ(cell(1, 2), QStringLiteral(u"通过"));
    EXPECT_EQ(pf().prodUnitsTable->horizontalHeaderItem(1)->text(), QStringLiteral(u"序列号"));
    // The reasons too: the record's English words in the operator's language.
    EXPECT_EQ(cell(0, 3), QStringLiteral(u"空白检查：没有芯片"));
    EXPECT_EQ(pf().prodChartView->chart().reasonLabels(), QStringList{QStringLiteral(u"空白检查：没有芯片")});
    EXPECT_TRUE(pf().prodSeriesLabel->text().endsWith(QStringLiteral(u"程序存储器 0x7FC，3 个字，步长 1")))
        << pf().prodSeriesLabel->text().toStdString();
    EXPECT_EQ(pf().prodChartView->chart().unitsChart()->title(), QStringLiteral(u"每小时芯片数"));
    window->menuCtrl()->entries().english->trigger();

    // Another name, another series: nothing burned yet. The chip menu does the same.
    retype(f().projectNameLineEdit, QStringLiteral("Lamp C"));
    QTest::keyClick(f().projectNameLineEdit, Qt::Key_Return);
    ASSERT_TRUE(waitFor([this] { return pf().prodSeriesLabel->text().startsWith(QStringLiteral("Lamp C")); }));
    ASSERT_TRUE(waitFor([this] { return !prod().reading(); }));
    EXPECT_EQ(figures().mid(0, 3), (QStringList{"0", "0", "0"}));
    const int reads = prod().reads();
    chooseChip(QStringLiteral("TRV4711-E10"));
    ASSERT_TRUE(waitFor([this] { return pf().prodSeriesLabel->text().contains(QStringLiteral("TRV4711-E10")); }));
    EXPECT_GT(prod().reads(), reads);
}

// Hidden, the panel reads nothing and asks for no height; shown, it reads what it missed and
// takes its room from the log pane. Reads asked for during a read are folded into one.
TEST_F(ProductionPanelTest, ReadsAndGrowsOnlyWhileShown)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    QTabWidget* tabs = f().tabWidget;
    tabs->setCurrentIndex(0);
    flush();
    const int small = tabs->height();
    const int reads = prod().reads();
    vexasim::insertChip(4710);
    downloadOnce();
    flush();
    EXPECT_EQ(prod().reads(), reads);
    EXPECT_EQ(tabs->height(), small);

    showTab();
    EXPECT_EQ(prod().reads(), reads + 1);
    EXPECT_EQ(figures().first(), QStringLiteral("1"));
    EXPECT_GT(tabs->height(), small + 100);
    tabs->setCurrentIndex(0);
    flush();
    EXPECT_EQ(tabs->height(), small);
    showTab();
    EXPECT_EQ(prod().reads(), reads + 1);  // nothing new since

    // Reads asked for while one runs make one more read after it, not one each.
    prod().refresh();
    prod().refresh();
    prod().refresh();
    EXPECT_TRUE(prod().reading());
    ASSERT_TRUE(waitFor([this] { return !prod().reading(); }));
    EXPECT_EQ(prod().reads(), reads + 3);
}

// On a record of many rows the panel follows a run of burns as closely as on a new one: shortly
// after the last burn of a run it shows every one of them.
TEST_F(ProductionPanelTest, KeepsUpWithBurnsOnALargeRecord)
{
    constexpr int ROWS = 300000;
    keepSiteRunning();  // the chip burned first fails each later burn
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    showTab();
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_TRUE(waitFor([this] { return prod().stats().total() == 1; }));
    // Earlier rows of the same series, as the database makes them, and their counters.
    StoreLocation where;
    QString error;
    ASSERT_TRUE(store_location::choose(QString(), ToolConfig::read(), &where, &error)) << error.toStdString();
    {
        QSqlDatabase db = testcommon::storeConnection(where, QStringLiteral("fill"));
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO records (time, station, programmer, programmer_path, operator, project, chip, mode, pg_crc, "
            "roll_data, series_id, serial, result, reason, seconds) SELECT '2026-01-01T08:00:00.000Z', station, "
            "programmer, '', operator, project, chip, mode, pg_crc, '', series_id, NULL, 'ok', '', 0.1 FROM records, n")
                               .arg(ROWS)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    {
        SerialLedger counter;
        ASSERT_TRUE(counter.open(where, &error) && counter.fillCounters(&error)) << error.toStdString();
    }
    constexpr int BURNS = 7;
    for (int i = 0; i < BURNS; ++i)
        downloadOnce();
    QElapsedTimer since_last;
    since_last.start();
    ASSERT_TRUE(waitFor([this] { return !prod().reading() && prod().stats().total() == 1 + ROWS + BURNS; }, 5000))
        << prod().stats().total();
    EXPECT_LT(since_last.elapsed(), 500);
    EXPECT_EQ(pf().prodTotalLabel->text(), QString::number(1 + ROWS + BURNS));
}

// Switching to the configuration file and loading one shows the file's series.
TEST_F(ProductionPanelTest, ShowsTheSeriesOfALoadedConfiguration)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    showTab();
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_TRUE(waitFor([this] { return prod().stats().total() == 1; }));

    retype(f().projectNameLineEdit, QStringLiteral("Lamp B"));
    const QString ini = QDir::current().absoluteFilePath(QStringLiteral("lamp_b.ini"));
    desk().save_answers.push_back(ini);
    f().saveCfgToFileButton->click();
    flush();
    ASSERT_TRUE(QFile::exists(ini));
    desk().boxes.clear();
    f().cfgComboBox->setCurrentIndex(1);
    flush();
    desk().open_answers.push_back(ini);
    f().loadCfgBt->click();
    flush();
    ASSERT_TRUE(waitFor([this] { return pf().prodSeriesLabel->text().startsWith(QStringLiteral("Lamp B")); }))
        << pf().prodSeriesLabel->text().toStdString();
    EXPECT_EQ(figures(), (QStringList{"0", "0", "0", "-", serial(1)}));
}

TEST_F(ProductionPanelTest, NamesAStoreThatCannotBeRead)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    qputenv("TRV_STORE", "postgresql://trv@127.0.0.1:1/line");
    showTab();
    EXPECT_FALSE(pf().prodStoreLabel->isHidden());
    EXPECT_TRUE(pf().prodStoreLabel->text().contains(QStringLiteral("127.0.0.1"))) << pf().prodStoreLabel->text().toStdString();
    // The store said nothing: no figures, rather than zeros.
    EXPECT_EQ(figures(), (QStringList{"-", "-", "-", "-", "-"}));
}
