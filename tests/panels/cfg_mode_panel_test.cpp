// The configuration mode panel: the two modes and their views, saving and loading
// configuration files, reloading a changed file, and the checks before a download.
#include "panel_fixture.h"

#include "widgets/my_qcombo_box.h"
#include "workstation/password_input_dlg.h"

#include "chip/chip_type.h"
#include "fun/function.h"

#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace {

// A finished project on `chip` with a 16-word program and a rolling code.
QString writeConfigFile(const ChipType& chips, const QString& name, const QString& chip, const QString& project_name,
                        const QString& roll_value = QStringLiteral("0000 0000 00FF"))
{
    ProjectImage p(project_name);
    p.setNameOfChip(chips, chip);
    p.program_file.pg_data = QByteArray(32, '\0');
    p.program_file.pg_size = 32;
    p.program_file.setProgramCrc();
    p.roll_en = true;
    p.setRollAddr(0x700);
    p.setRollCodeDatas(roll_value);
    const QString path = QDir::current().absoluteFilePath(name);
    EXPECT_TRUE(p.saveToConfigFile(path));
    return path;
}

// Moves the file's modification time, as an edit would.
void touch(const QString& path, int seconds)
{
    // The file must be open for its time to be set. The stamp is put some seconds ahead of now, so
    // it differs from the current one even when both writes fall within the clock's resolution. A
    // failed ASSERT here ends this helper, not the calling test.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime));
}

} // namespace

class CfgModePanelTest : public PanelTest {
protected:
    // These tests act as the supervisor: under a job they give the unlock password (the
    // built-in default) when it is asked for.
    void switchMode(int mode)
    {
        f().cfgComboBox->setCurrentIndex(mode);
        flush();
        asSupervisor();
    }
    void loadConfig(const QString& path)
    {
        desk().open_answers.push_back(path);
        f().loadCfgBt->click();
        flush();
        asSupervisor();
    }
    void asSupervisor()
    {
        PasswordInputDlg* pw = dlg().passwordDlg();
        if (!pw || !pw->isVisible())
            return;
        pw->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"))->setText(QStringLiteral("supervisor of the line"));
        pw->checkPassword();
        flush();
    }
    void expectModeView(int mode)
    {
        const bool file = mode == 1;
        EXPECT_EQ(f().saveCfgToFileButton->isHidden(), file);
        for (QWidget* w : {static_cast<QWidget*>(f().cfgFileLabel), static_cast<QWidget*>(f().cfgFileLineEdit),
                           static_cast<QWidget*>(f().loadCfgBt)})
            EXPECT_EQ(w->isHidden(), !file) << w->objectName().toStdString();
        for (QWidget* w : {static_cast<QWidget*>(f().pgPathLabel), static_cast<QWidget*>(f().pgPathLineEdit),
                           static_cast<QWidget*>(f().pgLoadBt)})
            EXPECT_EQ(w->isHidden(), file) << w->objectName().toStdString();
        for (QWidget* w : {static_cast<QWidget*>(f().projectGroupBox), static_cast<QWidget*>(f().cfgSettingGroupBox),
                           static_cast<QWidget*>(f().offlineGroupBox), static_cast<QWidget*>(f().resetTimeSelGBox),
                           static_cast<QWidget*>(f().rollingCodeEnCheckBox),
                           static_cast<QWidget*>(f().rollingCodeAddrLineEdit),
                           static_cast<QWidget*>(f().rollingCodeStepLineEdit)})
            EXPECT_EQ(w->isEnabled(), !file) << w->objectName().toStdString();
        // The rolling code itself stays readable in both modes; only the imported one is fixed.
        EXPECT_TRUE(f().rollingCodeDataLineEdit->isEnabled());
        EXPECT_EQ(f().rollingCodeDataLineEdit->isReadOnly(), file);
        // A field that takes no typing looks so: the window's colour, not an input field's white.
        const QPalette normal = QApplication::palette(f().rollingCodeDataLineEdit);
        EXPECT_EQ(f().rollingCodeDataLineEdit->palette().color(QPalette::Base),
                  normal.color(file ? QPalette::Window : QPalette::Base));
        for (QLineEdit* path : {f().cfgFileLineEdit, f().pgPathLineEdit})
            EXPECT_EQ(path->palette().color(QPalette::Base), normal.color(QPalette::Window)) << path->objectName().toStdString();
        EXPECT_EQ(window->menuCtrl()->isChipEditEnable(), !file);
        EXPECT_EQ(app().cur_project, file ? app().cfg_project : app().edit_project);
        EXPECT_EQ(cfg().getInt(QStringLiteral("config_mode")), mode);
    }
    // The one message box shown since the last clear.
    void expectBox(const char* title, int icon, const char* txt)
    {
        flush();
        ASSERT_EQ(desk().boxes.size(), 1);
        EXPECT_EQ(desk().boxes.first().title, QLatin1String(title));
        EXPECT_EQ(desk().boxes.first().icon, icon);
        EXPECT_EQ(desk().boxes.first().txt, QLatin1String(txt));
        desk().boxes.clear();
    }
};

