// The offline and reset-time panels: count corrections, the password cut to 8 characters and
// never stored in the settings, and the reset-time choice.
#include "panel_fixture.h"

#include <QCheckBox>
#include <QGroupBox>

// Edits the offline and reset-time widgets as a user would and follows each value from the widget
// to the edited project, the settings and, for some, the panel's controller. The password is the
// exception: it reaches the project and controller but must not appear in the settings. The last
// test works the other way round, filling the settings before start() so that the window opens
// with them.
class OfflineResetPanelTest : public PanelTest {};

TEST_F(OfflineResetPanelTest, CountIsCorrectedInPlace)
{
    start();
    QLineEdit* times = f().offlineTimesLineEdit;
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"-5", "5"},               // a minus sign is removed at once
        {"12a3", "123"},           // so is a letter
        {"99999999", "9999999"},   // the eighth digit is removed
        {"0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Keys arrive one at a time, so each correction acts on a partly typed text: in 12a3 the
        // letter goes at once and the 3 then follows 12.
        retype(times, QLatin1String(c.typed));
        EXPECT_EQ(times->text(), QLatin1String(c.shown));
        EXPECT_EQ(edit().offline_times, QString::fromLatin1(c.shown).toLongLong());
        EXPECT_EQ(cfg().getInt(QStringLiteral("offline_times")), QString::fromLatin1(c.shown).toInt());
    }
    retype(times, QStringLiteral("250"));
    clearAndLeave(times);
    // An empty count does not stay: once Return ends the editing, the last count is back.
    EXPECT_EQ(times->text(), QStringLiteral("250"));
    EXPECT_EQ(offlineCtrl().offlineTimes(), 250);

    f().offlineEnCheckBox->click();
    EXPECT_TRUE(edit().offline_en);
    EXPECT_TRUE(cfg().getBool(QStringLiteral("offline_en")));
}

TEST_F(OfflineResetPanelTest, PasswordIsCutAndNeverStored)
{
    start();
    QLineEdit* password = f().offlinePasswordLineEdit;
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    password->selectAll();
    // insert() delivers all ten characters in one change, unlike retype(), so the cut has to work
    // on a whole text and keep the first eight.
    password->insert(QStringLiteral("abcdefghij"));  // pasted
    EXPECT_EQ(password->text(), QStringLiteral("abcdefgh"));
    EXPECT_EQ(edit().offline_password, QStringLiteral("abcdefgh"));
    EXPECT_EQ(offlineCtrl().offlinePassword(), QStringLiteral("abcdefgh"));

    retype(password, QStringLiteral("x\xc3\xa9y"));  // only ASCII characters travel to the programmer
    EXPECT_EQ(password->text(), QStringLiteral("xy"));
    EXPECT_EQ(edit().offline_password, QStringLiteral("xy"));

    // Two keys remove the two remaining characters. Unlike the count, an empty password is
    // accepted as it is.
    QTest::keyClick(password, Qt::Key_Backspace);
    QTest::keyClick(password, Qt::Key_Backspace);
    EXPECT_EQ(edit().offline_password, QString());

    retype(password, QStringLiteral("s3cr3tPW"));
    // Every key is searched, and for a fragment only, so a shortened copy under an unrelated name
    // is found too.
    for (const QString& key : FaceConfig::keys())
        EXPECT_FALSE(cfg().getString(key).contains(QStringLiteral("s3cr3t"))) << key.toStdString();
    // Closing writes the settings file, so it has to happen before the file is read.
    window->close();
    EXPECT_FALSE(projtest::readFile(window->settingsFilePath()).contains("s3cr3t"));
}

TEST_F(OfflineResetPanelTest, ResetTimeChoice)
{
    start();
    // The project and the settings hold the position in this list, not the time, so reordering the
    // entries would change the meaning of stored settings.
    const QStringList expected = {"16 ms", "200 us", "1 ms", "8 ms", "32 ms", "64 ms", "128 ms", "256 ms"};
    QStringList shown;
    for (int i = 0; i < f().resetTimeSelCBox->count(); ++i)
        shown << f().resetTimeSelCBox->itemText(i);
    EXPECT_EQ(shown, expected);

    // 128 ms is the seventh entry, hence index 6 in all three places.
    f().resetTimeSelCBox->setCurrentIndex(shown.indexOf(QStringLiteral("128 ms")));
    EXPECT_EQ(edit().rst_time_sel, 6);
    EXPECT_EQ(cfg().getInt(QStringLiteral("rst_time_sel")), 6);
    EXPECT_EQ(rstCtrl().indexShown(), 6);

    f().resetTimeSelCkBox->click();
    EXPECT_TRUE(edit().rst_time_sel_en);
    EXPECT_TRUE(cfg().getBool(QStringLiteral("rst_time_sel_en")));
}

TEST_F(OfflineResetPanelTest, OfflineGroupHiddenForAChipOnlyProject)
{
    app().face_cfg->setConfig(QStringLiteral("pj_dld_mode"), DLD_CHIP_ONLY);
    app().face_cfg->setConfig(QStringLiteral("offline_en"), true);
    start();
    EXPECT_TRUE(f().offlineGroupBox->isHidden());
    EXPECT_TRUE(f().offlineEnCheckBox->isChecked());
    // Its settings are not checked before a download: no program and no rolling code is the
    // only complaint.
    EXPECT_FALSE(cfgCtrl().checkDownloadConfig());
    flush();
    ASSERT_EQ(desk().boxes.size(), 1);
    EXPECT_EQ(desk().boxes.first().txt, QStringLiteral("Download option not selected!"));
    f().rollingCodeEnCheckBox->click();
    EXPECT_TRUE(cfgCtrl().checkDownloadConfig());

    f().dldModeCBox->setCurrentIndex(DLD_VEXA_CHIP);
    EXPECT_FALSE(f().offlineGroupBox->isHidden());
}
