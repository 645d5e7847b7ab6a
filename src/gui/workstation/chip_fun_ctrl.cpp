/*
 * Turns clicks on five read buttons into one signal, fun_requested, that carries the button's
 * command code, and shows or hides the funCtrltab tab.
 */
#include "workstation/chip_fun_ctrl.h"

#include "ui_trv470xdldface.h"

ChipFunCtrl::ChipFunCtrl(DldPage& page_) : DldPageCtrl(page_) {}

void ChipFunCtrl::initFaceWidget()
{
    setVisible(false);
}

void ChipFunCtrl::initFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    const std::pair<QPushButton*, int> buttons[] = {
        {f.rdChipButton, READ_CHIP_OTP},         {f.rdEepromButton, READ_CHIP_EEPROM},
        {f.rdCfg0Button, READ_CHIP_CONFIG0},     {f.rdCfg1Button, READ_CHIP_CONFIG1},
        {f.rdChipIdButton, READ_CHIP_ID},
    };
    for (const auto& [button, cmd] : buttons) {
        // A copy for the lambda, which outlives the local array. Running this method twice would
        // emit twice per click.
        const int code = cmd;
        connect(button, &QPushButton::clicked, this, [this, code] { emit fun_requested(code); });
    }
}

void ChipFunCtrl::setVisible(bool visible)
{
    enable = visible;
    Ui::trv470xDldFace& f = page.face();
    f.tabWidget->setTabVisible(f.tabWidget->indexOf(f.funCtrltab), visible);
}