TEST_F(CfgModePanelTest, FileModeWithoutAFile)
{
    start();
    expectModeView(0);
    switchMode(1);
    expectModeView(1);
    EXPECT_EQ(f().cfgFileLineEdit->text(), QString());
    EXPECT_TRUE(f().cfgFileLineEdit->isReadOnly());

    // File mode has no project to fall back on: without a file the check refuses, even though the
    // edit project still exists.
    EXPECT_FALSE(cfgCtrl().checkDownloadConfig());
    expectBox("Download", 3, "No configuration file is loaded, please load the configuration file first!");

    // The chip menu cannot change the chip meanwhile.
    chooseChip(QStringLiteral("TRV4713-E10"));
    // File mode turns off the chip entries, so the edit project keeps the chip it had.
    EXPECT_EQ(edit().chip_ctrl.getName(), QStringLiteral("TRV4710-E10"));

    switchMode(0);
    expectModeView(0);
}

TEST_F(CfgModePanelTest, SavingAppendsTheExtensionWhenMissing)
{
    start();
    retype(f().projectNameLineEdit, QStringLiteral("Lamp"));
    loadProgram(writeBin(QStringLiteral("lamp.bin"), program(16)));
    desk().boxes.clear();
    QDir().mkdir(QStringLiteral("out"));
    const QString out = QDir::current().absoluteFilePath(QStringLiteral("out/"));
    const struct {
        const char* answer;
        const char* written;
    } cases[] = {
        {"lamp", "lamp.ini"},
        {"LAMP2.INI", "LAMP2.INI"},
        {"lamp3.txt", "lamp3.txt.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        desk().save_answers.push_back(out + QLatin1String(c.answer));
        f().saveCfgToFileButton->click();
        expectBox("Save configuration", 0, "Save successfully!");
        const QString written = out + QLatin1String(c.written);
        EXPECT_TRUE(QFile::exists(written));
        EXPECT_EQ(desk().revealed.last(), written);
        ProjectImage back;
        ASSERT_TRUE(back.checkAndLoadFromConfigFile(written, *app().chip));
        EXPECT_EQ(back.project_name, QStringLiteral("Lamp"));
        EXPECT_EQ(back.program_file.pg_data, program(16));
    }
    // The dialog suggests the project's name in the folder of the last file chosen.
    ASSERT_EQ(desk().save_dialogs.size(), 3);
    EXPECT_EQ(desk().save_dialogs.first().title, QStringLiteral("Save configuration"));
    EXPECT_EQ(desk().save_dialogs.first().fmts, QStringList{"*.ini"});
    EXPECT_EQ(desk().save_dialogs.first().name, QStringLiteral("Lamp"));
    EXPECT_EQ(desk().save_dialogs.first().dir, QDir::currentPath());  // the program's folder
    EXPECT_EQ(desk().save_dialogs.last().dir, QDir::current().absoluteFilePath(QStringLiteral("out")));

    // A cancelled dialog writes nothing; an unwritable place says so.
    f().saveCfgToFileButton->click();
    flush();
    EXPECT_TRUE(desk().boxes.isEmpty());
    desk().save_answers.push_back(QDir::current().absoluteFilePath(QStringLiteral("no/such/folder/x.ini")));
    f().saveCfgToFileButton->click();
    expectBox("Save configuration", 3, "Save failed!");
}

TEST_F(CfgModePanelTest, WholeProjectCheckBeforeSavingAndDownloading)
{
    start();
    // No program: nothing is saved, no dialog opens.
    f().saveCfgToFileButton->click();
    expectBox("Save configuration", 3, "No program file is loaded, please load the program file first!");
    EXPECT_TRUE(desk().save_dialogs.isEmpty());

    const QString path = writeBin(QStringLiteral("p.bin"), program(16));
    loadProgram(path);
    desk().boxes.clear();
    f().offlineEnCheckBox->click();
    EXPECT_FALSE(cfgCtrl().checkDownloadConfig());
    expectBox("Download", 3, "The offline password is empty: enter it on the tab \"Setting offline download\", or untick \"Offline download\".");
    retype(f().offlinePasswordLineEdit, QStringLiteral("pw"));
    EXPECT_TRUE(cfgCtrl().checkDownloadConfig());

    // The program file vanished: the program panel lets go of it.
    QFile::remove(path);
    EXPECT_FALSE(cfgCtrl().checkDownloadConfig());
    expectBox("Download", 3, "Program file loading failure, program file error or non-existent!");
    EXPECT_EQ(f().pgPathLineEdit->text(), QString());
    EXPECT_EQ(cfg().getString(QStringLiteral("program_file")), QString());
    EXPECT_EQ(pgCtrl().programWords(), 0u);
}

TEST_F(CfgModePanelTest, LoadingAFileOfAnotherChip)
{
    start();
    const QString path = writeConfigFile(*app().chip, QStringLiteral("other.ini"), QStringLiteral("TRV4711-S14"), QStringLiteral("Other"));
    switchMode(1);
    loadConfig(path);
    expectBox("Load configuration", 0, "Load successfully!");
    EXPECT_EQ(f().cfgFileLineEdit->text(), path);
    EXPECT_EQ(cfg().getString(QStringLiteral("config_file")), QStringLiteral("other.ini"));
    EXPECT_EQ(desk().open_dialogs.last().title, QStringLiteral("Load configuration"));
    EXPECT_EQ(desk().open_dialogs.last().fmts, QStringList{"*.ini"});

    // The chip: catalogue, menu and view; the panels show the loaded project.
    EXPECT_EQ(app().chip->chipCtrl().getName(), QStringLiteral("TRV4711-S14"));
    EXPECT_EQ(f().chipTypeLabel->text(), QStringLiteral("TRV4711-S14"));
    EXPECT_EQ(window->menuCtrl()->entries().cur_chip->text(), QStringLiteral("Current Chip: TRV4711-S14"));
    EXPECT_EQ(f().projectNameLineEdit->text(), QStringLiteral("Other"));
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), QStringLiteral("0000 0000 00FF"));
    EXPECT_TRUE(f().rollingCodeEnCheckBox->isChecked());
    EXPECT_EQ(pgCtrl().programWords(), 16u);
    // The edit project and its chip setting are untouched.
    EXPECT_EQ(edit().chip_ctrl.getName(), QStringLiteral("TRV4710-E10"));
    EXPECT_EQ(cfg().getString(QStringLiteral("current_chip")), QStringLiteral("TRV4710-E10"));
    EXPECT_TRUE(cfgCtrl().checkDownloadConfig());

    // Back in mode 0 the edit project shows again, with its own chip.
    switchMode(0);
    EXPECT_EQ(app().chip->chipCtrl().getName(), QStringLiteral("TRV4710-E10"));
    EXPECT_EQ(f().chipTypeLabel->text(), QStringLiteral("TRV4710-E10"));
    EXPECT_EQ(f().projectNameLineEdit->text(), edit().project_name);
    EXPECT_FALSE(f().rollingCodeEnCheckBox->isChecked());

    // A damaged file: nothing is kept.
    switchMode(1);
    const QString broken = writeBin(QStringLiteral("broken.ini"), QByteArray("not a project"));
    loadConfig(broken);
    expectBox("Load configuration", 3, "Load failed!");
    EXPECT_EQ(f().cfgFileLineEdit->text(), QString());
    EXPECT_EQ(cfg().getString(QStringLiteral("config_file")), QString());
    EXPECT_FALSE(cfgCtrl().checkDownloadConfig());
    expectBox("Download", 3, "No configuration file is loaded, please load the configuration file first!");
}

