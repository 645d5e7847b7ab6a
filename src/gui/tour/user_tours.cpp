/*
 * Queues the tasks of four tours that drive the main window through its real dialogs and capture
 * them on the way. The tour functions only add tasks; the lambdas run later, one after another, so
 * they capture values or the main window and never a local by reference. Actions that open a modal
 * dialog go through the event loop, and the next tasks then wait for that dialog, fill it in and
 * close it. The tours share the station store: loginTour adds the users whose names and password
 * the later log-ins and the job approval rely on, so it has to run first.
 */
#include "tour/user_tours.h"

#include "tour/download_tours.h"
#include "tour/panel_tours.h"
#include "tour/screen_tour.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "main/main_dlg.h"
#include "menu/menu_ctrl.h"
#include "panels/cfg_mode_ctrl.h"
#include "workstation/audit_list_dlg.h"
#include "workstation/dld_project_ctrl.h"
#include "workstation/supervisor_prompt.h"
#include "workstation/trv470x_dld_dlg.h"
#include "workstation/user_login_dlg.h"
#include "workstation/window_job.h"

#include "ledger/job_approval_store.h"
#include "ledger/serial_ledger.h"
#include "project/project_image.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The store's users: its first engineer, a supervisor and an operator, each with its audit row
// as the command line's "users add" leaves it.
const struct {
    // Latin-1 text, converted with fromLatin1 where a QString is needed.
    const char* name;
    UserRole role;
    // Goes into the audit row only; the store itself gets `role`.
    const char* role_word;
} USERS[] = {
    {"li.wei", UserRole::Engineer, "engineer"},
    {"chen.hua", UserRole::Supervisor, "supervisor"},
    {"zhang.min", UserRole::Operator, "operator"},
};
// One password for all the users: addUsers stores it and answerLogIn types it, so both must go on
// using this constant.
const QByteArray PASSWORD = QByteArrayLiteral("tour-pass-1");
// Must stay the name of the Supervisor entry in USERS, since the log-ins below are made with it.
const QString SUPERVISOR = QStringLiteral("chen.hua");

// Adds each user under an audit row of its own. A store that cannot be opened ends the task with a
// message, while a user that cannot be added is reported and the loop goes on to the next one.
void addUsers()
{
    QString error;
    const std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&error);
    if (!ledger) {
        std::fprintf(stderr, "screen tour: cannot open the tours' store: %s\n", qPrintable(error));
        return;
    }
    // True for li.wei alone. With nobody before it to grant the right, the first user stands as
    // its own authority in the audit row; chen.hua and zhang.min are recorded as added by li.wei.
    bool first = true;
    for (const auto& u : USERS) {
        const QString name = QString::fromLatin1(u.name);
        supervisor_prompt::NamedAuthority authority;
        authority.granted = true;
        authority.user = first ? name : QString::fromLatin1(USERS[0].name);
        // The row is set before addUser because it belongs to the commit that follows.
        ledger->auditNextCommit(supervisor_prompt::auditOf(authority, QStringLiteral("users add"), name, QString(),
                                                           QString::fromLatin1(u.role_word)));
        if (!ledger->addUser(name, u.role, PASSWORD, first, &error))
            std::fprintf(stderr, "screen tour: cannot add user %s: %s\n", u.name, qPrintable(error));
        // Called whether addUser succeeded or not, so that the row of one user is not left waiting
        // when the next user's turn comes.
        ledger->dropAudit();
        first = false;
    }
}

// Types `name`, the tours' password and `reason` (when the dialog asks one) into the open
// log-in dialog and presses OK.
void answerLogIn(ScreenTour& tour, const QString& name, const QString& reason = QString())
{
    // The dialog is opened by an earlier task, so it may not be there yet. The fields are found by
    // object name and a missing one is skipped, which lets one helper serve the dialogs with and
    // without a reason. Pressing OK is left to pressLogIn, so a tour can capture the filled dialog
    // in between.
    tour.waitUntil(QStringLiteral("the log-in dialog"), [] { return ScreenTour::topLevel<UserLoginDlg>() != nullptr; });
    tour.act([name, reason] {
        UserLoginDlg* dlg = ScreenTour::topLevel<UserLoginDlg>();
        if (!dlg)
            return;
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("userNameEdit")))
            edit->setText(name);
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("userPasswordEdit")))
            edit->setText(QString::fromLatin1(PASSWORD));
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("userReasonEdit")))
            edit->setText(reason);
    });
    tour.pause(200);
}

// Runs `action` from the event loop rather than from the tour's own timer: its modal dialog
// then leaves the tour's next tasks running.
void later(ScreenTour& tour, std::function<void()> action)
{
    // The main window is the timer's context object: if it is destroyed first, the action is
    // dropped instead of running on a dead window.
    MainDlg& main = tour.mainDlg();
    tour.act([&main, action] { QTimer::singleShot(0, &main, action); });
}

