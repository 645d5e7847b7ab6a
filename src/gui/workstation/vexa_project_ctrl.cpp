/*
 * Turns the controls of the programmer box into engine functions that run on one worker thread. A
 * button handler asks whatever it must on the interface thread, then startFun claims the
 * programmer, joins the previous thread and hands the new one a copy of the settings. runFun posts
 * the outcome back through the event queue, where showFunResult and saveDatasAnswer take over. The
 * project number and the count are written to the settings as they change, while the password
 * stays in memory.
 */
#include "workstation/vexa_project_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "fun/desktop.h"
#include "panels/panel_fields.h"
#include "panels/panel_text.h"
#include "widgets/extended_combo_box.h"
#include "workstation/dld_project_ctrl.h"

#include "fun/atomic_file.h"
#include "fun/function.h"
#include "production/ledger_burn.h"
#include "ledger/store_location.h"
#include "site/programmer_scan.h"
#include "vexa/vexa_device.h"
#include "project/project_define.h"
#include "settings/face_config.h"
#include "settings/tool_config.h"

#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>


namespace {

// Message box modes and icons (MainDlg::setMessageView).
constexpr int BOX_OK = 0;
constexpr int BOX_YES_NO = 1;
constexpr int ICON_NONE = 0;
constexpr int ICON_WARNING = 2;
constexpr int ICON_CRITICAL = 3;
constexpr int ICON_QUESTION = 4;

// The text of `key` with the project number in place of %d.
QString withNumber(const LanguageControl& lang, const char* key, int number)
{
    // Every %d is replaced as plain text, not through a printf format, so a translation without %d
    // is shown unchanged.
    return panel_text::str(lang, key).replace(QLatin1String("%d"), QString::number(number));
}

} // namespace

VexaProjectCtrl::VexaProjectCtrl(DldPage& page_)
    : DldPageCtrl(page_), m_log(page_), m_engine(*app.vexa, *app.language, page_.workerGuard())
{
    m_engine.setLog(&m_log);
    VexaFunCallbacks cb;
    cb.suspend_monitor = [this] { page.suspendMonitor(); };
    cb.continue_monitor = [this] { page.continueMonitor(); };
    cb.face_enable = [this](bool en) { page.sendFaceEnableMeg(en, DldPage::FACE_FUNCTION); };
    m_engine.setCallbacks(cb);
}

// The worker uses this object, its engine and its log, so it has to end before the members go.
// Destroying a std::thread that is still joinable would also terminate the program.
VexaProjectCtrl::~VexaProjectCtrl()
{
    endWorker();
}

void VexaProjectCtrl::endWorker()
{
    // After a join the thread is no longer joinable, so a second call, or one before any function
    // ran, does nothing.
    if (m_thread.joinable())
        m_thread.join();
}

// ---- set-up ---------------------------------------------------------------------------------

void VexaProjectCtrl::initFaceWidget()
{
    Ui::trv470xDldFace& f = page.face();
    // The new box takes the old one's place in the face, so this pass has to come before
    // initFaceView fills the box and connects its handler.
    f.projectIdComboBox = new ExtendedComboBox(page.pageWidget(), 12, f.projectIdComboBox, f.vexaCtrlLayout);
}

void VexaProjectCtrl::initFaceConfig()
{
    const FaceConfig& cfg = *app.face_cfg;
    project_id = std::clamp(cfg.getInt(QStringLiteral("project_id")), 0, PROJECT_MAX);
    // Clamped as a 64-bit number before the cast: a stored -1 becomes 0 here, where a direct cast
    // would give 4294967295. Text that is no number also reads as 0.
    set_offl_times = static_cast<quint32>(
        std::clamp<qint64>(cfg.getConfig(QStringLiteral("set_offline_times")).toLongLong(), 0, OFFLINE_MAX_TIMES));
    set_offl_key.clear();
}

void VexaProjectCtrl::reflashFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    f.vexaCtrlGroupBox->setTitle(str("VX_CTRL"));
    f.projectIdLabel->setText(str("PJ_ID"));
    f.deleteProjectButton->setText(str("DEL_PJ"));
    f.setOfflineTimesLabel->setText(str("DLD_TIMES"));
    f.setOfflinePasswordLabel->setText(str("PASSWORD"));
    f.setOfflinePasswordLabel->setToolTip(str("OFFLINE_PASSWORD"));
    f.setOfflinePasswordLineEdit->setToolTip(str("OFFLINE_PASSWORD"));
    f.setOfflineButton->setText(str("SET_OFFL"));
    f.getOfflineButton->setText(str("GET_OFFL"));
}

