// The rolling-code panel: area, address, length, value and step with their corrections, the
// chip change, and the advance during production on a worker thread.
#include "panel_fixture.h"

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "panels/serial_source_ctrl.h"
#include "workstation/password_input_dlg.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <thread>

namespace {

QStringList items(QComboBox* cbx)
{
    QStringList texts;
    for (int i = 0; i < cbx->count(); ++i)
        texts << cbx->itemText(i);
    return texts;
}

} // namespace

class RollCodePanelTest : public PanelTest {
protected:
    // The panel, the edit project and the settings agree on the address and length.
    void expectPlace(qint64 addr, qint64 len)
    {
        EXPECT_EQ(f().rollingCodeAddrLineEdit->text(), panel_text::hex(addr));
        EXPECT_EQ(rollCtrl().rollAddr(), addr);
        EXPECT_EQ(edit().roll_addr, addr);
        EXPECT_EQ(cfg().getInt(QStringLiteral("rolling_code_addr")), addr);
        EXPECT_EQ(f().rollingCodeSizeComboBox->currentText(), QString::number(len));
        EXPECT_EQ(rollCtrl().rollSize(), len);
        EXPECT_EQ(edit().roll_len, len);
    }
    void expectValue(const QString& txt)
    {
        EXPECT_EQ(f().rollingCodeDataLineEdit->text(), txt);
        EXPECT_EQ(rollCtrl().rollData(), txt);
        EXPECT_EQ(edit().getRollDataStr(), txt);
        EXPECT_EQ(cfg().getString(QStringLiteral("rolling_code_data")), txt);
    }
};

TEST_F(RollCodePanelTest, AreasFollowTheChip)
{
    app().face_cfg->setConfig(QStringLiteral("current_chip"), QStringLiteral("TRV4711-E10"));
    start();
    EXPECT_EQ(items(f().rollingCodeAreaComboBox), QStringList{"Program area"});

    chooseChip(QStringLiteral("TRV4710-E10"));
    EXPECT_EQ(items(f().rollingCodeAreaComboBox), (QStringList{"Program area", "EEPROM"}));

    // The rolling code in EEPROM moves into program memory when the new chip has no EEPROM.
    f().rollingCodeAreaComboBox->setCurrentIndex(EEPROM_AREA);
    ASSERT_EQ(edit().roll_area, EEPROM_AREA);
    chooseChip(QStringLiteral("TRV4711-E10"));
    EXPECT_EQ(items(f().rollingCodeAreaComboBox), QStringList{"Program area"});
    EXPECT_EQ(f().rollingCodeAreaComboBox->currentIndex(), 0);
    EXPECT_EQ(edit().roll_area, PROGRAM_AREA);
    EXPECT_EQ(cfg().getInt(QStringLiteral("rolling_code_area")), PROGRAM_AREA);
    expectPlace(0x7FC, 3);
    expectValue(QStringLiteral("0000 0000 0000"));
}

TEST_F(RollCodePanelTest, AreaSwitchConvertsTheValue)
{
    start();
    f().rollingCodeAreaComboBox->setCurrentIndex(EEPROM_AREA);
    expectPlace(0, 6);
    expectValue(QStringLiteral("00 00 00 00 00 00"));
    EXPECT_EQ(cfg().getInt(QStringLiteral("rolling_code_area")), EEPROM_AREA);
    EXPECT_EQ(cfg().getInt(QStringLiteral("rolling_code_size")), 6);
    EXPECT_EQ(items(f().rollingCodeSizeComboBox).size(), 8);

    f().rollingCodeAreaComboBox->setCurrentIndex(PROGRAM_AREA);
    expectPlace(0x7FC, 3);
    expectValue(QStringLiteral("0000 0000 0000"));
    EXPECT_EQ(items(f().rollingCodeSizeComboBox), (QStringList{"1", "2", "3", "4"}));

    // A value survives the round trip in the chip's byte order.
    retype(f().rollingCodeDataLineEdit, QStringLiteral("1234 0056 789A"));
    f().rollingCodeAreaComboBox->setCurrentIndex(EEPROM_AREA);
    expectValue(QStringLiteral("34 12 56 00 9A 78"));
    f().rollingCodeAreaComboBox->setCurrentIndex(PROGRAM_AREA);
    expectValue(QStringLiteral("1234 0056 789A"));
}

