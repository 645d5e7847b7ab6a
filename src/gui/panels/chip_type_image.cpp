/*
 * Shows the data of the chip selected in the catalogue as read-only text, in three steps. Set-up
 * hides the configuration-area labels, a caption pass writes the group title and captions in the
 * current language, and a value pass reads the selected chip and fills the value labels. The value
 * pass runs at the end of set-up and again after a chip change, so nothing about the chip is
 * cached here.
 */
#include "panels/chip_type_image.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_text.h"

#include "chip/chip_type.h"


ChipTypeImage::ChipTypeImage(DldPage& page_) : DldPageCtrl(page_) {}

void ChipTypeImage::initFaceWidget()
{
    // Captions and values are hidden together, and neither of the later passes touches these eight
    // labels, so hiding them once is enough.
    Ui::trv470xDldFace& f = page.face();
    for (QLabel* label : {f.chipCfg0AddrNLabel, f.chipCfg0AddrLabel, f.chipCfg0SizeNLabel, f.chipCfg0SizeLabel,
                          f.chipCfg1AddrNLabel, f.chipCfg1AddrLabel, f.chipCfg1SizeNLabel, f.chipCfg1SizeLabel})
        label->hide();
}

void ChipTypeImage::reflashFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    const QString colon = QStringLiteral(":");
    f.chipImageGroupBox->setTitle(str("CHIP_IMAGE"));
    f.chipTypeNLabel->setText(str("TYPE") + colon);
    f.chipPackNLabel->setText(str("PACK") + colon);
    f.chipPinNLabel->setText(str("PIN") + colon);
    f.chipIoNLabel->setText(QStringLiteral("IO:"));
    f.chipMemNLabel->setText(str("MEM") + colon);
    f.chipMemBitsNLabel->setText(str("BITS") + colon);
    f.chipMemAddrNLabel->setText(str("MEM_ADDR") + colon);
    f.chipMemSizeNLabel->setText(str("MEM_SIZE") + colon);
    f.chipEepromAddrNLabel->setText(str("EEPROM") + QLatin1Char(' ') + str("BASE_ADDR") + colon);
    f.chipEepromSizeNLabel->setText(str("EEPROM") + QLatin1Char(' ') + str("SIZE") + colon);
}

QString ChipTypeImage::memSizeText(int words, int word_bytes) const
{
    // One factor is widened before the multiplication so that the product is computed in 64 bits.
    // 2048 words of 2 bytes give 4096 bytes.
    return panel_text::wordsAndBytes(*app.language, words, qint64(words) * word_bytes);
}

void ChipTypeImage::reflashChipImageView()
{
    Ui::trv470xDldFace& f = page.face();
    const ChipCtrl chip = app.chip->chipCtrl();
    f.chipTypeLabel->setText(chip.getName());
    f.chipPackLabel->setText(chip.getPack());
    f.chipPinLabel->setText(QString::number(chip.getPin()));
    f.chipIoLabel->setText(QString::number(chip.getPinIo()));
    f.chipMemLabel->setText(chip.getMemMode());
    f.chipMemBitsLabel->setText(QString::number(chip.getMemBits()));
    f.chipMemAddrLabel->setText(panel_text::hex0x(chip.getMemAddr(), 4));
    f.chipMemSizeLabel->setText(memSizeText(chip.getMemSize(), chip.getMemWord()));

    // A negative address means the chip has no EEPROM; address 0 counts as a real one.
    const bool eeprom = chip.getEepromAddr() >= 0;
    if (eeprom) {
        f.chipEepromAddrLabel->setText(panel_text::hex0x(chip.getEepromAddr(), 2));
        f.chipEepromSizeLabel->setText(memSizeText(chip.getEepromSize(), chip.getEepromWord()));
    }
    // This runs for both outcomes, because the previous chip may have left the rows in the other
    // state. Without an EEPROM the old texts stay in the labels, but hidden.
    for (QLabel* label : {f.chipEepromAddrNLabel, f.chipEepromAddrLabel, f.chipEepromSizeNLabel, f.chipEepromSizeLabel})
        label->setVisible(eeprom);
}
