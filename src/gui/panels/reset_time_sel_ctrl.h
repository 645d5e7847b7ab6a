// ResetTimeSelCtrl: the "Power-on reset time selection" page of the download dialog's tab
// widget. It switches the chip's power-on reset time selection on and picks one of eight times.
// Changes go into the edit project and the settings; the view shows the current project.
#pragma once

#include "workstation/dld_page_ctrl.h"

class ResetTimeSelCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    explicit ResetTimeSelCtrl(DldPage& page);

    // Fills the combo box with the eight times.
    void initFaceWidget() override;
    // Reads rst_time_sel_en and rst_time_sel from the settings.
    void initFaceConfig() override;
    // Tab title and check box text.
    void reflashFaceView() override;
    // Shows the panel state with the handlers muted (and attaches them).
    void initFaceView() override;

    // Takes the current project's values and shows them.
    void resetParamView();

    bool isEnabledShown() const { return rst_time_sel_en; }
    int indexShown() const { return rst_time_sel; }

    // Handlers.
    void resetTimeSelCkBoxClicked(bool checked);
    void resetTimeSelCBoxChanged(int index);

private:
    bool rst_time_sel_en = false;
    int rst_time_sel = 0;
};
