// The download button: its four looks and the hover, the 2-second stop rule, what a stop leaves
// behind, a stopped worker that still holds the programmer, and the locking of the dialog in
// both configuration modes.
#include "download_window_fixture.h"
#include "sim_setup.h"

#include <QHoverEvent>
#include <QSignalSpy>

namespace {

using simsetup::delayedReply;

// The end of the erase in the programmer (its second reply) comes late: the worker waits
// inside that device call.
constexpr uint8_t ERASE_CMD = 0x31;

} // namespace

class DownloadButtonTest : public DownloadWindowTest {
protected:
    void hover(QEvent::Type type)
    {
        QHoverEvent e(type, QPointF(5, 5), QPointF(-1, -1));
        QCoreApplication::sendEvent(f().dldButton, &e);
    }
};

TEST_F(DownloadButtonTest, FourLooksAndTheHover)
{
    startWindow();
    struct Look {
        bool state;
        bool light;
        const char* text;
        const char* sheet;
    };
    const Look looks[] = {
        {false, false, "Download", "color: rgb(0, 0, 255);background-color: rgb(0, 200, 200);border-radius: 5px;"},
        {false, true, "Download", "color: rgb(0, 180, 0);background-color: rgb(0, 255, 255);border-radius: 5px;"},
        {true, false, "Downloading ...",
         "color: rgb(255, 100, 0);background-color: rgb(0, 200, 200);border-radius: 5px;"},
        {true, true, "Stop", "color: rgb(255, 255, 255);background-color: rgb(200, 0, 0);border-radius: 5px;"},
    };
    for (const Look& l : looks) {
        SCOPED_TRACE(l.text);
        dldCtrl().dldButtonView(l.state, l.light);
        EXPECT_EQ(f().dldButton->text(), QLatin1String(l.text));
        EXPECT_EQ(f().dldButton->styleSheet(), QLatin1String(l.sheet));
    }

    // The hover lights the idle button and puts the light out again; the filter takes both.
    dldCtrl().reflashFaceView();
    EXPECT_TRUE(f().dldButton->testAttribute(Qt::WA_Hover));
    hover(QEvent::HoverMove);
    EXPECT_TRUE(dldCtrl().dldLight());
    EXPECT_EQ(f().dldButton->styleSheet(), QLatin1String(looks[1].sheet));
    hover(QEvent::HoverLeave);
    EXPECT_FALSE(dldCtrl().dldLight());
    EXPECT_EQ(f().dldButton->styleSheet(), QLatin1String(looks[0].sheet));
    QHoverEvent move(QEvent::HoverMove, QPointF(5, 5), QPointF(-1, -1));
    EXPECT_TRUE(dldCtrl().eventFilter(f().dldButton, &move));
    QEvent other(QEvent::FocusIn);
    EXPECT_FALSE(dldCtrl().eventFilter(f().dldButton, &other));
    EXPECT_FALSE(dldCtrl().eventFilter(f().pgLoadBt, &move));
}

