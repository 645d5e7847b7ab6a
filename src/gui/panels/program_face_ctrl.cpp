/*
 * Runs the project and program fields of the download dialog: name, download mode, chip reset,
 * base address, encoding, and the program's path, size and CRC. resetProgramData copies the
 * current project into the panel's fields, and reflashProjectPromgramView then shows them with the
 * handlers muted. User edits travel through the handlers into the edit project, the panel's copy
 * and the settings. The panel's copy serves to detect real changes, to restore a field left empty
 * and to reselect the combo boxes after a language change.
 */
#include "panels/program_face_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_fields.h"
#include "panels/panel_text.h"

#include "ledger/unit_record.h"
#include "project/project_image.h"
#include "settings/face_config.h"
#include "widgets/my_qcombo_box.h"


ProgramFaceCtrl::ProgramFaceCtrl(DldPage& page_) : DldPageCtrl(page_) {}

// ---- set-up --------------------------------------------------------------------------------

void ProgramFaceCtrl::initFaceWidget()
{
    Ui::trv470xDldFace& f = page.face();
    // From here on the face's pointer names the replacement box, so this must happen before any
    // handler is connected to it.
    f.dldModeCBox = new MyQComboBox(page.pageWidget(), f.dldModeCBox, page.layoutOf(f.dldModeCBox));
    // The size text carries bold tags around its numbers, which would otherwise depend on the
    // label guessing the format.
    f.pgImageLabel->setTextFormat(Qt::RichText);
}

void ProgramFaceCtrl::initFaceConfig()
{
    // Filling leaves both handlers attached, so they are detached again below before the selection
    // is cleared.
    fillComboBoxes();
    Ui::trv470xDldFace& f = page.face();
    DldPage::setComboBoxEvent(f.dldModeCBox, this, &ProgramFaceCtrl::dldModeCBoxChanged, false);
    DldPage::setComboBoxEvent(f.encodeCBox, this, &ProgramFaceCtrl::encodeCBoxChanged, false);
    // Index -1 means that no project has been shown yet; fillComboBoxes reads this to decide
    // whether there is a selection to restore.
    f.dldModeCBox->setCurrentIndex(-1);
    f.encodeCBox->setCurrentIndex(-1);
}

void ProgramFaceCtrl::fillComboBoxes()
{
    Ui::trv470xDldFace& f = page.face();
    // Must be read before clear(), which resets the index to -1. The mode box answers for both
    // boxes, so the encoding is restored under the same condition.
    const bool shown = f.dldModeCBox->currentIndex() >= 0;
    DldPage::setComboBoxEvent(f.dldModeCBox, this, &ProgramFaceCtrl::dldModeCBoxChanged, false);
    f.dldModeCBox->clear();
    // The position of an item is the value stored as the project's download mode, so the order
    // here must match the DLD_ constants.
    f.dldModeCBox->addItems({str("DLD_VXA_CHIP"), str("DLD_VXA_ONLY"), str("DLD_CP_ONLY")});
    f.dldModeCBox->setCurrentIndex(shown ? pg_dld_mode : -1);
    DldPage::setComboBoxEvent(f.dldModeCBox, this, &ProgramFaceCtrl::dldModeCBoxChanged, true);

    DldPage::setComboBoxEvent(f.encodeCBox, this, &ProgramFaceCtrl::encodeCBoxChanged, false);
    f.encodeCBox->clear();
    // The same rule holds here: the item's index is stored as the encoding selection.
    f.encodeCBox->addItems({str("UNENCODE_PG"), str("ENCODE_PG")});
    f.encodeCBox->setCurrentIndex(shown ? pg_encode : -1);
    DldPage::setComboBoxEvent(f.encodeCBox, this, &ProgramFaceCtrl::encodeCBoxChanged, true);
}

void ProgramFaceCtrl::reflashFaceView()
{
    Ui::trv470xDldFace& f = page.face();
    f.projectGroupBox->setTitle(str("DLD_PG_CFG"));
    f.projectNameLabel->setText(str("PJ_NAME"));
    f.resetChipCkBox->setText(str("AFTER_RST_CHIP"));
    f.baseAddrLabel->setText(str("BASE_ADDR"));
    f.pgPathLabel->setText(str("PG_FILE"));
    f.pgLoadBt->setText(str("LOAD_PG"));
    fillComboBoxes();
    reflashProgramSizeView();
}

void ProgramFaceCtrl::initFaceView()
{
    // The unique connection keeps a repeated set-up from opening the load twice for one click.
    connect(page.face().pgLoadBt, &QPushButton::clicked, this, &ProgramFaceCtrl::loadProgramFile, Qt::UniqueConnection);
    attach(true);
}

