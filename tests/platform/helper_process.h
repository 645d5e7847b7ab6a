// The test program re-executed as a helper process: it runs the disabled test
// PlatformHelper.DISABLED_Run, which does what TRV_HELPER_MODE asks and reports one
// "HELPER:<word>" line on standard output.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

class HelperProcess {
public:
    // mode "claim" (TRV_HELPER_NAME): claims the name, reports claimed/refused and, when
    //   claimed, holds it until its standard input is closed.
    // mode "selfdelete" (TRV_HELPER_TARGET, TRV_HELPER_FOLDER): starts the self-deletion,
    //   reports started/refused and stays alive until its standard input is closed.
    explicit HelperProcess(const QString& mode, const QProcessEnvironment& extra = QProcessEnvironment());
    ~HelperProcess();

    // The word of the helper's report line; empty when none came within the timeout.
    QString report(int timeout_ms = 10000);
    void closeInput() { m_proc.closeWriteChannel(); }
    bool waitForExit(int timeout_ms = 10000) { return m_proc.waitForFinished(timeout_ms); }
    void kill() { m_proc.kill(); m_proc.waitForFinished(5000); }
    qint64 pid() const { return m_proc.processId(); }

private:
    QProcess m_proc;
    QByteArray m_out;
};
