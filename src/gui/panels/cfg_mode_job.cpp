// The configuration mode panel's job: a configuration file loaded in the imported mode runs as a
// locked job. The strip above the project shows it; the burns are counted; a chip put in after
// the previous one was taken out may start the next burn by itself, up to a target.
#include "panels/cfg_mode_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_text.h"
#include "workstation/download_trigger.h"
#include "workstation/supervisor_prompt.h"
#include "workstation/window_job.h"

#include "download/worker_guard.h"
#include "ledger/audit_entry.h"
#include "ledger/job_approval_store.h"
#include "ledger/serial_ledger.h"
#include "production/ledger_burn.h"
#include "settings/tool_config.h"
#include "project/project_image.h"
#include "settings/face_config.h"
#include "settings/tool_settings.h"
#include "vexa/vexa_device.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>


namespace {

const QString KEY_RUNNING = QStringLiteral("job_running");
const QString KEY_PASSED = QStringLiteral("job_passed");
const QString KEY_FAILED = QStringLiteral("job_failed");
const QString KEY_TARGET = QStringLiteral("job_target");
const QString KEY_AUTO = QStringLiteral("job_auto");
// In the tool settings: the work order and lot of the job that runs.
const QString KEY_WORK_ORDER = QStringLiteral("job/work_order");
const QString KEY_LOT = QStringLiteral("job/lot");

} // namespace

void CfgModeCtrl::initJobView()
{
    Ui::trv470xDldFace& f = page.face();
    connect(f.rollingCodeDataLineEdit, &QLineEdit::textChanged, this, &CfgModeCtrl::refreshJobView,
            Qt::UniqueConnection);
    connect(f.jobAutoCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        app.face_cfg->setConfig(KEY_AUTO, on);
        // A chip already in the socket is not burned by the tick: the next insertion is.
        showAutoHint(on && app.vexa && app.vexa->isChipOk() && !chip_taken_out);
    });
    connect(f.jobTargetSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &CfgModeCtrl::setJobTarget);
    // The work order and lot the job's chips belong to: every record row of the job names them.
    connect(f.jobWorkOrderEdit, &QLineEdit::textEdited, this,
            [](const QString& text) { ToolSettings::setValue(KEY_WORK_ORDER, text.trimmed()); });
    connect(f.jobLotEdit, &QLineEdit::textEdited, this,
            [](const QString& text) { ToolSettings::setValue(KEY_LOT, text.trimmed()); });
    if (!job_approve_bt) {
        job_approve_bt = new QPushButton(f.jobFrame);
        job_approve_bt->setObjectName(QStringLiteral("jobApproveButton"));
        f.jobRowLayout->insertWidget(f.jobRowLayout->indexOf(f.jobHintLabel), job_approve_bt);
        connect(job_approve_bt, &QPushButton::clicked, this, &CfgModeCtrl::approveJob);
    }
    // The strip is the job's words, wrapped over the whole width, above a row of its controls. It
    // keeps the room of two lines of words from the start, and the verdict's banner (beside the
    // Download button) the room of its two lines, so that neither makes the window taller.
    f.jobLabel->setMinimumHeight(2 * f.jobLabel->fontMetrics().lineSpacing());
    showJobResult(true, QString());
    f.jobResultLabel->setText(QStringLiteral("PASS\n0"));
    f.jobResultLabel->setMinimumHeight(f.jobResultLabel->sizeHint().height());
    f.jobResultLabel->clear();
    f.jobResultLabel->setVisible(false);
    refreshJobView();
}

void CfgModeCtrl::leaveJob()
{
    app.face_cfg->setConfig(KEY_RUNNING, false);
    showModeMuted(DldPage::CFG_MODE_CUSTOM);
    switchMode(DldPage::CFG_MODE_CUSTOM);
}

void CfgModeCtrl::setJobTarget(int target)
{
    app.face_cfg->setConfig(KEY_TARGET, std::max(0, target));
    refreshJobView();
}

int CfgModeCtrl::jobTarget(const FaceConfig& cfg)
{
    return cfg.getInt(KEY_TARGET);
}

QString CfgModeCtrl::jobWorkOrder(const FaceConfig& cfg)
{
    return cfg.getBool(KEY_RUNNING) ? ToolSettings::value(KEY_WORK_ORDER) : QString();
}

QString CfgModeCtrl::jobLot(const FaceConfig& cfg)
{
    return cfg.getBool(KEY_RUNNING) ? ToolSettings::value(KEY_LOT) : QString();
}

int CfgModeCtrl::jobPassed(const FaceConfig& cfg)
{
    return cfg.getInt(KEY_PASSED);
}

bool CfgModeCtrl::jobTargetReached(const FaceConfig& cfg)
{
    const int target = cfg.getInt(KEY_TARGET);
    return target > 0 && cfg.getInt(KEY_PASSED) >= target;
}

void CfgModeCtrl::countJobUnit(bool passed, const QString& serial)
{
    if (!page.jobLocked())
        return;
    const QString& key = passed ? KEY_PASSED : KEY_FAILED;
    app.face_cfg->setConfig(key, app.face_cfg->getInt(key) + 1);
    chip_taken_out = false;
    showAutoHint(false);
    showJobResult(passed, serial);
    if (jobTargetReached(*app.face_cfg))
        app.face_cfg->setConfig(KEY_AUTO, false);
    refreshJobView();
}