TEST_F(DownloadButtonTest, StopWithinTwoSecondsIsIgnoredAndAStopLeavesNoFinalLine)
{
    startWindow();
    prepareProject(DLD_VEXA_CHIP);
    QSignalSpy over(&dlg(), &Trv470xDldDlg::dld_over_updated);
    vexasim::armFault(delayedReply(ERASE_CMD, 1, 1500));

    f().dldButton->click();
    ASSERT_TRUE(dldCtrl().dldState());
    ASSERT_TRUE(waitFor([] { return vexasim::received(ERASE_CMD) > 0; }));
    hover(QEvent::HoverMove);
    EXPECT_EQ(f().dldButton->text(), QStringLiteral("Stop"));

    // 1.9 s after the start: nothing happens.
    now = now + 1.9;
    f().dldButton->click();
    EXPECT_TRUE(dldCtrl().dldState());
    EXPECT_FALSE(f().projectGroupBox->isEnabled());
    EXPECT_FALSE(paneTitles().contains(QStringLiteral("Stop")));

    // At 2 s the click stops: the dialog is unlocked at once, the numbered "Stop" is written.
    now = now + 0.1;
    f().dldButton->click();
    EXPECT_FALSE(dldCtrl().dldState());
    flush();
    EXPECT_EQ(paneTitles().last(), QStringLiteral("Stop"));
    EXPECT_TRUE(f().projectGroupBox->isEnabled());
    EXPECT_TRUE(f().cfgModeGroupBox->isEnabled());
    EXPECT_TRUE(window->menuCtrl()->isEnable());
    EXPECT_EQ(f().dldButton->text(), QStringLiteral("Download"));

    // The worker still waits for the erase: nothing else may use the programmer meanwhile.
    ASSERT_TRUE(guard().isBusy());
    EXPECT_TRUE(dldCtrl().isDraining());
    EXPECT_FALSE(f().dldButton->isEnabled());
    EXPECT_FALSE(f().vexaCtrlGroupBox->isEnabled());
    EXPECT_FALSE(f().funGroupBox->isEnabled());
    EXPECT_FALSE(vexaCtrl().startFun(VexaFunEngine::READ_CHIP_ID));
    EXPECT_FALSE(dldCtrl().startDownload());

    // Once it has left the device call, everything comes back; no final line, no "Failure!":
    // the log and the label say that the chip was not burned.
    ASSERT_TRUE(waitFor([this] { return !dldCtrl().isDraining(); }, 5000));
    EXPECT_FALSE(guard().isBusy());
    EXPECT_TRUE(f().dldButton->isEnabled());
    EXPECT_TRUE(f().vexaCtrlGroupBox->isEnabled());
    EXPECT_TRUE(f().funGroupBox->isEnabled());
    ASSERT_TRUE(waitFor([this] { return dldCtrl().dldResultView() == DldProjectCtrl::RESULT_STOPPED; }, 5000));
    flush();
    EXPECT_EQ(paneTitles().last(), QStringLiteral("Stop"));
    EXPECT_FALSE(paneTitles().contains(QStringLiteral("Download failed!")));
    EXPECT_EQ(over.count(), 0);
    EXPECT_EQ(resultText(), QStringLiteral("Stop: Chip not burned"));
    EXPECT_EQ(pane().last(), QStringLiteral(": => Chip not burned"));
    EXPECT_EQ(dldCtrl().dldResultView(), DldProjectCtrl::RESULT_STOPPED);
    EXPECT_FALSE(monitor().isSuspended());
    // Nothing was sent after the stop, and the chip was never started.
    EXPECT_EQ(vexasim::received(0x32), 0u);
    EXPECT_EQ(vexasim::received(0x40), 0u);
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), QStringLiteral("0000 0000 0000"));

    // The next download runs normally and shows its result.
    vexasim::insertChip(4710);
    downloadOnce();
    EXPECT_EQ(paneTitles().last(), QStringLiteral("Download successfully!"));
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));
}

TEST_F(DownloadButtonTest, LockingInBothConfigurationModes)
{
    // Custom mode locks the editing groups too; in the configuration-file mode they stay
    // disabled throughout, as the mode panel set them.
    for (const int cfg_mode : {DldPage::CFG_MODE_CUSTOM, DldPage::CFG_MODE_FILE}) {
        SCOPED_TRACE(cfg_mode);
        if (window)
            restartWindow();
        else
            startWindow();
        vexasim::insertChip(4710);
        prepareProject(DLD_VEXA_CHIP);
        const bool custom = cfg_mode == DldPage::CFG_MODE_CUSTOM;
        if (!custom) {
            ProjectImage job(QStringLiteral("Job"));
            job.setNameOfChip(*app().chip, QStringLiteral("TRV4710-E10"));
            job.program_file.pg_data = program(16);
            job.program_file.pg_size = 32;
            job.program_file.setProgramCrc();
            const QString path = QDir::current().absoluteFilePath(QStringLiteral("job.ini"));
            ASSERT_TRUE(job.saveToConfigFile(path));
            loadJob(path);
        }
        QWidget* editing[] = {f().projectGroupBox, f().rollingCodeEnCheckBox, f().offlineGroupBox};
        // Never locked by a download: they keep what they had.
        QWidget* never[] = {f().tabWidget, f().cfgSettingGroupBox, f().resetTimeSelGBox, f().funGroupBox};
        QList<bool> never_before;
        for (QWidget* w : never)
            never_before << w->isEnabled();
        for (QWidget* w : editing)
            EXPECT_EQ(w->isEnabled(), custom) << w->objectName().toStdString();

        vexasim::armFault(delayedReply(ERASE_CMD, 1, 600));
        f().dldButton->click();
        ASSERT_TRUE(dldCtrl().dldState());
        EXPECT_EQ(resultText(), QString());
        EXPECT_FALSE(f().cfgModeGroupBox->isEnabled());
        EXPECT_FALSE(f().vexaCtrlGroupBox->isEnabled());
        EXPECT_FALSE(window->menuCtrl()->isEnable());
        EXPECT_TRUE(f().dldButton->isEnabled());  // it is the stop button now
        for (QWidget* w : editing)
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        for (int i = 0; i < int(std::size(never)); ++i)
            EXPECT_EQ(never[i]->isEnabled(), never_before.at(i)) << never[i]->objectName().toStdString();
        EXPECT_TRUE(waitFor([this] { return monitor().isSuspended(); }));

        ASSERT_TRUE(waitFor([this] { return !dldCtrl().dldState(); }, 10000));
        flush();
        EXPECT_EQ(resultText(), QStringLiteral("Success!"));
        EXPECT_TRUE(f().cfgModeGroupBox->isEnabled());
        EXPECT_TRUE(f().vexaCtrlGroupBox->isEnabled());
        EXPECT_TRUE(window->menuCtrl()->isEnable());
        for (QWidget* w : editing)
            EXPECT_EQ(w->isEnabled(), custom) << w->objectName().toStdString();
        EXPECT_TRUE(waitFor([this] { return !monitor().isSuspended(); }));
    }
}