void ProgramFaceCtrl::attach(bool en)
{
    Ui::trv470xDldFace& f = page.face();
    DldPage::setLineEditEvent(f.projectNameLineEdit, this, &ProgramFaceCtrl::projectNameLineEditChanged,
                              &ProgramFaceCtrl::projectNameLineEditFinished, en);
    DldPage::setComboBoxEvent(f.dldModeCBox, this, &ProgramFaceCtrl::dldModeCBoxChanged, en);
    DldPage::setCheckBoxEvent(f.resetChipCkBox, this, &ProgramFaceCtrl::resetChipCkBoxClicked, en);
    DldPage::setLineEditEvent(f.baseAddrlLineEdit, this, &ProgramFaceCtrl::baseAddrlLineEditChanged,
                              &ProgramFaceCtrl::baseAddrlLineEditFinished, en);
    DldPage::setComboBoxEvent(f.encodeCBox, this, &ProgramFaceCtrl::encodeCBoxChanged, en);
}

// ---- showing the current project -------------------------------------------------------------

void ProgramFaceCtrl::resetProgramData()
{
    // Not const, because the reload below changes the current project's program data.
    ProjectImage& cur = *app.cur_project;
    project_name = cur.project_name;
    pg_dld_mode = cur.dld_mode;
    pg_reset = cur.reset_chip;
    pg_encode = cur.encode_sel;
    cur.reloadProgram();  // a failed reload leaves no program, which is what is shown then
    // The program values are read after the reload, so that address, size and CRC describe what is
    // loaded now and not the state before it.
    pg_addr = cur.program_file.pg_addr;
    pg_size = cur.getProgramSize();
    pg_bytes = cur.program_file.pg_size;
    pg_crc = cur.program_file.pg_crc;
    // The path is left empty when no file is loaded, even if the project still names one.
    pg_file = cur.program_file.isLoadFile() ? cur.program_file.getAbsFileName() : QString();
}

// Expects resetProgramData to have run, since it shows the panel's copy and does not read the
// project. The setters mute the handlers, so showing a project does not count as editing it.
void ProgramFaceCtrl::reflashProjectPromgramView()
{
    setProjectNameLineEditView(project_name);
    setDldModeCBox(pg_dld_mode);
    setResetChipCkBox(pg_reset);
    setBaseAddrlLineEditView(pg_addr);
    setEncodeCBox(pg_encode);
    reflashProgramView();
}

void ProgramFaceCtrl::reflashProgramView()
{
    page.face().pgPathLineEdit->setText(pg_file);
    reflashProgramSizeView();
}

QString ProgramFaceCtrl::programSizeText(const LanguageControl& lang, quint32 words, quint32 bytes, quint32 crc)
{
    // The true asks for bold numbers: 512 words and 1024 bytes show 0x200 and 1024 in bold,
    // followed by the CRC.
    return panel_text::str(lang, "PG_SIZE") + QStringLiteral(": ") + panel_text::wordsAndBytes(lang, words, bytes, true)
        + QStringLiteral(" - CRC: ") + pgCrcText(crc);
}

void ProgramFaceCtrl::reflashProgramSizeView()
{
    page.face().pgImageLabel->setText(programSizeText(*app.language, pg_size, pg_bytes, pg_crc));
}

void ProgramFaceCtrl::clearProgramView()
{
    // Forgets the file in the settings and the panel. The base address stays, and neither project
    // is touched here.
    app.face_cfg->setConfig(QStringLiteral("program_file"), QString());
    pg_file.clear();
    pg_size = 0;
    pg_bytes = 0;
    pg_crc = 0;
    reflashProgramView();
}

// ---- setters -----------------------------------------------------------------------------------

void ProgramFaceCtrl::setProjectNameLineEditView(const QString& name)
{
    panel_fields::showText(page.face().projectNameLineEdit, this, &ProgramFaceCtrl::projectNameLineEditChanged,
                           &ProgramFaceCtrl::projectNameLineEditFinished, name);
}

void ProgramFaceCtrl::setDldModeCBox(int index)
{
    panel_fields::showIndex(page.face().dldModeCBox, this, &ProgramFaceCtrl::dldModeCBoxChanged, index);
}

void ProgramFaceCtrl::setResetChipCkBox(bool checked)
{
    panel_fields::showChecked(page.face().resetChipCkBox, this, &ProgramFaceCtrl::resetChipCkBoxClicked, checked);
}