TEST_F(RollCodePanelTest, AddressAndStepAreCorrectedInPlace)
{
    start();
    struct Case {
        QLineEdit* (*field)(Ui::trv470xDldFace&);
        const char* typed;
        const char* shown;
    };
    auto addr = [](Ui::trv470xDldFace& face) { return face.rollingCodeAddrLineEdit; };
    auto step = [](Ui::trv470xDldFace& face) { return face.rollingCodeStepLineEdit; };
    const Case cases[] = {
        {addr, "7FE", "7FD"},   // length 3 on a 2048-word chip without tail ID
        {addr, "7G", "7"},      // a letter that is not hexadecimal
        {addr, "7fc", "7fc"},   // lower case is taken as typed
        {step, "256", "255"},
        {step, "1x", "1"},
        {step, "-", ""},
        {step, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        retype(c.field(f()), QLatin1String(c.typed));
        EXPECT_EQ(c.field(f())->text(), QLatin1String(c.shown));
    }
    EXPECT_EQ(edit().roll_addr, 0x7FC);
    EXPECT_EQ(cfg().getInt(QStringLiteral("rolling_code_addr")), 0x7FC);
    EXPECT_EQ(edit().roll_step, 0);
    EXPECT_EQ(cfg().getInt(QStringLiteral("rolling_code_step")), 0);

    // Empty fields get the last values back when left.
    clearAndLeave(f().rollingCodeAddrLineEdit);
    EXPECT_EQ(f().rollingCodeAddrLineEdit->text(), QStringLiteral("7FC"));
    retype(f().rollingCodeStepLineEdit, QStringLiteral("12"));
    clearAndLeave(f().rollingCodeStepLineEdit);
    EXPECT_EQ(f().rollingCodeStepLineEdit->text(), QStringLiteral("12"));
    EXPECT_EQ(edit().roll_step, 12);

    f().rollingCodeEnCheckBox->click();
    EXPECT_TRUE(edit().roll_en);
    EXPECT_TRUE(cfg().getBool(QStringLiteral("rolling_code_en")));
}

TEST_F(RollCodePanelTest, ValueTyping)
{
    start();
    QLineEdit* value = f().rollingCodeDataLineEdit;
    struct Case {
        const char* typed;
        const char* shown;        // while typing
        const char* after_leave;  // once the field is left
    };
    const Case cases[] = {
        {"00010002", "0001 0002", "0001 0002 0000"},
        {"1 2 3", "1 2 3", "1 2 3"},                    // complete: kept as typed
        {"0001 ", "0001 ", "0001 0000 0000"},           // the blank after a unit stays
        {"000100020003000400", "0001 0002 0003", "0001 0002 0003"},  // too many units are cut
        {"12,34", "12 34", "0012 0034 0000"},           // other characters become separators
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        retype(value, QLatin1String(c.typed));
        EXPECT_EQ(value->text(), QLatin1String(c.shown));
        QTest::keyClick(value, Qt::Key_Return);
        EXPECT_EQ(value->text(), QLatin1String(c.after_leave));
        EXPECT_EQ(rollCtrl().rollData(), QLatin1String(c.after_leave));
        EXPECT_EQ(cfg().getString(QStringLiteral("rolling_code_data")), QLatin1String(c.after_leave));
    }
    EXPECT_EQ(edit().roll_data, (QVector<quint64>{0x12, 0x34, 0}));
}

TEST_F(RollCodePanelTest, LengthChangesCutOrRefuse)
{
    start();
    retype(f().rollingCodeAddrLineEdit, QStringLiteral("7FC"));
    retype(f().rollingCodeDataLineEdit, QStringLiteral("0001 0002 0003"));

    f().rollingCodeSizeComboBox->setCurrentIndex(3);  // 4 units fit from 7FC
    expectPlace(0x7FC, 4);
    expectValue(QStringLiteral("0001 0002 0003 0000"));
    EXPECT_EQ(cfg().getInt(QStringLiteral("rolling_code_size")), 4);

    f().rollingCodeSizeComboBox->setCurrentIndex(1);
    expectValue(QStringLiteral("0001 0002"));

    retype(f().rollingCodeAddrLineEdit, QStringLiteral("7FE"));
    f().rollingCodeSizeComboBox->setCurrentIndex(3);  // only 2 fit from 7FE
    expectPlace(0x7FE, 2);
    EXPECT_EQ(cfg().getInt(QStringLiteral("rolling_code_size")), 2);
}

TEST_F(RollCodePanelTest, LengthChosenWhileTheAddressLiesBeyondItsArea)
{
    start();
    // An address past the end of program memory (as a chip change could leave it before the
    // address is checked again).
    edit().roll_addr = 0x800;
    cfgCtrl().reflashProjectImageView();
    ASSERT_EQ(f().rollingCodeAddrLineEdit->text(), QStringLiteral("800"));

    f().rollingCodeSizeComboBox->setCurrentIndex(1);
    // The address comes back inside for the old length, then the chosen length is taken.
    expectPlace(0x7FD, 2);
    EXPECT_EQ(cfg().getInt(QStringLiteral("rolling_code_size")), 2);
    expectValue(QStringLiteral("0000 0000"));
}

TEST_F(RollCodePanelTest, ChipWithTailIdMovesTheRollingCode)
{
    start();
    retype(f().rollingCodeAddrLineEdit, QStringLiteral("7FC"));
    chooseChip(QStringLiteral("TRV4712-E10"));
    expectPlace(0x7F8, 3);
}

TEST_F(RollCodePanelTest, ProductionAdvanceReachesTheFieldOnTheInterfaceThread)
{
    start();
    retype(f().rollingCodeDataLineEdit, QStringLiteral("0000 0000 00FF"));
    QSignalSpy spy(&dlg(), &Trv470xDldDlg::roll_code_updated);

    std::thread worker([this] { publishNextSerial(); });
    worker.join();
    // The worker touched no widget; the settings already hold the new value (custom mode).
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), QStringLiteral("0000 0000 00FF"));
    EXPECT_EQ(cfg().getString(QStringLiteral("rolling_code_data")), QStringLiteral("0000 0000 0100"));
    flush();
    EXPECT_EQ(spy.count(), 1);
    expectValue(QStringLiteral("0000 0000 0100"));

    // A step of 0 publishes nothing.
    retype(f().rollingCodeStepLineEdit, QStringLiteral("0"));
    std::thread still([this] { publishNextSerial(); });
    still.join();
    flush();
    EXPECT_EQ(spy.count(), 1);
}

