// DldPage: what the controllers of the download dialog see of it.
//
// The download dialog (Trv470xDldDlg) is the one working page of the tool. It carries the
// Designer form Ui::trv470xDldFace ("trv470xdldface.ui") and owns twelve controllers, each in
// a fixed place (Place, in construction order). A controller never includes the dialog, and
// controllers do not all include each other: a controller's header includes only
// "workstation/dld_page_ctrl.h"; its .cpp includes "ui_trv470xdldface.h" for the widgets and the
// headers of the few other controllers it calls. So a panel builds on its own and a test can
// build it alone on a bare form (Trv470xDldDlg with Build::BareForm, then setCtrl).
//
// Writing a controller
// --------------------
// 1. Derive from DldPageCtrl (with Q_OBJECT, so ctrlAs can find it), construct with the page
//    (`new RollCodeCtrl(*this)` in the dialog); the controller's QObject parent is the page's
//    widget, `page` is kept as a member.
// 2. Override the set-up passes the controller takes part in (DldPageCtrl). The dialog runs them
//    in the fixed orders listed in trv470x_dld_dlg.cpp; a controller is only called in the
//    passes that list its place. Register the controller in Trv470xDldDlg::createCtrls.
// 3. Widgets: `page.face().projectNameLineEdit` and so on, by the form's object names.
//    A combo box replaced by a filtering combo box (widgets/my_qcombo_box.h,
//    widgets/extended_combo_box.h) is assigned back to the form's member, so every controller
//    sees the new box:  f.dldModeCBox = new MyQComboBox(page.pageWidget(), f.dldModeCBox,
//    page.layoutOf(f.dldModeCBox));  The layouts of the form carry object names too.
// 4. Showing a value without reacting to it: detach the own handler, set the widget, attach it
//    again, through setComboBoxEvent / setLineEditEvent / setCheckBoxEvent. The first attachment
//    goes through the same call; a handler is never attached twice, and only the named handler
//    is detached, other connections of the signal stay. Handlers are member functions of the
//    controller (a QObject), for example:
//        DldPage::setLineEditEvent(f.baseAddrlLineEdit, this, &ProgramFaceCtrl::baseAddrlLineEditChanged,
//                                  &ProgramFaceCtrl::baseAddrlLineEditFinished, false);
//        f.baseAddrlLineEdit->setText(text);
//        DldPage::setLineEditEvent(f.baseAddrlLineEdit, this, &ProgramFaceCtrl::baseAddrlLineEditChanged,
//                                  &ProgramFaceCtrl::baseAddrlLineEditFinished, true);
// 5. Worker threads touch no widget: they use only the send... operations below (queued to the
//    interface thread), the log controller (logCtrl()), queueMessage and the monitor's
//    suspendMonitor / continueMonitor. A worker that uses the programmer holds workerGuard().
// 6. Another controller: `page.ctrlAs<RollCodeCtrl>(DldPage::ROLL_CODE)`; nullptr when that
//    place is empty (not built yet, or a test page): then skip the call. A controller that
//    calls back into one that calls it sees it only through a small interface declared with
//    Q_DECLARE_INTERFACE and listed in the other's Q_INTERFACES, e.g.
//    `page.ctrlAs<DownloadGate>(DldPage::CFG_MODE)` (workstation/download_gate.h), so the
//    controllers' files include one another one way only (tools/include_cycles.py checks it).
// 7. Message boxes: showMessage (interface thread, waits) and queueMessage (any thread, answer
//    through a callback on the interface thread). File dialogs, opening documents and the file
//    manager: Desktop::current() (fun/desktop.h) with page.pageWidget() as parent. Tests answer
//    all of them by installing their own Desktop.
// 8. The folder of the last file chosen in any file dialog of the page: getTempDir / setTempDir.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <type_traits>

namespace Ui {
class trv470xDldFace;
}
class QLayout;
class QWidget;
class DldPageCtrl;
class LogCtrl;
class WorkerGuard;
class AppContext;

class DldPage {
public:
    // The places of the controllers, in construction order.
    enum Place : int {
        CFG_MODE,         // CfgModeCtrl: configuration mode panel
        CHIP_TYPE_IMAGE,  // ChipTypeImage: chip information view
        PG_FACE,          // ProgramFaceCtrl: program panel
        DLD_CONFIG,       // DldConfigCtrl: config-area panel
        ROLL_CODE,        // RollCodeCtrl: rolling-code panel
        DLD_OFFLINE,      // DldOfflineCtrl: offline panel
        VEXA_PJ,          // VexaProjectCtrl: programmer projects and chip read-back
        DLD_PJ,           // DldProjectCtrl: the download
        RST_TIME_SEL,     // ResetTimeSelCtrl: reset-time panel
        LOG,              // LogCtrl: the log pane
        FUN,              // ChipFunCtrl: the hidden chip-function page
        PRODUCTION,       // ProductionCtrl: the production panel
        PLACE_COUNT
    };

    // Modes of sendFaceEnableMeg / the face_enabled signal.
    enum FaceMode : int {
        FACE_DLD_CUSTOM = 0,       // a download starts or ends in the custom configuration mode
        FACE_DLD_CONFIG_FILE = 1,  // a download starts or ends in the configuration-file mode
        FACE_FUNCTION = 2,         // a programmer function starts or ends
    };

    // Configuration modes (cfgMode).
    static constexpr int CFG_MODE_CUSTOM = 0;
    static constexpr int CFG_MODE_FILE = 1;

    virtual ~DldPage() = default;

    // The window's application context (the host's).
    virtual AppContext& context() = 0;

