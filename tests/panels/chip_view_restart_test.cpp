// The chip information view, and every panel's values shown again after a restart.
#include "panel_fixture.h"

#include <QCheckBox>
#include <QLabel>

// Drives the real window through its widgets, then compares what the labels and edits show with
// literal text and with the project behind them. start() has to come first in each test, because
// f() reaches the widgets through the window it creates. Choosing a chip must refresh the view,
// including which rows are hidden. restart() resets the global settings and projects between the
// two windows, so values can only come back from what was written to disk.
class ChipViewTest : public PanelTest {};

TEST_F(ChipViewTest, ValuesAndEepromRowsFollowTheSelectedChip)
{
    start();
    const QList<QLabel*> values = {f().chipTypeLabel,   f().chipPackLabel,       f().chipPinLabel,
                                   f().chipIoLabel,     f().chipMemLabel,        f().chipMemBitsLabel,
                                   f().chipMemAddrLabel, f().chipMemSizeLabel,   f().chipEepromAddrLabel,
                                   f().chipEepromSizeLabel};
    const QStringList expected = {"TRV4710-E10", "ESSOP", "10", "4", "OTP", "16", "0x0000",
                                  "0x800 words (4096 bytes)", "0x00", "0x20 words (32 bytes)"};
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(values.at(i)->text(), expected.at(i)) << values.at(i)->objectName().toStdString();
    EXPECT_EQ(f().chipEepromAddrNLabel->text(), QStringLiteral("EEPROM Base address:"));
    EXPECT_EQ(f().chipEepromSizeNLabel->text(), QStringLiteral("EEPROM Size:"));
    EXPECT_EQ(f().chipIoNLabel->text(), QStringLiteral("IO:"));

    const QList<QLabel*> eeprom_rows = {f().chipEepromAddrNLabel, f().chipEepromAddrLabel, f().chipEepromSizeNLabel,
                                        f().chipEepromSizeLabel};
    const QList<QLabel*> cfg_rows = {f().chipCfg0AddrNLabel, f().chipCfg0AddrLabel, f().chipCfg0SizeNLabel,
                                     f().chipCfg0SizeLabel,  f().chipCfg1AddrNLabel, f().chipCfg1AddrLabel,
                                     f().chipCfg1SizeNLabel, f().chipCfg1SizeLabel};
    const struct {
        const char* chip;
        bool eeprom;
    } chips[] = {{"TRV4711-S14", false}, {"TRV4712-E10", true}, {"TRV4711-E10", false}, {"TRV4710-E10", true}};
    for (const auto& c : chips) {
        SCOPED_TRACE(c.chip);
        chooseChip(QLatin1String(c.chip));
        EXPECT_EQ(f().chipTypeLabel->text(), QLatin1String(c.chip));
        for (QLabel* l : eeprom_rows)
            EXPECT_EQ(l->isHidden(), !c.eeprom) << l->objectName().toStdString();
        for (QLabel* l : cfg_rows)
            EXPECT_TRUE(l->isHidden()) << l->objectName().toStdString();
    }
    EXPECT_EQ(dlg().ctrlAs<ChipTypeImage>(DldPage::CHIP_TYPE_IMAGE)->memSizeText(10, 2), QStringLiteral("0xA words (20 bytes)"));
}

class RestartTest : public PanelTest {};