// Submits the dialog that answerLogIn filled in, then waits until it is gone. Without that wait, a
// following answerLogIn could find the old dialog and type into it.
void pressLogIn(ScreenTour& tour)
{
    tour.act([] {
        if (UserLoginDlg* dlg = ScreenTour::topLevel<UserLoginDlg>())
            dlg->tryLogIn();
    });
    tour.waitUntil(QStringLiteral("the log-in dialog closed"), [] { return ScreenTour::topLevel<UserLoginDlg>() == nullptr; });
}

} // namespace

void loginTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    waitForChip(tour);
    // Runs before the log-out below, which asks for a log-in because the store has users by then.
    tour.act(addUsers);
    // Logging out asks for a log-in as the start does on a store with users.
    later(tour, [&main] { main.menuCtrl()->entries().log_out->trigger(); });
    answerLogIn(tour, SUPERVISOR);
    tour.capture(QStringLiteral("user_login"), [] { return ScreenTour::topLevel<UserLoginDlg>(); });
    pressLogIn(tour);
    // The closed dialog alone does not show that the main window has taken over the user, so the
    // capture waits for the name itself.
    tour.waitUntil(QStringLiteral("the user in the status bar"), [&main] {
        auto* label = main.findChild<QLabel*>(QStringLiteral("userStatusLabel"));
        return label && label->text().contains(SUPERVISOR);
    });
    tour.pause(200);
    tour.capture(QStringLiteral("user_status"), [&main]() -> QWidget* { return main.statusBar(); });
}

// Shows the rolling-code page with a series defined in the store. Two supervisor log-ins are
// needed on the way, one to set the series back and one to define it, so loginTour must have added
// the users.
void serialSourceTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    waitForChip(tour);
    prepareDemoProject(tour);
    // Serials from 100000 on: one chip burned, then the project's start typed in again, so the
    // next download asks to set the series back (a supervisor's name, password and reason).
    const QString start = QStringLiteral("0000 0001 86A0");
    // The start is typed in hexadecimal: 0x186A0 is 1 * 65536 + 34464 = 100000, the same number
    // the defined series starts from further down.
    tour.act([&main, start] {
        Ui::trv470xDldFace& f = main.dldDlg()->face();
        f.rollingCodeDataLineEdit->setText(start);
        f.dldModeCBox->setCurrentIndex(0);
        f.tabWidget->setCurrentWidget(f.rollcodeTab);
    });
    // This burn has to succeed first: it uses up serial 100000, and only then is typing the same
    // start again a step back.
    downloadUntil(tour, DldProjectCtrl::RESULT_SUCCESS, QStringLiteral("the first burn"));
    tour.act([&main, start] { main.dldDlg()->face().rollingCodeDataLineEdit->setText(start); });
    withTourDesktop(tour, QString(), [&main] {
        // Posted through a zero timer for the same reason as in later(): the click leads to a
        // modal log-in, and the tasks after this one have to answer it.
        QTimer::singleShot(0, &main, [&main] { main.dldDlg()->face().dldButton->click(); });
    });
    answerLogIn(tour, SUPERVISOR, QStringLiteral("lot 7 scrapped"));
    pressLogIn(tour);
    // The serial burned before is freed: its chip is scrapped.
    tour.waitUntil(QStringLiteral("the question to free the serial"), [] { return ScreenTour::topLevel<QMessageBox>() != nullptr; });
    tour.act([] {
        if (QMessageBox* box = ScreenTour::topLevel<QMessageBox>()) {
            // Yes is tried before Ok, and button() returns null for a button the box does not
            // have. The function returns right after the click, as the box may be closed by then
            // and must not be asked again.
            for (QMessageBox::StandardButton which : {QMessageBox::Yes, QMessageBox::Ok})
                if (QAbstractButton* b = box->button(which)) {
                    b->click();
                    return;
                }
        }
    });
    tour.waitUntil(QStringLiteral("the burn after the set-back"), [&main] {
        DldProjectCtrl* dld = main.dldDlg()->ctrlAs<DldProjectCtrl>(DldPage::DLD_PJ);
        return dld && !dld->dldState() && dld->dldResultView() == DldProjectCtrl::RESULT_SUCCESS;
    }, 30000);
    tour.pause(300);
    // The series defined: ASCII decimal digits counted from 100000 to 199999.
    tour.act([&main] {
        // All four fields are looked up before one is changed, so the form is either filled
        // completely or left as it was.
        auto* source = main.findChild<QComboBox*>(QStringLiteral("serialSourceComboBox"));
        auto* format = main.findChild<QComboBox*>(QStringLiteral("serialFormatComboBox"));
        auto* first = main.findChild<QLineEdit*>(QStringLiteral("serialFirstLineEdit"));
        auto* last = main.findChild<QLineEdit*>(QStringLiteral("serialLastLineEdit"));
        if (!source || !format || !first || !last)
            return;
        source->setCurrentIndex(1);
        format->setCurrentIndex(2);
        first->setText(QStringLiteral("100000"));
        last->setText(QStringLiteral("199999"));
    });
    // Defining the series asks for the supervisor again, hence later() and the second log-in.
    later(tour, [&main] {
        if (auto* define = main.findChild<QPushButton*>(QStringLiteral("serialDefineButton")))
            define->click();
    });
    answerLogIn(tour, SUPERVISOR);
    pressLogIn(tour);
    // The series holds 199999 - 100000 + 1 = 100000 serials. A full count does not contain "99",
    // whereas 99999, also when written with a group separator, does.
    tour.waitUntil(QStringLiteral("the remaining count"), [&main] {
        auto* left = main.findChild<QLabel*>(QStringLiteral("serialRemainingLabel"));
        // The whole text is in the tool tip; the label may show it cut short.
        return left && (left->text().contains(QStringLiteral("99")) || left->toolTip().contains(QStringLiteral("99")));
    });
    // The whole screen's width, as a line PC shows the window, so the remaining count is seen.
    auto size = std::make_shared<QSize>();
    // The old size is held by a shared pointer because the task that saves it and the task that
    // restores it both run after this function has returned.
    tour.act([&main, size] {
        *size = main.size();
        main.resize(main.screen()->availableGeometry().size());
    });
    // Time for the resized window to lay itself out and repaint before it is captured.
    tour.pause(400);
    tour.capture(QStringLiteral("panel_serial_source"), [&main] { return &main; });
    tour.act([&main, size] { main.resize(*size); });
    tour.pause(200);
}