void CfgModeCtrl::showJobResult(bool passed, const QString& serial)
{
    QLabel* label = page.face().jobResultLabel;
    label->setText(str(passed ? "JOB_PASS" : "JOB_FAIL").arg(serial).trimmed());
    label->setStyleSheet(
        QStringLiteral("QLabel { font-size: 28pt; font-weight: bold; color: white; background: %1; padding: 4px; }")
            .arg(passed ? QStringLiteral("#1a8f2e") : QStringLiteral("#c62020")));
    label->setVisible(true);
}

void CfgModeCtrl::showAutoHint(bool shown)
{
    QLabel* hint = page.face().jobHintLabel;
    hint->setText(shown ? str("JOB_AUTO_WAITS") : QString());
    hint->setToolTip(hint->text());
}

void CfgModeCtrl::chipPresence(bool present)
{
    if (!present) {
        // The chip of the last result is out: its verdict goes with it.
        chip_taken_out = true;
        showAutoHint(false);
        page.face().jobResultLabel->clear();
        page.face().jobResultLabel->setVisible(false);
        return;
    }
    if (!chip_taken_out)
        return;
    chip_taken_out = false;
    if (!page.jobLocked() || !app.face_cfg->getBool(KEY_AUTO) || jobTargetReached(*app.face_cfg))
        return;
    auto* dld = page.ctrlAs<DownloadTrigger>(DldPage::DLD_PJ);
    // Not while a download or programmer function runs, nor while a box or the supervisor's
    // password waits for an answer.
    if (!dld || dld->dldState() || page.workerGuard().isBusy() || !page.face().dldButton->isEnabled()
        || QApplication::activeModalWidget())
        return;
    dld->dldButtonClicked();
}

void CfgModeCtrl::refreshJobView()
{
    Ui::trv470xDldFace& f = page.face();
    const bool job = page.jobLocked();
    f.jobFrame->setVisible(job);
    // The strip says what a job's project is; its box, frozen, makes room for the log.
    f.projectGroupBox->setVisible(!job);
    if (!job)
        return;
    const ProjectImage& p = *app.cfg_project;
    const QString serial = p.roll_en ? f.rollingCodeDataLineEdit->text() : str("JOB_NO_SERIAL");
    QString text = str("JOB_STRIP").arg(p.project_name, p.chip_ctrl.getName(), cfg_frozen.checksum(), serial,
                                        QString::number(app.face_cfg->getInt(KEY_PASSED)),
                                        QString::number(app.face_cfg->getInt(KEY_FAILED)));
    if (jobTargetReached(*app.face_cfg))
        text += QStringLiteral(" · ") + str("JOB_TARGET_REACHED");
    f.jobLabel->setText(text);
    {
        const QSignalBlocker block_auto(f.jobAutoCheckBox);
        const QSignalBlocker block_target(f.jobTargetSpinBox);
        f.jobAutoCheckBox->setChecked(app.face_cfg->getBool(KEY_AUTO));
        f.jobTargetSpinBox->setValue(app.face_cfg->getInt(KEY_TARGET));
        if (!f.jobWorkOrderEdit->hasFocus())
            f.jobWorkOrderEdit->setText(ToolSettings::value(KEY_WORK_ORDER));
        if (!f.jobLotEdit->hasFocus())
            f.jobLotEdit->setText(ToolSettings::value(KEY_LOT));
    }
    f.jobAutoCheckBox->setText(str("JOB_AUTO"));
    f.jobTargetLabel->setText(str("JOB_TARGET"));
    f.jobWorkOrderLabel->setText(str("JOB_WORK_ORDER"));
    f.jobLotLabel->setText(str("JOB_LOT"));
    if (job_approve_bt)
        job_approve_bt->setText(str("JOB_APPROVE"));
    if (f.jobResultLabel->text().isEmpty())
        f.jobResultLabel->setVisible(false);
}

void CfgModeCtrl::approveJob()
{
    const QString title = str("JOB_APPROVE");
    QString error;
    const std::shared_ptr<SerialLedger> ledger = supervisor_prompt::openStationStore(&error);
    bool any = false;
    if (!ledger || !ledger->hasUsers(&any, &error)) {
        page.showMessage(title, 0, 3, error);
        return;
    }
    if (!any) {
        page.showMessage(title, 0, 3, str("JOB_APPROVE_NO_USERS").arg(ledger->location().display()));
        return;
    }
    supervisor_prompt::NamedAuthority named;
    supervisor_prompt::askNamed(qobject_cast<QWidget*>(parent()), *app.language, ledger.get(),
                                QStringLiteral("approving the job"), str("USER_ENGINEER_TO").arg(str("PWD_FOR_APPROVE")),
                                false, &named, UserRole::Engineer);
    if (!named.granted)
        return;
    JobFingerprint job;
    if (!window_job::fingerprint(app, cfg_frozen, &job, &error)) {
        page.showMessage(title, 0, 3, error);
        return;
    }
    job.engineer = named.user;
    const QString station = ledgerOwner(QString(), ToolConfig::read(), QString()).station;
    if (!job_approval::approve(*ledger, job, supervisor_prompt::auditOf(named, QStringLiteral("job approve"), job.job),
                               station, &error)) {
        page.showMessage(title, 0, 3, error);
        return;
    }
    page.showMessage(title, 0, 1, str("JOB_APPROVED_DONE").arg(job.job, job.engineer, job_approval::summary(job)));
}
