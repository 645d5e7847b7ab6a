// DldOfflineCtrl: the "Setting offline download" page of the download dialog's tab widget. It
// switches the offline-download limit on and sets the count and the password that the
// programmer keeps with the project. Changes go into the edit project; the switch and the count
// also into the settings. The password is never written to the settings: after a restart it is
// empty. The group is hidden while the shown project downloads only to the chip.
#pragma once

#include "workstation/dld_page_ctrl.h"

#include <QString>

class DldOfflineCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    explicit DldOfflineCtrl(DldPage& page);

    // Tab title and widget texts.
    void reflashFaceView() override;
    // Attaches the handlers.
    void initFaceView() override;

    // Copies the current project's offline switch, count and password into the panel state.
    void resetOfflineParam();
    // Shows the state with the handlers muted; shows the group unless the current project
    // downloads only to the chip.
    void reflashParamView();

    bool offlineEnabled() const { return offline_en; }
    qint64 offlineTimes() const { return offline_times; }
    QString offlinePassword() const { return offline_password; }

    // Handlers.
    void offlineEnCheckBoxClicked(bool checked);
    void offlineTimesLineEditChanged(const QString& text);
    void offlineTimesLineEditFinished();
    void offlinePasswordLineEditChanged(const QString& text);

private:
    void attach(bool en);
    void setOfflineTimesLineEditView(qint64 times);

    bool offline_en = false;
    qint64 offline_times = 100;
    QString offline_password;
};