TEST_F(CfgModePanelTest, ADeletedFileStopsTheDownload)
{
    start();
    const QString path = writeConfigFile(*app().chip, QStringLiteral("job.ini"), QStringLiteral("TRV4710-E10"), QStringLiteral("Job"));
    switchMode(1);
    loadConfig(path);
    desk().boxes.clear();
    QFile::remove(path);
    EXPECT_FALSE(cfgCtrl().checkDownloadConfig());
    expectBox("Download", 3, "Configuration file corrupt or file does not exist!");
    EXPECT_EQ(f().cfgFileLineEdit->text(), QString());
    EXPECT_EQ(cfg().getString(QStringLiteral("config_file")), QString());
    EXPECT_EQ(cfgCtrl().cfgFile(), QString());
}

TEST_F(CfgModePanelTest, TheJobKeepsTheFileItLoaded)
{
    start();
    const QString path = writeConfigFile(*app().chip, QStringLiteral("job.ini"), QStringLiteral("TRV4710-E10"), QStringLiteral("Job"));
    switchMode(1);
    loadConfig(path);

    // Production advances the config project's rolling code; an unchanged file keeps counting,
    // also when only its date changed.
    for (const char* expected : {"0000 0000 0100", "0000 0000 0101"}) {
        ASSERT_TRUE(cfgCtrl().checkDownloadConfig());
        publishNextSerial();
        flush();
        EXPECT_EQ(f().rollingCodeDataLineEdit->text(), QLatin1String(expected));
        touch(path, 2);
    }
    EXPECT_EQ(cfg().getString(QStringLiteral("rolling_code_data")), QStringLiteral("0000 0000 0000"));

    // An edited file is not taken: the download is refused and the job's image stays.
    writeConfigFile(*app().chip, QStringLiteral("job.ini"), QStringLiteral("TRV4710-E10"), QStringLiteral("Job2"),
                    QStringLiteral("0000 0000 0042"));
    touch(path, 5);
    desk().boxes.clear();
    EXPECT_FALSE(cfgCtrl().checkDownloadConfig());
    flush();
    ASSERT_FALSE(desk().boxes.isEmpty());
    EXPECT_TRUE(desk().boxes.last().txt.contains(QStringLiteral("changed since the job loaded it")))
        << desk().boxes.last().txt.toStdString();
    EXPECT_EQ(f().projectNameLineEdit->text(), QStringLiteral("Job"));
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), QStringLiteral("0000 0000 0101"));
    EXPECT_FALSE(cfg().getString(QStringLiteral("config_file")).isEmpty());

    // Loading it again takes it.
    loadConfig(path);
    ASSERT_TRUE(cfgCtrl().checkDownloadConfig());
    EXPECT_EQ(f().projectNameLineEdit->text(), QStringLiteral("Job2"));
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), QStringLiteral("0000 0000 0042"));

    // A file that is gone fails the download and is forgotten.
    QFile::remove(path);
    EXPECT_FALSE(cfgCtrl().checkDownloadConfig());
    EXPECT_EQ(cfg().getString(QStringLiteral("config_file")), QString());
}