    // ---- widgets (interface thread) ----
    virtual Ui::trv470xDldFace& face() = 0;
    // The page as a widget: parent for boxes and dialogs.
    virtual QWidget* pageWidget() = 0;
    // The layout of the page that directly holds `w`, or nullptr.
    QLayout* layoutOf(QWidget* w);

    // ---- controllers ----
    // The controller in `place`, or nullptr when the place is empty.
    virtual DldPageCtrl* ctrl(Place place) const = 0;
    template <class T>
    T* ctrlAs(Place place) const
    {
        return qobject_cast<T*>(ctrlObject(place));
    }
    // The log controller (place LOG), or nullptr.
    virtual LogCtrl* logCtrl() const = 0;

    // ---- state ----
    // The configuration mode: CFG_MODE_CUSTOM or CFG_MODE_FILE (any thread).
    virtual int cfgMode() const = 0;
    // The folder of the last file chosen in a file dialog of the page ("" at start).
    virtual QString getTempDir() const = 0;
    // Only one worker (a download or a programmer function) uses the programmer at a time: each
    // takes this guard when it starts and gives it back once it has left its last device call.
    virtual WorkerGuard& workerGuard() = 0;
    // The folder becomes the folder part of `path` when `file` is true, else `path` itself.
    virtual void setTempDir(const QString& path, bool file = false) = 0;

    // ---- the production job (interface thread) ----
    // A job runs: a configuration file was loaded in the imported mode and the mode not left
    // since. The operator may burn, stop and read; what changes the job needs the supervisor.
    virtual bool jobLocked() const = 0;
    // Runs `action` at once when no job runs; under a job only after the supervisor's unlock
    // password (a wrong one or Cancel runs nothing). `what` names the action in the prompt, as
    // the end of "Enter the supervisor password to ..." (a text key's text).
    virtual void askSupervisor(const QString& what, const std::function<void()>& action) = 0;

    // ---- the window's chip menu ----
    // While false choosing a chip in the chip menu is ignored (configuration-file mode).
    virtual void setChipEditEnable(bool en) = 0;
    // Any thread: the chip menu shows `name` as the current chip.
    virtual void sendChipUpdateView(const QString& name) = 0;

    // ---- any thread: reach the widgets through the page's queued signals ----
    // A log line (HTML, appended as a new paragraph; `clear` empties the pane first). The
    // calling thread then pauses 10 ms, which paces a stream of log lines.
    virtual void sendToLogView(const QString& txt, bool clear = false) = 0;
    // The progress bar shows value * 100 / max_value percent (0 when either is 0).
    virtual void sendProgressView(int max_value, int value = 0) = 0;
    // Locks (en false) or unlocks the widgets of `mode` (FaceMode).
    virtual void sendFaceEnableMeg(bool en, int mode) = 0;
    // The end of a download that was not stopped.
    virtual void sendDldOverMeg(bool result) = 0;
    // A new rolling-code value text to show.
    virtual void sendRollCodeMeg(const QString& txt) = 0;
    // A worker brackets its device calls with these: the connection monitor sends no check in
    // between (nothing happens when the page has no monitor).
    virtual void suspendMonitor() = 0;
    virtual void continueMonitor() = 0;

    // ---- message boxes (mode and icon numbers as MainDlg::setMessageView) ----
    // Interface thread: a modal box; true when the operator accepted.
    virtual bool showMessage(const QString& title, int mode, int icon, const QString& txt,
                             const QString& meg = QString()) = 0;
    // Any thread: a box shown later on the interface thread; the callback (if any) gets the answer there.
    virtual void queueMessage(const QString& title, int mode, int icon, const QString& txt,
                              const QString& meg = QString(), const std::function<void(bool)>& callback = nullptr) = 0;

    // ---- showing a value without reacting to it (interface thread) ----
    // en true: connect `event_fun` of `receiver` to currentIndexChanged(int) of `cbx`, unless it
    // is connected already; false: disconnect exactly that handler. Failures are ignored.
    template <class R, class F>
    static void setComboBoxEvent(QComboBox* cbx, R* receiver, F event_fun, bool en)
    {
        setEvent(cbx, QOverload<int>::of(&QComboBox::currentIndexChanged), receiver, event_fun, en);
    }
    // The same for textChanged(QString) with `change_event_fun` and, unless `finish_event_fun`
    // is nullptr, editingFinished() with `finish_event_fun`.
    template <class R, class F, class G>
    static void setLineEditEvent(QLineEdit* edit, R* receiver, F change_event_fun, G finish_event_fun, bool en)
    {
        setEvent(edit, &QLineEdit::textChanged, receiver, change_event_fun, en);
        if constexpr (!std::is_same_v<G, std::nullptr_t>)
            setEvent(edit, &QLineEdit::editingFinished, receiver, finish_event_fun, en);
    }
    // The same for clicked(bool).
    template <class R, class F>
    static void setCheckBoxEvent(QCheckBox* ck_box, R* receiver, F event_fun, bool en)
    {
        setEvent(ck_box, &QCheckBox::clicked, receiver, event_fun, en);
    }

protected:
    // ctrl() as a QObject (controllers are QObjects; this keeps ctrlAs free of their headers).
    virtual QObject* ctrlObject(Place place) const = 0;

private:
    template <class S, class Signal, class R, class F>
    static void setEvent(S* sender, Signal signal, R* receiver, F fun, bool en)
    {
        static_assert(std::is_base_of_v<QObject, R>, "handlers belong to a QObject");
        static_assert(std::is_member_function_pointer_v<F>, "handlers are member functions");
        if (!sender || !receiver || !fun)
            return;
        if (en)
            QObject::connect(sender, signal, receiver, fun, Qt::UniqueConnection);
        else
            QObject::disconnect(sender, signal, receiver, fun);
    }
};
