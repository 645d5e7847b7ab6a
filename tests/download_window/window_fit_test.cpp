// The window on a line PC's screen: on 1366 x 768 and on 1600 x 1000 it fits in every state
// (the production tab, a failure, a job with its verdict, the hint of burn on insertion, the
// offer of the gang view), keeps
// its size and the Download button's place while it works, and its log shows at least eight lines.
#include "download_window_fixture.h"

#include "gang/gang_ctrl.h"
#include "workstation/production_ctrl.h"

#include "fun/function.h"

#include <QStatusBar>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>


namespace {

// A screen less a 40-pixel task bar and a 30-pixel title bar: the room of the window itself.
QRect roomOn(int width, int height)
{
    return QRect(0, 0, width, height - 40 - 30);
}

} // namespace

class WindowFitTest : public DownloadWindowTest {
protected:
    struct Look {
        QSize size;
        QPoint button;  // the Download button, in screen coordinates
    };
    Look look()
    {
        flush();
        return {window->size(), f().dldButton->mapToGlobal(QPoint())};
    }
    // Lines of the log wholly in sight, with the pane scrolled to its end (each entry is one
    // line), after ten more numbered step lines, the usual tallest kind.
    int logLinesInSight()
    {
        for (int i = 0; i < 10; ++i)
            dlg().sendToLogView(app().fun->getHtmlStr(QStringLiteral("%1.Download the program to chip").arg(i), Qt::black, 4, true));
        QPlainTextEdit* log = f().plainTextEdit;
        log->moveCursor(QTextCursor::End);
        flush();
        QAbstractTextDocumentLayout* layout = log->document()->documentLayout();
        int shown = 0;
        qreal used = 0;
        for (QTextBlock b = log->document()->lastBlock(); b.isValid(); b = b.previous()) {
            used += layout->blockBoundingRect(b).height();
            if (used > log->viewport()->height())
                break;
            ++shown;
        }
        return shown;
    }
    // The window fits its room, shows its status bar and Download button whole, and the log
    // at least eight lines.
    void expectFits(const QRect& room, const char* state)
    {
        SCOPED_TRACE(state);
        flush();
        EXPECT_LE(window->height(), room.height());
        EXPECT_LE(window->width(), room.width());
        const QRect inside(QPoint(0, 0), window->size());
        EXPECT_TRUE(inside.contains(QRect(f().dldButton->mapTo(window.get(), QPoint()), f().dldButton->size())));
        EXPECT_TRUE(inside.contains(window->statusBar()->geometry()));
        EXPECT_GE(logLinesInSight(), 8);
        // No part of the page is squeezed below what it asks for.
        EXPECT_GE(dlg().height(), dlg().minimumSizeHint().height());
    }
};

TEST_F(WindowFitTest, FitsTheScreenAndKeepsItsSizeWhileItWorks)
{
    ASSERT_TRUE(vexasim::loadScenario(TRV_SOURCE_DIR "/sim/scenarios/chip_feeder.json"));
    // The smaller screen in English, the larger in Chinese.
    for (const QRect& room : {roomOn(1366, 768), roomOn(1600, 1000)}) {
        SCOPED_TRACE(room.height());
        app().face_cfg->setConfig(QStringLiteral("language_mode"), room.height() < 700 ? 1 : 0);
        startWindow();
        window->placeOn(room);
        prepareProject(DLD_CHIP_ONLY);
        const Look first = look();
        expectFits(room, "custom mode");

        auto* prod = dlg().ctrlAs<ProductionCtrl>(DldPage::PRODUCTION);
        f().tabWidget->setCurrentWidget(prod->panel());
        expectFits(room, "production tab");
        vexasim::removeChip();
        downloadOnce();  // no chip: a failure and its cause
        expectFits(room, "after a failure");
        EXPECT_EQ(look().size, first.size);
        EXPECT_EQ(look().button, first.button);

        loadJob(saveJob(0x40));
        ASSERT_TRUE(dlg().jobLocked());
        expectFits(room, "job");
        vexasim::insertChip(4710);
        downloadOnce();
        ASSERT_TRUE(f().jobResultLabel->isVisible());
        expectFits(room, "job with its verdict");
        f().jobAutoCheckBox->click();
        expectFits(room, "hint of burn on insertion");
        // A second programmer on the bus: the strip offers the gang view.
        vexasim::addDevice(vexasim::DeviceKind::Application);
        window->gangCtrl()->scanNow();
        ASSERT_TRUE(window->gangCtrl()->switchButton()->isVisible());
        expectFits(room, "gang offer");
        f().tabWidget->setCurrentIndex(0);
        expectFits(room, "job, first tab");
        EXPECT_EQ(look().size, first.size);
        EXPECT_EQ(look().button, first.button);
        window->gangCtrl()->endRun();
        window->save_config = false;
        window->close();
        window.reset();
        resetProcessState();
    }
}