TEST_F(DownloadButtonTest, ResultKeepsUntilTheNextStartAndFollowsTheLanguage)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY, false);
    downloadOnce();
    EXPECT_EQ(resultText(), QStringLiteral("Success!"));
    EXPECT_EQ(f().progressBar->value(), 100);

    cfg().setConfig(QStringLiteral("language_mode"), 0);
    app().language->selLanguageMode(0);
    window->reflashFaceView();
    EXPECT_EQ(resultText(), QStringLiteral("成功！"));
    EXPECT_EQ(f().dldButton->text(), QStringLiteral("下载"));
    cfg().setConfig(QStringLiteral("language_mode"), 1);
    app().language->selLanguageMode(1);
    window->reflashFaceView();

    // A chip that refuses: the result turns to "Failure!"; a start empties the label first.
    vexasim::removeChip();
    f().dldButton->click();
    EXPECT_EQ(resultText(), QString());
    EXPECT_EQ(f().dldButton->text(), QStringLiteral("Downloading ..."));
    ASSERT_TRUE(waitFor([this] { return !dldCtrl().dldState(); }, 10000));
    EXPECT_EQ(resultText(), QStringLiteral("Failure! (blank check: no chip)"));
    EXPECT_EQ(f().dldButton->text(), QStringLiteral("Download"));
}

TEST_F(DownloadButtonTest, ARefusedProjectStartsNothing)
{
    startWindow();  // no program loaded
    f().dldButton->click();
    flush();
    EXPECT_FALSE(dldCtrl().dldState());
    EXPECT_FALSE(guard().isBusy());
    EXPECT_TRUE(f().projectGroupBox->isEnabled());
    ASSERT_EQ(desk().boxes.size(), 1);
    EXPECT_EQ(desk().boxes.first().title, QStringLiteral("Download"));
    EXPECT_EQ(vexasim::received(0x30), 0u);
}

// A success leaves a full bar in every mode, also a store in the programmer that sends no
// program (the programmer holds it already).
TEST_F(DownloadButtonTest, ASuccessEndsWithAFullProgressBar)
{
    startWindow();
    prepareProject(DLD_VEXA_ONLY, false);
    for (const int mode : {DLD_VEXA_ONLY, DLD_VEXA_ONLY, DLD_VEXA_CHIP, DLD_CHIP_ONLY}) {
        SCOPED_TRACE(mode);
        f().dldModeCBox->setCurrentIndex(mode);
        vexasim::insertChip(4710);
        downloadOnce();
        ASSERT_EQ(resultText(), QStringLiteral("Success!"));
        EXPECT_EQ(f().progressBar->value(), 100);
    }
}

// A rolling code on the program is refused with both ranges, in the window's language.
TEST_F(DownloadButtonTest, AnOverlapNamesTheProgramAndTheRollingCodeRanges)
{
    startWindow();
    prepareProject(DLD_CHIP_ONLY);
    retype(f().rollingCodeAddrLineEdit, QStringLiteral("E"));
    flush();
    f().dldButton->click();
    flush();
    EXPECT_FALSE(dldCtrl().dldState());
    ASSERT_FALSE(desk().boxes.isEmpty());  // after the program's "Load successfully!"
    EXPECT_EQ(desk().boxes.last().txt,
              QStringLiteral("The roll code overlaps the program area: program 0x0000-0x000F, rolling code 0x000E-0x0010 "
                             "(word addresses in program memory)"));
    EXPECT_EQ(vexasim::received(0x30), 0u);
}