void VexaProjectCtrl::initFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    DldPage::setComboBoxEvent(f.projectIdComboBox, this, &VexaProjectCtrl::projectIdComboBoxChanged, false);
    // The handler has to be off while the list is refilled: the first item added to an empty box
    // becomes the current one, and the handler would store 0 over the saved project number. Items
    // are added in order, so an index is the project number itself.
    f.projectIdComboBox->clear();
    for (int i = 0; i <= PROJECT_MAX; ++i)
        f.projectIdComboBox->addItem(QString::number(i));
    panel_fields::showIndex(f.projectIdComboBox, this, &VexaProjectCtrl::projectIdComboBoxChanged, project_id);
    setOfflineTimesLineEditView(set_offl_times);
    setOfflinePasswordLineEditView(set_offl_key);
    // Unique connections keep one click from running a handler twice when this pass is repeated.
    connect(f.deleteProjectButton, &QPushButton::clicked, this, &VexaProjectCtrl::deleteProjectButtonClicked,
            Qt::UniqueConnection);
    connect(f.setOfflineButton, &QPushButton::clicked, this, &VexaProjectCtrl::setOfflineButtonClicked,
            Qt::UniqueConnection);
    connect(f.getOfflineButton, &QPushButton::clicked, this, &VexaProjectCtrl::getOfflineButtonClicked,
            Qt::UniqueConnection);
}

void VexaProjectCtrl::setOfflineTimesLineEditView(quint32 times)
{
    panel_fields::showText(page.face().setOfflineTimesLineEdit, this, &VexaProjectCtrl::setOfflineTimesLineEditChanged,
                           &VexaProjectCtrl::setOfflineTimesLineEditFinished, QString::number(times));
}

void VexaProjectCtrl::setOfflinePasswordLineEditView(const QString& key)
{
    panel_fields::showText(page.face().setOfflinePasswordLineEdit, this,
                           &VexaProjectCtrl::setOfflinePasswordLineEditChanged, nullptr, key);
}

// ---- handlers -------------------------------------------------------------------------------

void VexaProjectCtrl::projectIdComboBoxChanged(int idx)
{
    // A combo box reports -1 when it has no current item; that must not become a project number.
    if (idx < 0 || idx > PROJECT_MAX || idx == project_id)
        return;
    project_id = idx;
    app.face_cfg->setConfig(QStringLiteral("project_id"), idx);
}

void VexaProjectCtrl::deleteProjectButtonClicked()
{
    // Under a job the projects stored in the programmer are the supervisor's.
    page.askSupervisor(str("PWD_FOR_DELETE"), [this] { deleteProjectNow(); });
}

void VexaProjectCtrl::deleteProjectNow()
{
    // Number 0 stands for all projects and gets its own question; for 7, the other text names
    // project 7.
    const QString ask = project_id == 0 ? str("DEL_ALL_ASK") : withNumber(*app.language, "DEL_ID_ASK", project_id);
    if (!page.showMessage(str("DEL_PJ"), BOX_YES_NO, ICON_QUESTION, ask))
        return;
    startFun(VexaFunEngine::DELETE_PROJECT_CMD);
}

void VexaProjectCtrl::setOfflineTimesLineEditChanged(const QString& txt)
{
    // An empty edit is a normal state while typing: the last count stays in force, and
    // setOfflineTimesLineEditFinished shows it again.
    if (txt.isEmpty())
        return;
    // A pasted text shrinks by one character per pass until it is accepted or empty. With the
    // limit of 9999999, 12345678 becomes 1234567, which is then stored.
    const std::optional<qint64> times = panel_text::parseDec(txt);
    if (!times || *times > OFFLINE_MAX_TIMES) {
        // Runs this handler again with the shorter text.
        page.face().setOfflineTimesLineEdit->setText(txt.chopped(1));
        return;
    }
    if (static_cast<quint32>(*times) == set_offl_times)
        return;
    set_offl_times = static_cast<quint32>(*times);
    app.face_cfg->setConfig(QStringLiteral("set_offline_times"), *times);
}

void VexaProjectCtrl::setOfflineTimesLineEditFinished()
{
    if (page.face().setOfflineTimesLineEdit->text().isEmpty())
        setOfflineTimesLineEditView(set_offl_times);
}

void VexaProjectCtrl::setOfflinePasswordLineEditChanged(const QString& txt)
{
    // The limit counts bytes, not characters: four letters of two bytes each fill all 8. A longer
    // text is replaced by the last accepted one, not chopped, because the new character may stand
    // anywhere in it.
    if (txt.toUtf8().size() <= PASSWORD_MAX_LEN) {
        set_offl_key = txt;
        return;
    }
    setOfflinePasswordLineEditView(set_offl_key);
}

void VexaProjectCtrl::setOfflineButtonClicked()
{
    page.askSupervisor(str("PWD_FOR_OFFLINE_SET"), [this] { setOfflineNow(); });
}

void VexaProjectCtrl::setOfflineNow()
{
    // Checked before startFun, so an empty password never occupies the programmer.
    if (set_offl_key.isEmpty()) {
        page.showMessage(str("SET_OFFL"), BOX_OK, ICON_WARNING, str("OFFK_SET_EMPTY"));
        return;
    }
    startFun(VexaFunEngine::SET_PJ_OFFLINE_CMD);
}