// Lists what the tours before it left in the store, so it belongs after them. It needs no chip and
// therefore does not wait for one.
void auditTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    later(tour, [&main] { main.menuCtrl()->entries().audit->trigger(); });
    tour.waitUntil(QStringLiteral("the audit list"), [] { return ScreenTour::topLevel<AuditListDlg>() != nullptr; });
    tour.pause(300);
    tour.capture(QStringLiteral("audit_list"), [] { return ScreenTour::topLevel<AuditListDlg>(); });
    // Closes the list, so that it does not stay open over the main window for the next tour.
    tour.act([] {
        if (AuditListDlg* dlg = ScreenTour::topLevel<AuditListDlg>())
            dlg->reject();
    });
}

// Writes a job file, loads it, approves it under a different tool version and then tries to burn
// it. The order matters: the approval takes its fingerprint from the file the loaded job holds,
// and the refusal needs an approval that differs.
void jobApprovalTour(ScreenTour& tour)
{
    MainDlg& main = tour.mainDlg();
    waitForChip(tour);
    const QString config = QStringLiteral("approved_job.ini");
    tour.act([&main, config] {
        ProjectImage project(QStringLiteral("Night Light"));
        project.setNameOfChip(*main.context().chip, QStringLiteral("TRV4710-E10"));
        // 800 bytes of one value serve as the program. The size repeats the length of the data,
        // and the CRC is set last because it depends on both.
        project.program_file.pg_data = QByteArray(800, '\x5a');
        project.program_file.pg_size = 800;
        project.program_file.setProgramCrc();
        project.saveToConfigFile(config);
    });
    loadJobFile(tour, config);
    // The engineer approved the job with the tool's version before this one: the station, updated
    // since, refuses it and names what differs.
    tour.act([&main] {
        auto* cfg = main.dldDlg()->ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE);
        QString error;
        const std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&error);
        JobFingerprint job;
        // The checks run from left to right, so fingerprint() is reached only with a job page and
        // an open store.
        if (!cfg || !ledger || !window_job::fingerprint(main.context(), cfg->frozenFile(), &job, &error)) {
            std::fprintf(stderr, "screen tour: cannot approve the job: %s\n", qPrintable(error));
            return;
        }
        // Set after fingerprint() has filled `job`, so that its result cannot overwrite the
        // version and the engineer given here.
        job.tool_version = QStringLiteral("0.0.22");
        job.engineer = QString::fromLatin1(USERS[0].name);
        supervisor_prompt::NamedAuthority named;
        named.granted = true;
        named.user = job.engineer;
        if (!job_approval::approve(*ledger, job, supervisor_prompt::auditOf(named, QStringLiteral("job approve"), job.job),
                                   QStringLiteral("line-2"), &error))
            std::fprintf(stderr, "screen tour: cannot approve the job: %s\n", qPrintable(error));
    });
    later(tour, [&main] { main.dldDlg()->face().dldButton->click(); });
    tour.waitUntil(QStringLiteral("the refusal"), [] { return ScreenTour::topLevel<QMessageBox>() != nullptr; });
    tour.pause(300);
    tour.capture(QStringLiteral("job_refused"), [] { return ScreenTour::topLevel<QMessageBox>(); });
    // The box has to be closed before the next capture, which shows the result left in the main
    // window.
    tour.act([] {
        if (QMessageBox* box = ScreenTour::topLevel<QMessageBox>())
            box->accept();
    });
    tour.pause(300);
    tour.capture(QStringLiteral("job_refused_result"), [&main] { return &main; });
    tour.act([&main] {
        // The tour ends the job as the supervisor would.
        if (auto* cfg = main.dldDlg()->ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE))
            cfg->leaveJob();
    });
}
