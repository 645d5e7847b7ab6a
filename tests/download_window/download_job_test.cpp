// The production job in the window: the checks around each burn (a used chip refused as not
// blank, a silent bit error failed by the verify, the tool settings switching a check off) in both
// configuration modes, and the configuration file held to what the job loaded.
#include "download_window_fixture.h"

#include "settings/tool_settings.h"

#include <QCryptographicHash>

namespace {

QString serial(int n)
{
    return QStringLiteral("0000 0000 %1").arg(n, 4, 16, QLatin1Char('0')).toUpper();
}

QString checksumOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().left(16))
        .toUpper();
}

vexasim::Fault silentBitError(int word)
{
    vexasim::Fault f;
    f.kind = vexasim::FaultKind::SilentBitError;
    f.word = word;
    return f;
}

} // namespace

class DownloadJobTest : public DownloadWindowTest {
protected:
    // A configuration file of a mode-2 job with a rolling code at 0x700, saved as job.ini.
    QString saveJob(int first_serial)
    {
        ProjectImage job(QStringLiteral("Job"));
        job.setNameOfChip(*gol.chip, QStringLiteral("TRV4710-E10"));
        job.program_file.pg_data = program(16);
        job.program_file.pg_size = 32;
        job.program_file.setProgramCrc();
        job.dld_mode = DLD_CHIP_ONLY;
        job.roll_en = true;
        job.setRollAddr(0x700);
        job.setRollCodeDatas(serial(first_serial));
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("job.ini"));
        EXPECT_TRUE(job.saveToConfigFile(path));
        return path;
    }
    void loadJob(const QString& path)
    {
        f().cfgComboBox->setCurrentIndex(DldPage::CFG_MODE_FILE);
        desk().open_answers.push_back(path);
        f().loadCfgBt->click();
        flush();
    }
};

TEST_F(DownloadJobTest, ChecksAroundEachBurnInBothConfigurationModes)
{
    startWindow();
    struct Case {
        const char* name;
        bool file_mode;
        bool used_chip;
        const char* settings_verify;  // production/verify in the tool settings, or nullptr
        bool ok;
        const char* cause;
    };
    const Case cases[] = {
        {"used chip, custom mode", false, true, nullptr, false, ": => Cause: not blank"},
        {"used chip, imported mode", true, true, nullptr, false, ": => Cause: not blank"},
        {"silent bit error, imported mode", true, false, nullptr, false,
         ": => Cause: verify mismatch at 0x0003: expected 0x"},
        {"silent bit error, verify switched off", true, false, "false", true, nullptr},
    };
    prepareProject(DLD_CHIP_ONLY);
    const QString job = saveJob(0x10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.settings_verify) {
            ASSERT_TRUE(
                ToolSettings::setValue(QStringLiteral("production/verify"), QString::fromLatin1(c.settings_verify)));
        }
        if (c.file_mode)
            loadJob(job);
        else
            f().cfgComboBox->setCurrentIndex(DldPage::CFG_MODE_CUSTOM);
        const QString before = f().rollingCodeDataLineEdit->text();
        if (c.used_chip) {
            vexasim::insertChipState(vexasim::usedChip(4710));
        } else {
            vexasim::insertChip(4710);
            vexasim::armFault(silentBitError(3));
        }
        const vexasim::ChipState chip_before = vexasim::chip();
        downloadOnce();
        EXPECT_TRUE(resultText().startsWith(QLatin1String(c.ok ? "Success!" : "Failure!"))) << resultText().toStdString();
        if (c.cause) {
            bool found = false;
            for (const QString& l : pane())
                found = found || l.startsWith(QLatin1String(c.cause));
            EXPECT_TRUE(found) << pane().join(QLatin1Char('\n')).toStdString();
        }
        if (c.used_chip) {
            // nothing written, the serial not used
            EXPECT_EQ(vexasim::chip().otp, chip_before.otp);
            EXPECT_EQ(f().rollingCodeDataLineEdit->text(), before);
        } else {
            // the chip holds its serial: the next one is offered
            EXPECT_NE(f().rollingCodeDataLineEdit->text(), before);
        }
        ToolSettings::remove(QStringLiteral("production/verify"));
    }
}

TEST_F(DownloadJobTest, AConfigurationFileChangedUnderTheJobIsNotBurned)
{
    startWindow();
    const QString path = saveJob(0x20);
    loadJob(path);
    const QString first = checksumOf(path);
    vexasim::insertChip(4710);
    downloadOnce();
    ASSERT_EQ(resultText(), QStringLiteral("Success!"));

    // Another build of the file under the same name.
    saveJob(0x90);
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    touched.close();
    const QString second = checksumOf(path);
    ASSERT_NE(first, second);
    vexasim::insertChip(4710);
    desk().boxes.clear();
    const int titles = paneTitles().size();
    f().dldButton->click();
    flush();
    EXPECT_FALSE(dldCtrl().dldState());
    ASSERT_TRUE(waitFor([this] { return !desk().boxes.isEmpty(); }));
    EXPECT_EQ(desk().boxes[0].txt,
              QStringLiteral("The configuration file %1 changed since the job loaded it (checksum %2, now %3): "
                             "nothing is burned. Load the file again to take the new one.")
                  .arg(path, first, second));
    EXPECT_EQ(paneTitles().size(), titles);
    EXPECT_EQ(vexasim::chip().burn_count, 0);
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(0x21));  // the job's image is still shown

    // Loading it again takes the new file.
    loadJob(path);
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), serial(0x90));
    downloadOnce();
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));
}
