// ProgramFaceCtrl: the "Download program configuration" group of the download dialog. The
// operator names the project, chooses the download mode, the reset after download, the base
// address and the read protection, and loads the program file; the group shows the program's
// size and checksum.
//
// Every change goes into the edit project and the settings, whatever project is current; the
// view shows the current project (the configuration-mode panel copies it in with
// resetProgramData and reflashProjectPromgramView). Invalid typing in the name and base-address
// fields is corrected in place. The load dialog goes through the installed Desktop.
#pragma once

#include "workstation/dld_page_ctrl.h"

#include "project/program_file.h"

#include <QString>

#include <optional>

// (ok, error[, word index, word value]) of checkAndLoadProgramFile. error: 0 the file did not
// load or holds no program; the program length in words when it does not fit; -1 forbidden
// data, with the first offending word's index and value.
struct ProgramLoadCheck {
    bool ok = false;
    qint64 error = 0;
    std::optional<int> index;
    std::optional<quint64> value;
    // A HEX file that did not load: what is wrong and on which line (0: no single line).
    HexError hex_error = HexError::None;
    int hex_line = 0;
};

class LanguageControl;

class ProgramFaceCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    explicit ProgramFaceCtrl(DldPage& page);

    // ---- set-up passes ----
    // Puts the drop-down-fitting combo box in place of the download mode box.
    void initFaceWidget() override;
    // Fills both combo boxes with their items, without selection.
    void initFaceConfig() override;
    // Every caption; refills both combo boxes with the current selection; the size label.
    void reflashFaceView() override;
    // Connects the load button and attaches the handlers.
    void initFaceView() override;
    // After a chip chosen in the chip menu.
    void checkChipSwitch() override { checkAndResetProject(); }

    // ---- showing the current project ----
    // Copies the current project into the panel state (reloading a changed program file).
    void resetProgramData();
    // Shows the panel state in every widget, with the handlers muted.
    void reflashProjectPromgramView();
    // Shows the program path and refreshes the size label.
    void reflashProgramView();
    // The size label from the panel state.
    void reflashProgramSizeView();
    // "Program size: <b>0x800</b> words (<b>4096</b> bytes) - CRC: 0x0001FE00" in the language
    // of `lang`.
    static QString programSizeText(const LanguageControl& lang, quint32 words, quint32 bytes, quint32 crc);

    // ---- program file ----
    // The load dialog: asks for a file, loads and checks it, shows the result.
    void loadProgramFile();
    // Loads `path` into the edit project and checks it against its chip; unless `only_load`,
    // asks whether a HEX file's start address should become the base address.
    ProgramLoadCheck checkAndLoadProgramFile(const QString& path, bool only_load = false);
    // After a chip change: loads and checks the edit project's program file again (no
    // question); on failure the program is dropped from the panel and the settings, silently.
    void checkAndResetProject();
    // Drops the program from the panel and the settings (program_file ""), empties the path
    // field and refreshes the size label.
    void clearProgramView();

    // ---- panel state ----
    QString projectName() const { return project_name; }
    int dldMode() const { return pg_dld_mode; }
    bool resetChip() const { return pg_reset; }
    int encode() const { return pg_encode; }
    qint64 baseAddr() const { return pg_addr; }
    quint32 programWords() const { return pg_size; }
    quint32 programCrc() const { return pg_crc; }
    QString programFile() const { return pg_file; }

    // ---- handlers ----
    void projectNameLineEditChanged(const QString& text);
    void projectNameLineEditFinished();
    void dldModeCBoxChanged(int index);
    void resetChipCkBoxClicked(bool checked);
    void baseAddrlLineEditChanged(const QString& text);
    void baseAddrlLineEditFinished();
    void encodeCBoxChanged(int index);

private:
    // ---- setters: show a value without running its handler ----
    void setProjectNameLineEditView(const QString& name);
    void setDldModeCBox(int index);
    void setResetChipCkBox(bool checked);
    void setBaseAddrlLineEditView(qint64 addr);
    void setEncodeCBox(int index);

    void attach(bool en);
    void fillComboBoxes();
    void setOfflineGroupView(int dld_mode);
    // The relocation question for a HEX file starting at `start`; may change pg_addr.
    void askRelocation(quint32 start);

    QString project_name;
    int pg_dld_mode = 0;
    bool pg_reset = false;
    int pg_encode = 0;
    qint64 pg_addr = 0;   // base address, in words
    quint32 pg_size = 0;  // program length, in words
    quint32 pg_bytes = 0; // program length, in bytes
    quint32 pg_crc = 0;
    QString pg_file;      // absolute path of the program file, or ""
    // Nesting of replacements by a suggested address (a refused suggestion is not chased).
    int addr_suggesting = 0;
};