// The "Serial source" group: what the store defines the series as, defined from the window by a
// supervisor, with the remaining count.
TEST_F(RollCodePanelTest, TheSerialSourceGroupDefinesTheSeriesInTheStore)
{
    start();
    f().rollingCodeEnCheckBox->click();
    flush();
    SerialSourceCtrl* source = rollCtrl().serialSource();
    ASSERT_NE(source, nullptr);
    f().tabWidget->setCurrentIndex(f().tabWidget->indexOf(f().rollcodeTab) == 0 ? 1 : 0);
    f().tabWidget->setCurrentWidget(f().rollcodeTab);
    flush();
    EXPECT_EQ(source->remainingText(), QStringLiteral("Classic rolling code: a binary counter over its width"));
    auto* kind = source->box()->findChild<QComboBox*>(QStringLiteral("serialSourceComboBox"));
    auto* format = source->box()->findChild<QComboBox*>(QStringLiteral("serialFormatComboBox"));
    auto* first = source->box()->findChild<QLineEdit*>(QStringLiteral("serialFirstLineEdit"));
    auto* last = source->box()->findChild<QLineEdit*>(QStringLiteral("serialLastLineEdit"));
    auto* define = source->box()->findChild<QPushButton*>(QStringLiteral("serialDefineButton"));
    ASSERT_TRUE(kind && format && first && last && define);
    EXPECT_FALSE(define->isEnabled());  // the classic rolling code needs no definition
    kind->setCurrentIndex(1);           // a counter
    format->setCurrentIndex(2);         // ASCII decimal
    first->setText(QStringLiteral("100000"));
    last->setText(QStringLiteral("100004"));
    ASSERT_TRUE(define->isEnabled());
    // The supervisor's password, typed into the dialog the button opens (the store has none yet:
    // this one becomes its password).
    bool answered = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* pw = qobject_cast<PasswordInputDlg*>(w);
            if (!pw || !pw->isVisible() || answered)
                continue;
            answered = true;
            pw->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->setText(QStringLiteral("boss"));
            pw->checkPassword();
        }
    });
    poll.start();
    define->click();
    flush();
    EXPECT_TRUE(answered);
    EXPECT_EQ(source->remainingText(), QStringLiteral("Remaining 5 of 5 (used 0, uncertain 0); Serial: 100000"));
    // Read back from the store: a decimal format's range in decimal, as it was typed; the import
    // button only where a list is the source.
    EXPECT_EQ(first->text(), QStringLiteral("100000"));
    EXPECT_EQ(last->text(), QStringLiteral("100004"));
    auto* import = source->box()->findChild<QPushButton*>(QStringLiteral("serialImportButton"));
    ASSERT_NE(import, nullptr);
    EXPECT_FALSE(import->isVisibleTo(source->box()));
    kind->setCurrentIndex(2);  // a customer's list
    EXPECT_TRUE(import->isVisibleTo(source->box()));
    kind->setCurrentIndex(1);

    // Every station sees it: the store holds it, bound to the series.
    SerialLedger ledger;
    StoreLocation where;
    QString error;
    ASSERT_TRUE(store_location::parse(QString::fromLocal8Bit(qgetenv("TRV_STORE")), &where, &error));
    ASSERT_TRUE(ledger.open(where, &error)) << error.toStdString();
    SeriesKey key;
    quint64 own = 0;
    ASSERT_TRUE(serial_series::fromProject(*app().cur_project, &key, &own));
    SeriesDefinition def;
    ASSERT_TRUE(ledger.definitionOf(key, &def, &error)) << error.toStdString();
    EXPECT_EQ(def.source, SerialSource::Counter);
    EXPECT_EQ(def.format, SerialFormat::AsciiDec);
    EXPECT_EQ(def.first, 100000u);
    EXPECT_EQ(def.last, 100004u);

    // Data of single units, through the group's button with the supervisor's password: a row on the
    // rolling code refuses the whole file and names its line; then a good file is taken.
    auto* data_import = source->box()->findChild<QPushButton*>(QStringLiteral("serialDataImportButton"));
    ASSERT_NE(data_import, nullptr);
    ASSERT_TRUE(data_import->isEnabled());
    const auto importData = [&](const QByteArray& rows) {
        desk().open_answers.push_back(writeBin(QStringLiteral("units.csv"), rows));
        desk().boxes.clear();
        answered = false;
        data_import->click();
        flush();
        EXPECT_TRUE(answered);
        return desk().boxes.isEmpty() ? QString() : desk().boxes.last().txt;
    };
    // Without a program there is nothing to put a unit's data beside.
    QString box = importData("serial,address,bytes\n100000,0x10,1234\n");
    EXPECT_TRUE(box.contains(QStringLiteral("the project has no program"))) << box.toStdString();
    loadProgram(writeBin(QStringLiteral("unit.bin"), program(8)));
    ASSERT_TRUE(serial_series::fromProject(*app().cur_project, &key, &own));
    const QByteArray on_roll = QByteArray::number(edit().roll_addr, 16);
    box = importData("serial,address,bytes\n100000,0x10,1234\n100001,0x" + on_roll + ",ABCD\n");
    EXPECT_TRUE(box.contains(QStringLiteral("\n3: "))) << box.toStdString();
    qint64 with_data = -1;
    ASSERT_TRUE(ledger.unitDataCount(key, &with_data, &error)) << error.toStdString();
    EXPECT_EQ(with_data, 0);
    box = importData("serial,address,bytes\n100000,0x10,1234\n100001,0x10,5678\n");
    EXPECT_EQ(box, QStringLiteral("2 row(s) of data of single units imported from units.csv"));
    ASSERT_TRUE(ledger.unitDataCount(key, &with_data, &error)) << error.toStdString();
    EXPECT_EQ(with_data, 2);
}