void ProgramFaceCtrl::setBaseAddrlLineEditView(qint64 addr)
{
    // Shown without a prefix, because the change handler reads the field back as plain hexadecimal
    // digits: address 256 appears as "100".
    panel_fields::showText(page.face().baseAddrlLineEdit, this, &ProgramFaceCtrl::baseAddrlLineEditChanged,
                           &ProgramFaceCtrl::baseAddrlLineEditFinished, panel_text::hex(addr));
}

void ProgramFaceCtrl::setEncodeCBox(int index)
{
    panel_fields::showIndex(page.face().encodeCBox, this, &ProgramFaceCtrl::encodeCBoxChanged, index);
}

// ---- handlers ------------------------------------------------------------------------------------

void ProgramFaceCtrl::projectNameLineEditChanged(const QString& text)
{
    // Empty while retyping is allowed: the edit project and project_name keep the last accepted
    // name until editing finishes.
    if (text.isEmpty())
        return;
    const ProjectNameCheck check = ProjectImage::checkProjectName(text);
    if (!check.ok) {
        // Runs this handler again with the accepted characters (an empty text does nothing).
        page.face().projectNameLineEdit->setText(check.text);
        return;
    }
    // The edit project is written even when the name equals the panel's copy, while the settings
    // are written on a change alone.
    app.edit_project->setProjectName(text);
    if (text != project_name) {
        project_name = text;
        app.face_cfg->setConfig(QStringLiteral("project_name"), text);
    }
}

void ProgramFaceCtrl::projectNameLineEditFinished()
{
    // Puts back the last accepted name, muted, so the restored text is not handled as a new edit.
    if (page.face().projectNameLineEdit->text().isEmpty())
        setProjectNameLineEditView(project_name);
}

void ProgramFaceCtrl::dldModeCBoxChanged(int index)
{
    // The range check also drops index -1, which an empty selection reports. An unchanged mode
    // stops here too, so in that case the edit project is not written either.
    if (index < DLD_VEXA_CHIP || index > DLD_CHIP_ONLY || index == pg_dld_mode)
        return;
    pg_dld_mode = index;
    app.edit_project->dld_mode = index;
    app.face_cfg->setConfig(QStringLiteral("pj_dld_mode"), index);
    // The offline limit has no use when downloading straight to the chip, so its group follows the
    // new mode at once.
    setOfflineGroupView(index);
}

void ProgramFaceCtrl::setOfflineGroupView(int dld_mode)
{
    // Only a change is applied; the offline panel sets the same group when a project is shown.
    QGroupBox* group = page.face().offlineGroupBox;
    const bool hidden = dld_mode == DLD_CHIP_ONLY;
    // isHidden reports the group's own hidden flag. isVisible would also be false while another
    // tab is in front, and would then misjudge the state.
    if (group->isHidden() != hidden)
        group->setHidden(hidden);
}

void ProgramFaceCtrl::resetChipCkBoxClicked(bool checked)
{
    // Written before the comparison, so the edit project gets the value even if the panel already
    // shows it.
    app.edit_project->reset_chip = checked;
    if (checked != pg_reset) {
        pg_reset = checked;
        app.face_cfg->setConfig(QStringLiteral("reset_chip"), checked);
    }
}

void ProgramFaceCtrl::baseAddrlLineEditChanged(const QString& text)
{
    // The loaded program moves with the address, without reading its file again.
    const std::optional<qint64> addr =
        panel_fields::takeNumber(page.face().baseAddrlLineEdit, text, panel_fields::Base::Hex,
                                 [this](qint64 v) { return app.edit_project->setProgramAddr(v); }, addr_suggesting);
    // No value comes back for an empty or corrected text. Typing "1G" cuts the field to "1", the
    // nested run stores address 1, and the outer run has nothing left to do. An accepted address
    // is already in the edit project through the lambda, leaving the panel's copy and the settings
    // to update.
    if (addr && *addr != pg_addr) {
        pg_addr = *addr;
        app.face_cfg->setConfig(QStringLiteral("pg_addr"), *addr);
    }
}

void ProgramFaceCtrl::baseAddrlLineEditFinished()
{
    // Leaving the field empty brings back the last accepted address in hexadecimal.
    if (page.face().baseAddrlLineEdit->text().isEmpty())
        setBaseAddrlLineEditView(pg_addr);
}

void ProgramFaceCtrl::encodeCBoxChanged(int index)
{
    // Ignores index -1 and anything else that is not one of the two encodings, so the edit project
    // keeps its valid value.
    if (index != UN_ENCODE_MEM && index != ENCODE_MEM)
        return;
    app.edit_project->encode_sel = index;
    if (index != pg_encode) {
        pg_encode = index;
        app.face_cfg->setConfig(QStringLiteral("pg_encode"), index);
    }
}
