// Shared set-up of the panel tests: the real main window started headless in a fresh working
// folder, a desktop that answers file dialogs and message boxes and records them, program files
// written on demand, and a restart in the same folder.
#pragma once

#include "gui_fixture.h"
#include "recording_desktop.h"

#include "../project/project_test_util.h"

#include "ui_trv470xdldface.h"

#include "main/main_dlg.h"
#include "menu/menu_ctrl.h"
#include "panels/cfg_mode_ctrl.h"
#include "panels/chip_type_image.h"
#include "panels/dld_offline_ctrl.h"
#include "panels/panel_text.h"
#include "panels/program_face_ctrl.h"
#include "panels/reset_time_sel_ctrl.h"
#include "panels/roll_code_ctrl.h"
#include "workstation/trv470x_dld_dlg.h"

#include "chip/chip_type.h"
#include "project/project_image.h"
#include "settings/face_config.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <deque>

// Answers file dialogs from queues (an empty queue answers as a cancel) and message boxes from
// a queue (then `box_answer`); records every dialog it was asked for.
struct PanelDesktop : RecordingDesktop {
    struct FileDialog {
        QString title;
        QStringList fmts;
        QString dir;
        QString name;
    };
    QList<FileDialog> open_dialogs;
    QList<FileDialog> save_dialogs;
    std::deque<QString> open_answers;
    std::deque<QString> save_answers;
    std::deque<bool> box_answers;

    bool messageBox(const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                    QWidget* parent) override
    {
        RecordingDesktop::messageBox(title, mode, icon, txt, meg, parent);
        if (box_answers.empty())
            return box_answer;
        const bool answer = box_answers.front();
        box_answers.pop_front();
        return answer;
    }
    QString openFileName(const QString& title, const QStringList& fmts, const QString& dir, QWidget*) override
    {
        open_dialogs.append({title, fmts, dir, QString()});
        return next(open_answers);
    }
    QString saveFileName(const QString& title, const QStringList& fmts, const QString& dir, const QString& name,
                         QWidget*) override
    {
        save_dialogs.append({title, fmts, dir, name});
        return next(save_answers);
    }

private:
    static QString next(std::deque<QString>& answers)
    {
        if (answers.empty())
            return QString();
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
};

class PanelTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        m_old_desktop = Desktop::install(std::make_unique<PanelDesktop>());
        app().face_cfg->setConfig(QStringLiteral("language_mode"), 1);
    }
    void TearDown() override
    {
        if (window) {
            window->save_config = false;
            window->close();
            window.reset();
        }
        Desktop::install(std::move(m_old_desktop));
        GuiTest::TearDown();
    }

    // What a new process starts with: a fresh application context (the window is closed).
    void resetProcessState() { renewApp(); }

    void start()
    {
        window = startMainWindow();
        ASSERT_NE(window->dldDlg(), nullptr);
        flush();
    }
    // Closes the window (the settings file is written) and starts a new one in the same folder,
    // as a new process would.
    void restart()
    {
        window->close();
        window.reset();
        resetProcessState();
        start();
    }
    // Delivers queued signals (message boxes, the worker's rolling code).
    static void flush()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    PanelDesktop& desk() { return static_cast<PanelDesktop&>(Desktop::current()); }
    Trv470xDldDlg& dlg() { return *window->dldDlg(); }
    Ui::trv470xDldFace& f() { return dlg().face(); }
    CfgModeCtrl& cfgCtrl() { return *dlg().ctrlAs<CfgModeCtrl>(DldPage::CFG_MODE); }
    ProgramFaceCtrl& pgCtrl() { return *dlg().ctrlAs<ProgramFaceCtrl>(DldPage::PG_FACE); }
    RollCodeCtrl& rollCtrl() { return *dlg().ctrlAs<RollCodeCtrl>(DldPage::ROLL_CODE); }
    // What a burn leaves the window (on the download's thread): the current project holds the
    // serial store's next serial (here the one after its own, as a store with nothing given back
    // says) and the rolling-code page publishes it.
    void publishNextSerial()
    {
        app().cur_project->setRollCodeDataAdd();
        rollCtrl().publishCurrentRollCode();
    }
    DldOfflineCtrl& offlineCtrl() { return *dlg().ctrlAs<DldOfflineCtrl>(DldPage::DLD_OFFLINE); }
    ResetTimeSelCtrl& rstCtrl() { return *dlg().ctrlAs<ResetTimeSelCtrl>(DldPage::RST_TIME_SEL); }
    ProjectImage& edit() { return *app().edit_project; }
    FaceConfig& cfg() { return *app().face_cfg; }

    // Types `text` into a widget, one key per character (non-ASCII ones as text events).
    static void type(QWidget* w, const QString& text)
    {
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(w, char(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    // Replaces the text of a line edit by typing `text` into it.
    static void retype(QLineEdit* line, const QString& text)
    {
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
        type(line, text);
    }
    // Empties a line edit and leaves it (Return finishes the editing).
    static void clearAndLeave(QLineEdit* line)
    {
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
        QTest::keyClick(line, Qt::Key_Return);
    }

    // Chooses a chip in the Chip menu.
    void chooseChip(const QString& name)
    {
        for (QAction* a : window->menuCtrl()->entries().chips) {
            if (a->text() == name) {
                a->trigger();
                flush();
                return;
            }
        }
        ADD_FAILURE() << "no chip " << name.toStdString();
    }

    // A program file in the working folder: raw bytes, or Intel HEX placing them at `start`.
    static QString writeBin(const QString& name, const QByteArray& data)
    {
        const QString path = QDir::current().absoluteFilePath(name);
        EXPECT_TRUE(projtest::writeFile(path, data));
        return path;
    }
    static QString writeHex(const QString& name, quint16 start, const QByteArray& data)
    {
        QByteArray text;
        for (int pos = 0; pos < data.size(); pos += 16)
            text += projtest::hexRecord(0, quint16(start + pos), data.mid(pos, 16)) + "\n";
        text += projtest::HEX_EOF + "\n";
        return writeBin(name, text);
    }
    // `words` program words counting up from 1 (no word is zero).
    static QByteArray program(int words)
    {
        QByteArray data;
        for (int i = 0; i < words; ++i) {
            data.append(char((i + 1) & 0xFF));
            data.append(char(((i + 1) >> 8) & 0xFF));
        }
        return data;
    }
    // Loads `path` through the program panel's load dialog.
    void loadProgram(const QString& path)
    {
        desk().open_answers.push_back(path);
        f().pgLoadBt->click();
        flush();
    }

    std::unique_ptr<MainDlg> window;

private:
    std::unique_ptr<Desktop> m_old_desktop;
};