// The window opens on the rolling-code page; the imported rolling code (the next serial) is
// shown readable, cannot be typed over, and leaving its field does not carry it into the
// operator's own project.
TEST_F(CfgModePanelTest, TheImportedRollingCodeIsInSightAndReadOnly)
{
    start();
    EXPECT_EQ(f().tabWidget->currentWidget(), f().rollcodeTab);
    const QString path = writeConfigFile(*app().chip, QStringLiteral("job.ini"), QStringLiteral("TRV4710-E10"), QStringLiteral("Job"),
                                         QStringLiteral("0000 0000 0042"));
    switchMode(1);
    loadConfig(path);
    QLineEdit* value = f().rollingCodeDataLineEdit;
    EXPECT_TRUE(value->isEnabled());
    EXPECT_TRUE(value->isEnabledTo(window.get()));
    EXPECT_TRUE(value->isReadOnly());
    EXPECT_EQ(value->text(), QStringLiteral("0000 0000 0042"));

    value->setFocus();
    QTest::keyClick(value, Qt::Key_End);
    type(value, QStringLiteral("7"));
    QTest::keyClick(value, Qt::Key_Return);
    f().projectNameLineEdit->setFocus();
    flush();
    EXPECT_EQ(value->text(), QStringLiteral("0000 0000 0042"));
    EXPECT_EQ(app().cfg_project->getRollDataStr(), QStringLiteral("0000 0000 0042"));
    EXPECT_EQ(edit().getRollDataStr(), QStringLiteral("0000 0000 0000"));
    EXPECT_EQ(cfg().getString(QStringLiteral("rolling_code_data")), QStringLiteral("0000 0000 0000"));

    switchMode(0);
    EXPECT_FALSE(value->isReadOnly());
    EXPECT_EQ(value->text(), QStringLiteral("0000 0000 0000"));
}