void VexaProjectCtrl::getOfflineButtonClicked()
{
    startFun(VexaFunEngine::GET_PJ_OFFLINE_CMD);
}

// ---- the worker -----------------------------------------------------------------------------

bool VexaProjectCtrl::startFun(int cmd)
{
    // Comes first, so that a refused start leaves the running function alone; joining before this
    // check would block the window until that function ended.
    if (!m_engine.startFun())
        return false;
    // The previous function gave the guard back as its last device act: it has ended or is
    // about to.
    endWorker();
    VexaFunParams params{project_id, set_offl_times, VexaFunEngine::getKeyValue(set_offl_key), {}};
    if (cmd == VexaFunEngine::SET_PJ_OFFLINE_CMD) {
        // On the worker: what the programmer may burn on its own is reserved for it first.
        const int id = project_id;
        // The hook runs on the worker, so it holds copies of the values; the edits may change the
        // members meanwhile. The limit is reserved only once a store location is found, and the
        // first step that fails gives its cause in `why`.
        const qint64 times = set_offl_times;
        const ToolConfig config = ToolConfig::read();
        VexaDevice* vexa = app.vexa;
        params.before_offline_set = [id, times, config, vexa](QString* why) {
            StoreLocation where;
            QStringList notices;
            return store_location::choose(QString(), config, &where, why) &&
                   holdOfflineLimit(where, *vexa, id, times,
                                    ledgerOwner(QString(), config, siteIdOfPath(vexa->devicePath())), &notices,
                                    why);
        };
    }
    // The big result label speaks of the last action: an earlier "Success!" goes.
    if (auto* dld = page.ctrlAs<DldProjectCtrl>(DldPage::DLD_PJ))
        dld->showResult(DldProjectCtrl::RESULT_NONE);
    // The thread gets its own copies of cmd and params, which end with this call. Assigning to a
    // thread that is still joinable would terminate the program, hence the endWorker above.
    m_thread = std::thread([this, cmd, params] { runFun(cmd, params); });
    return true;
}

void VexaProjectCtrl::showFunResult(bool ok, const QString& reason)
{
    // A success leaves the label as startFun cleared it.
    if (ok)
        return;
    if (auto* dld = page.ctrlAs<DldProjectCtrl>(DldPage::DLD_PJ))
        dld->showResult(DldProjectCtrl::RESULT_FAIL, reason);
}

void VexaProjectCtrl::runFun(int cmd, const VexaFunParams& params)
{
    const VexaFunResult r = m_engine.runFun(cmd, params);
    // Queued, not blocking: the interface thread may be waiting in endWorker for this very thread,
    // and a blocking call would then deadlock.
    QMetaObject::invokeMethod(
        this, [this, ok = r.ok, reason = DldProjectCtrl::failureDetail(r.reason_text)] { showFunResult(ok, reason); },
        Qt::QueuedConnection);
    if (!r.offer_save)
        return;
    // A deep copy, because the result ends with this function while the answer comes later.
    const QByteArray datas(reinterpret_cast<const char*>(r.data.data()), static_cast<int>(r.data.size()));
    const QString ask = app.fun->getHtmlStr(str("SAVE_TO_FILE_ASK"), QColor(255, 100, 0), 3);
    page.queueMessage(str("SAVE_TO_FILE"), BOX_YES_NO, ICON_QUESTION, ask, QString(),
                      [this, datas](bool yes) { saveDatasAnswer(yes, datas); });
}

// ---- saving the program memory --------------------------------------------------------------

void VexaProjectCtrl::saveDatasAnswer(bool yes, const QByteArray& datas)
{
    if (!yes)
        return;
    // Kept even when the file dialog is cancelled or the write fails.
    save_datas = datas;
    const QString title = str("SAVE_TO_FILE");
    QString path = Desktop::current().saveFileName(title, {QStringLiteral("*.bin")}, page.getTempDir(), QString(),
                                                   page.pageWidget());
    if (path.isEmpty())
        return;
    page.setTempDir(path, true);
    // The case of the suffix does not matter: dump.BIN stays as it is, while dump.txt becomes
    // dump.txt.bin.
    if (QFileInfo(path).suffix().toLower() != QLatin1String("bin"))
        path += QStringLiteral(".bin");

    // Written whole or not at all; a pipe or device chosen as the file is refused.
    if (!writeFileAtomically(path, save_datas)) {
        page.showMessage(title, BOX_OK, ICON_CRITICAL, app.fun->getHtmlColorStr(str("RET_FAIL"), QColor(200, 0, 0)));
        return;
    }
    // Set only after a successful write, so a failed one leaves the path of the last saved file.
    save_file_path = path;
    if (page.showMessage(title, BOX_OK, ICON_NONE, app.fun->getHtmlColorStr(str("RET_SUCCESS"), QColor(0, 200, 0))))
        Desktop::current().revealFile(path);
}
