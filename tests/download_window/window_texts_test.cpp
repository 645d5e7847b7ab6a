// Texts of the window that were plainly wrong, in both languages: the power-on reset times in
// milliseconds (panel and log), the download mode that stores first and then burns, and the
// default project name of new settings (a stored name stays as it is).
#include "download_window_fixture.h"

#include "language/language_control.h"

class WindowTextsTest : public DownloadWindowTest {
protected:
    // A first start in `language` (0 Chinese, 1 English) in an empty working folder.
    void firstStart(int language)
    {
        if (window) {
            window->save_config = false;
            window->close();
            window.reset();
        }
        QFile::remove(MainDlg::settingsFilePath());
        resetProcessState();
        cfg().setConfig(QStringLiteral("language_mode"), language);
        startWindow();
    }
};

TEST_F(WindowTextsTest, FixedTextsInBothLanguages)
{
    struct Case {
        int language;
        QString mode0;
    };
    const Case cases[] = {
        {LanguageControl::LANGUAGE_ENGLISH, QStringLiteral("Download the program to VEXA, then to the chip")},
        {LanguageControl::LANGUAGE_CHINESE, QStringLiteral(u"下载程序到 VEXA 后再下载程序到芯片")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        firstStart(c.language);
        EXPECT_EQ(f().dldModeCBox->itemText(DLD_VEXA_CHIP), c.mode0);
        EXPECT_EQ(f().resetTimeSelCBox->itemText(6), QStringLiteral("128 ms"));
        EXPECT_EQ(f().resetTimeSelCBox->itemText(7), QStringLiteral("256 ms"));
        EXPECT_EQ(f().projectNameLineEdit->text(), QStringLiteral("TRV470x Project"));
        EXPECT_EQ(edit().project_name, QStringLiteral("TRV470x Project"));

        // The log of a store in the programmer names the chosen reset time the same way.
        prepareProject(DLD_VEXA_ONLY, false);
        f().resetTimeSelCBox->setCurrentIndex(7);
        if (!f().resetTimeSelCkBox->isChecked())
            f().resetTimeSelCkBox->click();
        downloadOnce();
        EXPECT_EQ(dldCtrl().dldResultView(), DldProjectCtrl::RESULT_SUCCESS);
        const QStringList reset_lines = pane().filter(app().language->getStr("RST_TIME_SEL"));
        ASSERT_FALSE(reset_lines.isEmpty());
        for (const QString& l : reset_lines)
            EXPECT_TRUE(l.endsWith(QStringLiteral(":256 ms"))) << l.toStdString();
    }
}

TEST_F(WindowTextsTest, AStoredProjectNameIsKeptAsItIs)
{
    {
        QFile file(MainDlg::settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\r\n    \"language_mode\": 1,\r\n    \"project_name\": \"TRV470x Projrct\"\r\n}");
    }
    startWindow();
    EXPECT_EQ(f().projectNameLineEdit->text(), QStringLiteral("TRV470x Projrct"));
}
