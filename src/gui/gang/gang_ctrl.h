// GangCtrl: gang programming in the window. While a production job runs (a configuration file
// loaded in the imported mode) and more than one application-mode programmer is on the bus, the
// job strip offers "Gang view (N programmers)". Its click silences the window's own connection
// monitor (it must not talk to the programmers the sites take over), starts a Station of the
// job's frozen project on every application-mode programmer (and those plugged in later), and
// shows the GangView in place of the working page. The job's rules hold for every site as on the
// working page: nothing already in a socket is burned before the site's Start (or Start all),
// after which it burns on insertion; a chip the site burned must be taken out before it burns
// again; every chip counts in the job, and no site passes a chip beyond the job's target (shown
// and set in the view as in the job strip) until the target is raised.
//
// "Back to the working page" stops every site (a chip in progress finishes), and once all have
// ended the working page returns, its job strip and rolling code showing the store's figures,
// and the monitor resumes. With one programmer the button never shows and nothing changes.
//
// The sites' callbacks come on their own threads. They only leave what they carry in an inbox
// (under a mutex) and, when it was empty, queue one call of takeInbox on this object's thread,
// which shows it all: a burst of progress from sixteen sites costs one update of the widgets, and
// only the latest status of each site is painted. The supervisor's lock of the job is untouched:
// editing stays on the working page, where the job's rules apply as before.
#pragma once

#include "project/frozen_file.h"
#include "project/project_image.h"
#include "site/site_status.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AppContext;
class DldPage;
class Station;
class GangView;
class QPushButton;
class QStackedWidget;

class GangCtrl : public QObject {
    Q_OBJECT
public:
    // The window's connection monitor as the gang run needs it.
    struct Monitor {
        std::function<bool()> busy;                   // a firmware update runs: no gang run now
        std::function<void(int sites)> suspend;       // stop polling and close the programmer
        std::function<void()> resume;                 // poll again
    };
    // How often the job strip looks for programmers.
    static constexpr int SCAN_MS = 1500;

    // The view goes into `stack` beside the working page (page.pageWidget()).
    GangCtrl(QStackedWidget& stack, DldPage& page, Monitor monitor, QObject* parent = nullptr);
    ~GangCtrl() override;

    // Application-mode programmers on the bus (tests put in their own count).
    void setProgrammerCounter(std::function<int()> counter) { m_counter = std::move(counter); }
    // Looks for programmers now and shows or hides the job strip's button; a gang view whose
    // job has ended is left.
    void scanNow();
    int programmersSeen() const { return m_seen; }

    // The job strip's button (hidden unless it may be used).
    QPushButton* switchButton() const { return m_button; }
    GangView* view() const { return m_view; }
    // The gang view is shown (from enter() until the working page is back).
    bool isShown() const { return m_shown; }
    // A gang run exists (its sites may still be finishing their chips).
    bool isRunning() const;

    // Starts the gang run and shows the view; false (a box says why, the working page stays)
    // when it cannot start.
    bool enter();
    // Stops every site; the working page comes back once they have all ended.
    void leave();
    // The window goes away: every site ends after its chip in progress, and is waited for.
    void endRun();
    // Relabels the button and the view.
    void retranslate();

signals:
    // The working page is back after a gang run.
    void left();

private:
    QString str(const char* key) const;
    // What the sites left for the interface thread since it last looked.
    struct Inbox {
        std::vector<SiteStatus> statuses;  // the latest of each site, in the order they came
        struct Chip {
            bool passed = false;
            QString serial;                // the serial the chip got
        };
        std::vector<Chip> chips;           // each chip done
        QString message;                   // for the line above the tiles ("" none)
        bool queued = false;               // a takeInbox is on its way
    };
    // Any thread: `fill` adds to the inbox; the interface thread takes it soon.
    void post(const std::function<void(Inbox&)>& fill);
    // Interface thread: shows what the inbox holds.
    Q_INVOKABLE void takeInbox();

    void startSite(const QString& id);
    void stopSite(const QString& id);
    void startAll();
    void stopAll();
    // The view's target box: the job's target, and the run's limit of passed chips with it.
    void setTarget(int target);
    // Passed chips the run may still make for the job's target; < 0: no target.
    int passLimit() const;
    // Says "target reached" and true when the job's target is reached.
    bool sayTargetReached();
    void watchRun();
    void finishLeave();
    // Interface thread: one chip of a site done.
    void chipDone(bool passed, const QString& serial);
    // Interface thread: the job strip and the rolling code show the store's next serial.
    void refreshJob();
    void showButton();

    QStackedWidget& m_stack;
    DldPage& m_page;
    AppContext& app;
    Monitor m_monitor;
    GangView* m_view = nullptr;
    QPushButton* m_button = nullptr;
    std::function<int()> m_counter;
    int m_seen = 0;
    QTimer m_scan_timer;
    QTimer m_watch_timer;
    bool m_shown = false;
    bool m_leaving = false;
    int m_passed_before = 0;  // the job's passed chips when the run started
    // What the sites burn: the job's project and its file as loaded, kept for the run.
    ProjectImage m_project;
    FrozenFile m_frozen;
    std::unique_ptr<Station> m_run;
    std::mutex m_inbox_mutex;
    Inbox m_inbox;  // guarded by m_inbox_mutex
};
