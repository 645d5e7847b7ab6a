// What the window says at the end of a download that did not simply succeed: the cause beside
// "Failure!" in both languages, and after a stop what became of the chip, in the log and in the
// result label.
#include "download_window_fixture.h"
#include "sim_setup.h"

#include "language/language_control.h"

namespace {

constexpr uint8_t BURN_FROM_VEXA_CMD = 0x40;

} // namespace

class DownloadOutcomeTest : public DownloadWindowTest {};

TEST_F(DownloadOutcomeTest, AFailureShowsItsCauseBesideFailureInBothLanguages)
{
    struct Case {
        int language;
        QString label;
    };
    const Case cases[] = {
        {LanguageControl::LANGUAGE_ENGLISH, QStringLiteral("Failure! (blank check: no chip)")},
        {LanguageControl::LANGUAGE_CHINESE, QStringLiteral(u"失败！ (")},
    };
    startWindow();
    prepareProject(DLD_CHIP_ONLY, false);
    vexasim::removeChip();
    window->resize(1000, 700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        window->menuCtrl()->entries().english->trigger();
        if (c.language == LanguageControl::LANGUAGE_CHINESE)
            window->menuCtrl()->entries().chinese->trigger();
        downloadOnce();
        EXPECT_EQ(dldCtrl().dldResultView(), DldProjectCtrl::RESULT_FAIL);
        EXPECT_TRUE(resultText().startsWith(c.label)) << resultText().toStdString();
        EXPECT_TRUE(resultText().contains(app().language->getStr("CAUSE_NO_CHIP"))) << resultText().toStdString();
        // The log carries the same cause.
        EXPECT_FALSE(pane().filter(app().language->getStr("CAUSE_NO_CHIP")).isEmpty());

    }

    // A long cause wraps within the label's column rather than widening it.
    dldCtrl().showResult(DldProjectCtrl::RESULT_NONE);
    flush();
    const int column = f().dldButton->width();
    dldCtrl().showResult(DldProjectCtrl::RESULT_FAIL,
                         QStringLiteral("(program to the chip: the chip refused the write (already burned or not blank))"));
    flush();
    EXPECT_EQ(f().dldButton->width(), column);
    EXPECT_GT(f().dldRetLabel->heightForWidth(f().dldRetLabel->width()), f().dldRetLabel->fontMetrics().height() * 2);

    // The next success shows no cause.
    vexasim::insertChip(4710);
    downloadOnce();
    EXPECT_EQ(resultText(), QStringLiteral(u"成功！"));
}

TEST_F(DownloadOutcomeTest, AStopAfterTheProgrammerStartedSaysTheChipIsBurnedWithItsSerial)
{
    startWindow();
    prepareProject(DLD_VEXA_CHIP);
    loadProgram(writeBin(QStringLiteral("big.bin"), program(1024)));
    vexasim::setBurnBlockMs(60);  // the programmer's burn lasts long enough to stop meanwhile

    f().dldButton->click();
    ASSERT_TRUE(dldCtrl().dldState());
    ASSERT_TRUE(waitFor([] { return vexasim::received(BURN_FROM_VEXA_CMD) > 0; }, 10000));
    now = now + 2.1;
    f().dldButton->click();  // stop
    EXPECT_FALSE(dldCtrl().dldState());
    // The worker ends after the programmer has reported the end of its burn.
    ASSERT_TRUE(waitFor([this] { return dldCtrl().dldResultView() == DldProjectCtrl::RESULT_STOPPED; }, 15000));
    ASSERT_TRUE(waitFor([this] { return !guard().isBusy() && !dldCtrl().isDraining(); }, 15000));
    flush();

    const QString fate = QStringLiteral("Chip burned with serial 0000 0000 0000");
    EXPECT_EQ(pane().last(), QStringLiteral(": => ") + fate);
    EXPECT_EQ(paneTitles().last(), QStringLiteral("Stop"));
    EXPECT_EQ(dldCtrl().dldResultView(), DldProjectCtrl::RESULT_STOPPED);
    EXPECT_EQ(resultText(), QStringLiteral("Stop: ") + fate);
    // The serial is used up: the next chip gets the next one.
    EXPECT_EQ(f().rollingCodeDataLineEdit->text(), QStringLiteral("0000 0000 0001"));
    EXPECT_EQ(vexasim::chip().burn_count, 1);
}
