// ChipFunCtrl: the hidden chip-function page (funCtrltab of the download dialog's tab widget).
// The page stays hidden until the dialog's password check unlocks it, then stays visible for
// the rest of the run. Its five buttons ask for a programmer function through fun_requested;
// the programmer project controller (VexaProjectCtrl::startFun) runs it.
#pragma once

#include "workstation/dld_page_ctrl.h"

class ChipFunCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    // Function codes of the page's buttons.
    static constexpr int READ_CHIP_OTP = 3;      // rdChipButton
    static constexpr int READ_CHIP_EEPROM = 4;   // rdEepromButton
    static constexpr int READ_CHIP_CONFIG0 = 5;  // rdCfg0Button
    static constexpr int READ_CHIP_CONFIG1 = 6;  // rdCfg1Button
    static constexpr int READ_CHIP_ID = 7;       // rdChipIdButton

    explicit ChipFunCtrl(DldPage& page);

    // Hides the page.
    void initFaceWidget() override;
    // Connects the five buttons to fun_requested.
    void initFaceView() override;

    // Shows or hides the page; `enable` follows.
    void setVisible(bool visible);
    bool isEnabled() const { return enable; }

signals:
    void fun_requested(int cmd);

private:
    bool enable = false;
};
