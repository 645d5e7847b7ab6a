// RollCodeCtrl: the rolling-code page of the download dialog's tab widget. The operator switches
// the rolling code on and chooses its memory area, address, length, start value and step; the
// page also shows, after each burn, the next serial the serial store will give.
//
// Changes go into the edit project and the settings; the view shows the current project. Invalid
// typing is corrected in place. publishCurrentRollCode is the one operation that runs on the
// download worker thread: it reaches the value field only through the page's roll_code_updated
// signal (sendRollCodeMeg).
//
// Decisions where the behaviour was open:
// - A length chosen while the address lies at or beyond the end of its area (nothing would fit):
//   the address is first brought back inside the area (checkAndResetRollAddr), then the chosen
//   length is offered again (or the longest that fits). The panel, the edit project and the
//   settings always agree on the length.
// - An area switch stores the converted value with the area, address and length, so a restart
//   reads the same units back.
#pragma once

#include "workstation/dld_page_ctrl.h"

#include <QList>
#include <QString>

#include <mutex>

class SerialSourceCtrl;

class RollCodeCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    explicit RollCodeCtrl(DldPage& page);

    // ---- set-up passes ----
    // Puts the drop-down-fitting combo box in place of the area and length boxes.
    void initFaceWidget() override;
    // Tab title, check box text and labels; rebuilds the area box with the panel's area.
    void reflashFaceView() override;
    // Attaches the handlers.
    void initFaceView() override;
    // After a chip change: the area list of the edit project's new chip.
    void reflashChipChange() override { reflashAreaView(); }
    // After a chip chosen in the chip menu.
    void checkChipSwitch() override { checkAndResetRollAddr(); }

    // ---- showing the current project ----
    // Copies the current project into the panel state.
    void resetRollCodeParam();
    // Shows the panel state in every widget with the handlers muted, rebuilding both boxes.
    void reflashParamView();
    // Takes the area list of the edit project's chip and rebuilds the area box.
    void reflashAreaView();
    // Offers the panel's address to the edit project again; a refused one is replaced by the
    // suggestion, in the edit project, the panel and the settings.
    void checkAndResetRollAddr();

    // ---- production (download worker thread) ----
    // Publishes the current project's rolling code (after a burn: the next serial the serial
    // store will give): in the custom configuration mode the text goes into the settings and the
    // settings file is written at once (a failed write is reported in a box); a changed text
    // reaches the value field through the page.
    void publishCurrentRollCode();
    // Interface thread: shows a value text with the handlers muted.
    void setRollingCodeDataLineEditView(const QString& txt);

    // The "Serial source" group below the rolling code's fields.
    SerialSourceCtrl* serialSource() const { return m_source; }

    // ---- panel state ----
    bool rollEnabled() const { return roll_en; }
    QList<int> areaList() const { return area_list; }
    int rollArea() const { return roll_area; }
    qint64 rollAddr() const { return roll_addr; }
    int rollMaxLen() const { return roll_max_len; }
    qint64 rollSize() const { return roll_size; }
    QString rollData() const;
    qint64 rollStep() const { return roll_step; }

    // ---- handlers ----
    void rollingCodeEnCheckBoxClicked(bool checked);
    void rollingCodeAreaComboBoxChanged(int index);
    void rollingCodeAddrLineEditChanged(const QString& text);
    void rollingCodeAddrLineEditFinished();
    void rollingCodeSizeComboBoxChanged(int index);
    void rollingCodeDataLineEditChanged(const QString& text);
    void rollingCodeDataLineEditFinished();
    void rollingCodeStepLineEditChanged(const QString& text);
    void rollingCodeStepLineEditFinished();

private:
    void attach(bool en);
    void resetRollingCodeAreaComboBoxView();
    void resetRollingCodeSizeComboBoxView();
    void setRollingCodeEnCheckBoxView(bool checked);
    void setRollingCodeAddrLineEditView(qint64 addr);
    void setRollingCodeSizeComboBoxView(qint64 size);
    void setRollingCodeStepLineEditView(qint64 step);
    // The panel's value text (shared with the worker thread).
    void setRollData(const QString& txt);
    // The edit project's value text becomes the panel's and the setting's.
    void takeProjectRollData();

    bool roll_en = false;
    QList<int> area_list;
    int roll_area = 0;
    qint64 roll_addr = 0;
    int roll_max_len = 0;  // the length box offers 1 to this
    qint64 roll_size = 0;
    qint64 roll_step = 1;

    mutable std::mutex data_mutex;
    QString roll_data;  // guarded by data_mutex

    // Nesting of replacements by a suggestion (a refused suggestion is not chased).
    int addr_suggesting = 0;
    int step_suggesting = 0;
    SerialSourceCtrl* m_source = nullptr;
};
