// ChipTypeImage: the "Chip type information" group of the download dialog. It shows the main
// data of the chip selected in the chip catalogue (not of a project) and edits nothing. The
// two EEPROM rows are shown only for a chip with an EEPROM; the configuration-area rows stay
// hidden.
#pragma once

#include "workstation/dld_page_ctrl.h"

class ChipTypeImage : public DldPageCtrl {
    Q_OBJECT
public:
    explicit ChipTypeImage(DldPage& page);

    // Hides the eight configuration-area labels.
    void initFaceWidget() override;
    // Group title and captions.
    void reflashFaceView() override;
    // Fills the view (the dialog's last set-up pass).
    void initFaceView() override { reflashChipImageView(); }
    // After a chip change.
    void reflashChipChange() override { reflashChipImageView(); }

    // Fills the value labels from the catalogue's selection; shows or hides the EEPROM rows.
    void reflashChipImageView();

    // "0x800 words (4096 bytes)" for 2048 words of 2 bytes, in the current language (the
    // program memory's size and the EEPROM's).
    QString memSizeText(int words, int word_bytes) const;
};
