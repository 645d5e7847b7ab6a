// Shared set-up of the download window tests: the real main window headless on the simulated
// programmer (the panels' fixture: a fresh working folder, a desktop that answers dialogs and
// boxes), a download controller on a clock the test moves, a program loaded through the program
// panel, and readers of the log pane and the settings file.
#pragma once

#include "../panels/panel_fixture.h"

#include "workstation/chip_fun_ctrl.h"
#include "workstation/dld_project_ctrl.h"
#include "workstation/vexa_connect_ctrl.h"
#include "workstation/vexa_project_ctrl.h"

#include "download/worker_guard.h"
#include "settings/tool_config.h"
#include "ledger/audit_entry.h"
#include "ledger/store_location.h"
#include "ledger/serial_ledger.h"
#include "settings/tool_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <atomic>
#include <memory>

class DownloadWindowTest : public PanelTest {
protected:
    // The window, connected to the programmer; the 2-second rule runs on `now`.
    void startWindow()
    {
        start();
        connectWindow();
    }
    // Closes the window (the settings file is written) and starts a new one in the same folder.
    void restartWindow()
    {
        restart();
        connectWindow();
    }
    void connectWindow()
    {
        ASSERT_TRUE(waitFor([this] { return app().vexa->isOpen() && app().vexa->isVexaOk(); }));
        dldCtrl().setClock([this] { return now.load(); });
    }
    DldProjectCtrl& dldCtrl() { return *dlg().ctrlAs<DldProjectCtrl>(DldPage::DLD_PJ); }
    VexaProjectCtrl& vexaCtrl() { return *dlg().ctrlAs<VexaProjectCtrl>(DldPage::VEXA_PJ); }
    ChipFunCtrl& funCtrl() { return *dlg().ctrlAs<ChipFunCtrl>(DldPage::FUN); }
    VexaConnectCtrl& monitor() { return *window->connectCtrl(); }
    WorkerGuard& guard() { return dlg().workerGuard(); }

    // A 16-word program loaded in custom mode, the download mode chosen, and the rolling code
    // switched on (value "0000 0000 0000", step 1, in program memory at 7FC) when `roll`.
    void prepareProject(int dld_mode, bool roll = true)
    {
        loadProgram(writeBin(QStringLiteral("lamp.bin"), program(16)));
        f().dldModeCBox->setCurrentIndex(dld_mode);
        if (roll != f().rollingCodeEnCheckBox->isChecked())
            f().rollingCodeEnCheckBox->click();
        retype(f().rollingCodeAddrLineEdit, QStringLiteral("7FC"));
        flush();
    }

    // "0000 0000 000n": serial n of the default three-word rolling code.
    static QString serial(int n)
    {
        return QStringLiteral("0000 0000 %1").arg(n, 4, 16, QLatin1Char('0')).toUpper();
    }

    // A configuration file of a mode-2 job with a rolling code at 0x700 starting at
    // `first_serial`, saved as job.ini in the working folder.
    QString saveJob(int first_serial)
    {
        ProjectImage job(QStringLiteral("Job"));
        job.setNameOfChip(*app().chip, QStringLiteral("TRV4710-E10"));
        job.program_file.pg_data = program(16);
        job.program_file.pg_size = 32;
        job.program_file.setProgramCrc();
        job.dld_mode = DLD_CHIP_ONLY;
        job.roll_en = true;
        job.setRollAddr(0x700);
        job.setRollCodeDatas(serial(first_serial));
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("job.ini"));
        EXPECT_TRUE(job.saveToConfigFile(path));
        return path;
    }
    // The configuration file loaded in the imported mode.
    void loadJob(const QString& path)
    {
        f().cfgComboBox->setCurrentIndex(DldPage::CFG_MODE_FILE);
        desk().open_answers.push_back(path);
        f().loadCfgBt->click();
        flush();
    }

    // The window's store gets the users eve (engineer), olga (operator) and sam (supervisor),
    // their passwords NAME-pw; returns where it is.
    static StoreLocation addStoreUsers()
    {
        StoreLocation where;
        QString error;
        EXPECT_TRUE(store_location::choose(QString(), ToolConfig::read(), &where, &error)) << error.toStdString();
        SerialLedger l;
        EXPECT_TRUE(l.open(where, &error)) << error.toStdString();
        EXPECT_TRUE(l.addUser(QStringLiteral("eve"), UserRole::Engineer, "eve-pw", true, &error));
        EXPECT_TRUE(l.addUser(QStringLiteral("olga"), UserRole::Operator, "olga-pw", false, &error));
        EXPECT_TRUE(l.addUser(QStringLiteral("sam"), UserRole::Supervisor, "sam-pw", false, &error));
        return where;
    }
    // The audit trail of the store at `where`, oldest first.
    static QList<AuditEntry> auditRows(const StoreLocation& where)
    {
        SerialLedger l;
        QList<AuditEntry> rows;
        QString error;
        EXPECT_TRUE(l.open(where, &error)) << error.toStdString();
        EXPECT_TRUE(l.forEachAudit(QDateTime(), [&](const AuditEntry& e) {
            rows << e;
            return true;
        }, &error)) << error.toStdString();
        return rows;
    }

    // A test whose burns fail chip after chip on purpose: the window's programmer must not stop
    // by itself (its health rule switched off in the tool settings).
    static void keepSiteRunning()
    {
        ToolSettings::setValue(QStringLiteral("production/stop_after_failures"), QStringLiteral("0"));
        ToolSettings::setValue(QStringLiteral("production/yield_window"), QStringLiteral("0"));
    }

    // A click on the download button and the end of its worker (the guard free, the end signal
    // delivered).
    void downloadOnce()
    {
        f().dldButton->click();
        ASSERT_TRUE(waitFor([this] { return !guard().isBusy() && !dldCtrl().dldState(); }, 15000));
        flush();
    }

    // The log pane as plain text, one entry per line.
    QStringList pane()
    {
        QStringList lines;
        for (QTextBlock b = f().plainTextEdit->document()->begin(); b.isValid(); b = b.next())
            lines << b.text();
        return lines;
    }
    // The numbered lines without their numbers and times ("Stop", "Download failed!", ...).
    QStringList paneTitles()
    {
        QStringList titles;
        const QRegularExpression numbered(QStringLiteral("^\\d+\\.(.*?)( \\(\\d+\\.\\d{3}s\\))?$"));
        for (const QString& l : pane()) {
            const QRegularExpressionMatch m = numbered.match(l);
            if (m.hasMatch())
                titles << m.captured(1);
        }
        return titles;
    }

    // The settings file in the working folder, as written to disk ({} when absent or unreadable).
    static QJsonObject settingsOnDisk()
    {
        QFile file(MainDlg::settingsFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The result label as it reads.
    QString resultText()
    {
        QTextDocument doc;
        doc.setHtml(f().dldRetLabel->text());
        return doc.toPlainText();
    }

    std::atomic<double> now{1000.0};
};