TEST_F(RestartTest, EveryValueIsShownAgainAfterARestart)
{
    start();
    chooseChip(QStringLiteral("TRV4713-S14"));
    retype(f().projectNameLineEdit, QStringLiteral("Restart Me"));
    f().dldModeCBox->setCurrentIndex(DLD_VEXA_ONLY);
    f().resetChipCkBox->click();
    f().encodeCBox->setCurrentIndex(ENCODE_MEM);
    const QString program_path = writeBin(QStringLiteral("prog.bin"), program(64));
    loadProgram(program_path);
    retype(f().baseAddrlLineEdit, QStringLiteral("20"));

    f().rollingCodeEnCheckBox->click();
    f().rollingCodeAreaComboBox->setCurrentIndex(EEPROM_AREA);
    retype(f().rollingCodeAddrLineEdit, QStringLiteral("4"));
    f().rollingCodeSizeComboBox->setCurrentIndex(4);
    retype(f().rollingCodeDataLineEdit, QStringLiteral("01 02 03 04 05"));
    retype(f().rollingCodeStepLineEdit, QStringLiteral("7"));

    f().offlineEnCheckBox->click();
    retype(f().offlineTimesLineEdit, QStringLiteral("4321"));
    retype(f().offlinePasswordLineEdit, QStringLiteral("pw"));
    f().resetTimeSelCkBox->click();
    f().resetTimeSelCBox->setCurrentIndex(3);

    // What the window shows, widget by widget.
    const auto snapshot = [this] {
        return QStringList{
            f().chipTypeLabel->text(),
            window->menuCtrl()->entries().cur_chip->text(),
            f().projectNameLineEdit->text(),
            QString::number(f().dldModeCBox->currentIndex()),
            QString::number(f().resetChipCkBox->isChecked()),
            QString::number(f().encodeCBox->currentIndex()),
            f().pgPathLineEdit->text(),
            f().baseAddrlLineEdit->text(),
            f().pgImageLabel->text(),
            QString::number(f().rollingCodeEnCheckBox->isChecked()),
            f().rollingCodeAreaComboBox->currentText(),
            f().rollingCodeAddrLineEdit->text(),
            f().rollingCodeSizeComboBox->currentText(),
            f().rollingCodeDataLineEdit->text(),
            f().rollingCodeStepLineEdit->text(),
            QString::number(f().offlineEnCheckBox->isChecked()),
            f().offlineTimesLineEdit->text(),
            QString::number(f().resetTimeSelCkBox->isChecked()),
            f().resetTimeSelCBox->currentText(),
            QString::number(f().cfgComboBox->currentIndex()),
        };
    };
    const QStringList before = snapshot();
    EXPECT_EQ(before.at(13), QStringLiteral("01 02 03 04 05"));
    EXPECT_EQ(before.at(7), QStringLiteral("20"));

    restart();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(f().offlinePasswordLineEdit->text(), QString());
    EXPECT_EQ(edit().offline_password, QString());
    EXPECT_TRUE(edit().offline_en);
    EXPECT_EQ(edit().program_file.pg_addr, 0x20u);
    EXPECT_EQ(edit().getProgramSize(), 64u);
    // Without the password the offline limit stops a download at the whole check.
    EXPECT_FALSE(cfgCtrl().checkDownloadConfig());
    flush();
    ASSERT_FALSE(desk().boxes.isEmpty());
    EXPECT_EQ(desk().boxes.last().txt, QStringLiteral("The offline password is empty: enter it on the tab \"Setting offline download\", or untick \"Offline download\"."));
}

TEST_F(RestartTest, FileModeComesBackWithItsFile)
{
    start();
    ProjectImage p(QStringLiteral("From File"));
    p.setNameOfChip(*app().chip, QStringLiteral("TRV4712-S14"));
    p.program_file.pg_data = QByteArray(32, '\0');
    p.program_file.pg_size = 32;
    p.roll_en = true;
    p.setRollAddr(0x100);
    p.setRollCodeDatas(QStringLiteral("0000 0000 0009"));
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("job.ini"));
    ASSERT_TRUE(p.saveToConfigFile(path));
    f().cfgComboBox->setCurrentIndex(1);
    desk().open_answers.push_back(path);
    f().loadCfgBt->click();
    flush();
    publishNextSerial();
    flush();
    ASSERT_EQ(f().rollingCodeDataLineEdit->text(), QStringLiteral("0000 0000 000A"));

    restart();
    EXPECT_EQ(f().cfgComboBox->currentIndex(), 1);
    EXPECT_EQ(f().cfgFileLineEdit->text(), path);
    EXPECT_EQ(f().projectNameLineEdit->text(), QStringLiteral("From File"));
    EXPECT_EQ(f().chipTypeLabel->text(), QStringLiteral("TRV4712-S14"));
    EXPECT_FALSE(f().projectGroupBox->isEnabled());
    // The count starts again from the file's value.
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), QStringLiteral("0000 0000 0009"));
    EXPECT_TRUE(cfgCtrl().checkDownloadConfig());
}