TEST_F(CfgModePanelTest, ConfigAreaPageStaysHiddenAndTabsFollowTheLanguage)
{
    start();
    QTabWidget* tabs = f().tabWidget;
    // Hidden pages still count in count(), so they are filtered out here; the result lists the
    // titles the operator sees, in tab order.
    const auto shown = [&] {
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->isTabVisible(i))
                titles << tabs->tabText(i);
        return titles;
    };
    const QStringList english = {"Setting the roll code download", "Setting offline download",
                                 "Power-on reset time selection", "Production"};
    const QStringList chinese = {QStringLiteral(u"设置滚码下载"), QStringLiteral(u"设置离线下载"),
                                 QStringLiteral(u"上电复位时间选择"), QStringLiteral(u"生产")};
    // Both languages are gone through in both modes, since switching the mode and switching the
    // language each touch the same widgets.
    for (int mode : {0, 1}) {
        switchMode(mode);
        window->menuCtrl()->entries().english->trigger();
        EXPECT_EQ(shown(), english);
        window->menuCtrl()->entries().chinese->trigger();
        EXPECT_EQ(shown(), chinese);
        // New item texts must leave the selected index alone, because a changed index would switch
        // the mode.
        EXPECT_EQ(f().cfgComboBox->currentIndex(), mode);
        EXPECT_EQ(f().cfgComboBox->itemText(1), QStringLiteral(u"导入配置文件配置"));
        EXPECT_EQ(f().projectGroupBox->title(), QStringLiteral(u"下载程序配置"));
    }
    // Checked after all the switching, so neither a mode nor a language change has brought the
    // page back.
    EXPECT_FALSE(tabs->isTabVisible(tabs->indexOf(f().configTab)));
}

TEST_F(CfgModePanelTest, FormBoxesAreReplacedByFittingBoxesInTheirPlaces)
{
    start();
    for (QComboBox* cbx : {f().cfgComboBox, f().dldModeCBox, f().rollingCodeAreaComboBox, f().rollingCodeSizeComboBox}) {
        SCOPED_TRACE(cbx->objectName().toStdString());
        // The form pointers must already lead to the replacement boxes, or the controllers would
        // work on the old ones.
        EXPECT_NE(qobject_cast<MyQComboBox*>(cbx), nullptr);
        // A box outside any layout would not take the place of the one it replaces.
        EXPECT_NE(dlg().layoutOf(cbx), nullptr);
        // Exactly one child may carry the name. Two would mean that the replaced box still exists,
        // and a lookup by name could find the wrong one.
        EXPECT_EQ(dlg().findChildren<QComboBox*>(cbx->objectName()).size(), 1);
    }
}
