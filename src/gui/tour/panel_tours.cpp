/*
 * Fills the editing panels with a demo project, pictures three of their tab pages, then writes a
 * configuration file, runs it as a job and pictures that. The tour functions only append tasks;
 * the lambdas run later from the tour's timer, in the order queued, so each fetches the panels'
 * face anew and takes nothing from the function that queued it but values and the main window.
 * File dialogs are answered by a substitute desktop, installed by one task and taken out again by
 * a later one.
 */
#include "tour/panel_tours.h"

#include "context/app_context.h"
#include "tour/screen_tour.h"

#include "ui_trv470xdldface.h"

#include "fun/desktop.h"
#include "main/main_dlg.h"
#include "panels/cfg_mode_ctrl.h"
#include "workstation/password_input_dlg.h"
#include "workstation/trv470x_dld_dlg.h"

#include "project/project_image.h"

#include <QDir>
#include <QFile>
#include <QLabel>

#include <memory>

namespace {

// Relative names: the program is written against the current folder and withTourDesktop() resolves
// its path against the same folder, so the folder must not change between the two tasks.
const QString DEMO_PROGRAM = QStringLiteral("demo_lamp.bin");
const QString DEMO_CONFIG = QStringLiteral("demo_lamp.ini");

// Answers the panels' file dialogs with one prepared path and accepts every box, so a tour
// can go through the real load paths without a dialog on the screen.
class TourDesktop : public Desktop {
public:
    explicit TourDesktop(QString path) : m_path(std::move(path)) {}
    bool messageBox(const QString&, int, int, const QString&, const QString&, QWidget*) override { return true; }
    QString openFileName(const QString&, const QStringList&, const QString&, QWidget*) override { return m_path; }
    QString saveFileName(const QString&, const QStringList&, const QString&, const QString&, QWidget*) override
    {
        return m_path;
    }
    void revealFile(const QString&) override {}

private:
    QString m_path;
};

} // namespace

void withTourDesktop(ScreenTour& tour, const QString& path, std::function<void()> action)
{
    // Both tasks run after this function has returned and need the same slot for the old desktop,
    // hence the shared pointer. A unique_ptr could not be captured directly, since std::function
    // needs a copyable callable.
    auto old = std::make_shared<std::unique_ptr<Desktop>>();
    tour.act([old, path, action] {
        *old = Desktop::install(std::make_unique<TourDesktop>(QDir::current().absoluteFilePath(path)));
        // Runs in the same task as the install, so no other task can come between them.
        action();
    });
    // Keeps the substitute in place for anything the action leaves to the event loop.
    tour.pause(200);
    // The move empties the slot, so this task is good for one run only.
    tour.act([old] { Desktop::install(std::move(*old)); });
}

void loadJobFile(ScreenTour& tour, const QString& path)
{
    // Capturing this local reference by reference is valid in a later task: the lambda then refers
    // to the window itself, not to the local name.
    MainDlg& main = tour.mainDlg();
    withTourDesktop(tour, path, [&main] {
        Ui::trv470xDldFace& f = main.dldDlg()->face();
        // Chosen before the click, because click() emits its signal at once and a directly
        // connected slot would otherwise still see the old mode.
        f.cfgComboBox->setCurrentIndex(1);
        f.loadCfgBt->click();
        f.tabWidget->setCurrentWidget(f.rollcodeTab);
    });
}

void waitForChip(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    // Looks for a colour in the label's markup instead of for words, so the test holds in either
    // language. If the default 10 s run out, the tour goes on and the run ends with status 1.
    tour.waitUntil(QStringLiteral("the chip in the status line"), [&main] {
        return main.statusLine() && main.statusLine()->text().contains(QStringLiteral("#00c800"));
    });
}

// A 600-word program loaded through the program panel, a name, a rolling code, offline limits
// and a reset time, typed into the panels.
void prepareDemoProject(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    // Makes 600 pairs of bytes, 1200 in all. For i = 300 the pair is 0x2C (300 & 0xFF) and 0x34
    // (2100 & 0x3F). The second byte stays below 0x40, so a pair read low byte first fits in 14
    // bits. The file is closed when the lambda ends, before the next task loads it.
    tour.act([] {
        QFile file(DEMO_PROGRAM);
        if (file.open(QIODevice::WriteOnly)) {
            QByteArray words;
            for (int i = 0; i < 600; ++i)
                words.append(char(i & 0xFF)).append(char((i * 7) & 0x3F));
            file.write(words);
        }
    });
    withTourDesktop(tour, DEMO_PROGRAM, [&main] {
        Ui::trv470xDldFace& f = main.dldDlg()->face();
        f.projectNameLineEdit->setText(QStringLiteral("Demo Lamp"));
        f.pgLoadBt->click();
        // A click toggles, so the box is clicked only when it is clear; otherwise a box already
        // ticked would be switched off. Unlike setChecked(), click() also emits clicked(). The
        // boxes below follow the same rule.
        if (!f.resetChipCkBox->isChecked())
            f.resetChipCkBox->click();
        if (!f.rollingCodeEnCheckBox->isChecked())
            f.rollingCodeEnCheckBox->click();
        // setText() emits textChanged() but not textEdited(), so only slots on the former notice
        // these values.
        f.rollingCodeAddrLineEdit->setText(QStringLiteral("7FC"));
        f.rollingCodeDataLineEdit->setText(QStringLiteral("0000 0012 3456"));
        if (!f.offlineEnCheckBox->isChecked())
            f.offlineEnCheckBox->click();
        f.offlineTimesLineEdit->setText(QStringLiteral("500"));
        f.offlinePasswordLineEdit->setText(QStringLiteral("lamp"));
        if (!f.resetTimeSelCkBox->isChecked())
            f.resetTimeSelCkBox->click();
        f.resetTimeSelCBox->setCurrentIndex(3);
    });
}

void panelsTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    waitForChip(tour);
    prepareDemoProject(tour);
    // Pointers to members name the pages without touching the face, which is fetched only when the
    // task runs.
    const struct {
        const char* picture;
        QWidget* Ui::trv470xDldFace::*page;
    } pages[] = {
        {"panel_rolling_code", &Ui::trv470xDldFace::rollcodeTab},
        {"panel_offline", &Ui::trv470xDldFace::offlineTab},
        {"panel_reset_time", &Ui::trv470xDldFace::resetTimeSelTab},
    };
    for (const auto& p : pages) {
        // Copied for the lambda, because the table is gone by the time the task runs.
        const auto page = p.page;
        tour.act([&main, page] {
            Ui::trv470xDldFace& f = main.dldDlg()->face();
            f.tabWidget->setCurrentWidget(f.*page);
        });
        tour.pause(200);
        tour.capture(QLatin1String(p.picture), [&main] { return &main; });
    }
    // Leaves the rolling-code page in front for the tours that follow; the demo project also stays
    // in the panels.
    tour.act([&main] {
        Ui::trv470xDldFace& f = main.dldDlg()->face();
        f.tabWidget->setCurrentWidget(f.rollcodeTab);
    });
}

void configFileModeTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    waitForChip(tour);
    tour.act([&main] {
        // A project of another chip, so the chip view and the Chip menu change with the file.
        ProjectImage project(QStringLiteral("Production Lot 7"));
        project.setNameOfChip(*main.context().chip, QStringLiteral("TRV4713-S14"));
        // Data and size are set separately and must agree, here 1200 in both; the CRC is set after
        // them.
        project.program_file.pg_data = QByteArray(1200, '\x11');
        project.program_file.pg_size = 1200;
        project.program_file.setProgramCrc();
        project.roll_en = true;
        project.setRollArea(EEPROM_AREA);
        project.setRollCodeDatas(QStringLiteral("00 00 00 00 10 00"));
        project.offline_en = true;
        project.setOfflinePassword(QStringLiteral("lot7"));
        project.setOfflineTimes(2000);
        // Saved last, since the project object ends with this task and only the file carries its
        // values to the load below.
        project.saveToConfigFile(DEMO_CONFIG);
    });
    loadJobFile(tour, DEMO_CONFIG);
    tour.pause(200);
    tour.capture(QStringLiteral("config_file_mode"), [&main] { return &main; });
    // Burn on insertion ticked with the chip already in the socket: the strip says what starts
    // the next burn.
    tour.act([&main] { main.dldDlg()->face().jobAutoCheckBox->setChecked(true); });
    tour.pause(200);
    tour.capture(QStringLiteral("job_auto_hint"), [&main] { return &main; });
    // Unticked right after the picture, so that burn on insertion does not stay on for the
    // following steps.
    tour.act([&main] { main.dldDlg()->face().jobAutoCheckBox->setChecked(false); });
    // Under the job an action of the supervisor asks for the supervisor's password, naming it.
    tour.act([&main] { main.dldDlg()->face().deleteProjectButton->click(); });
    // If the click runs the dialog modally, its task has not returned yet; the tour's timer goes
    // on inside the dialog's event loop and reaches this wait.
    tour.waitUntil(QStringLiteral("the supervisor's password"), [] { return ScreenTour::topLevel<PasswordInputDlg>() != nullptr; });
    tour.pause(200);
    tour.capture(QStringLiteral("supervisor_password"), [] { return ScreenTour::topLevel<PasswordInputDlg>(); });
    // The dialog must be gone before the queue ends, or a modal one would make the run fail. It is
    // looked up again and may be null, when it never appeared.
    tour.act([] {
        if (PasswordInputDlg* dlg = ScreenTour::topLevel<PasswordInputDlg>())
            dlg->reject();
    });
    tour.act([&main] {
        // The loaded file runs as a locked job; the tour ends it as the supervisor would.
        if (auto* cfg = main.dldDlg()->ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE))
            cfg->leaveJob();
        Ui::trv470xDldFace& f = main.dldDlg()->face();
        f.tabWidget->setCurrentWidget(f.rollcodeTab);
    });
}
