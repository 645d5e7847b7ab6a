// DldPageCtrl: the base of the download dialog's controllers (see dld_page.h).
// A controller overrides the set-up passes it takes part in; the others do nothing.
#pragma once

#include "workstation/dld_page.h"

#include <QObject>

class DldPageCtrl : public QObject {
    Q_OBJECT
public:
    // The controller's QObject parent is the page's widget.
    explicit DldPageCtrl(DldPage& page);
    ~DldPageCtrl() override;

    // ---- the four set-up passes, run once by DldPage's initFace in this order ----
    // 1. May replace widgets of the form (filtering combo boxes, hidden pages).
    virtual void initFaceWidget() {}
    // 2. Reads the settings into the controller's state.
    virtual void initFaceConfig() {}
    // 3. Every caption from the string table; run again after each language switch.
    virtual void reflashFaceView() {}
    // 4. Shows the state (handlers muted), connects the handlers. ChipTypeImage fills its view
    //    here; ProgramFaceCtrl reads the configuration mode from page.cfgMode().
    virtual void initFaceView() {}

    // ---- after the current chip changed ----
    // From the chip menu and the configuration-mode panel (the dialog's reflashChangeChipType):
    // ChipTypeImage repaints the chip (reflashChipImageView), DldConfigCtrl its areas
    // (reflashConfigChange), RollCodeCtrl its area list (reflashAreaView), ProductionCtrl its
    // figures (refresh).
    virtual void reflashChipChange() {}
    // From the chip menu only, after reflashChipChange: ProgramFaceCtrl re-checks the program
    // (checkAndResetProject), RollCodeCtrl the rolling-code address (checkAndResetRollAddr).
    virtual void checkChipSwitch() {}

    // ---- after the shown project changed ----
    // From the configuration-mode panel once every project panel shows the current project:
    // ProductionCtrl shows the series of that project (refresh).
    virtual void reflashProjectChange() {}

protected:
    DldPage& page;
    // The window's application context (the page's).
    AppContext& app;
    // The text of `key` in the current language.
    QString str(const char* key) const;
};
