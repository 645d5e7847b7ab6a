// Runs a whole program (usually trv470x-cli) to its end with QProcess, for tests that drive the
// executables as an operator's shell would.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <utility>

namespace testcommon {

struct ProgramRun {
    int rc = -1;  // exit status; -1 when the program crashed or did not end in time
    QByteArray out;
    QByteArray err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

struct ProgramStart {
    QString program = QStringLiteral(TRV_BINARY_DIR "/src/cli/trv470x-cli");
    QStringList args;
    QString folder;  // working folder; empty: the test's
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QByteArray input;  // standard input, closed after it
    int timeout_ms = 60000;
};

// Starts the program, feeds its standard input and waits for its end (killing it after the time
// limit).
inline ProgramRun runProgram(const ProgramStart& s)
{
    QProcess p;
    p.setProcessEnvironment(s.env);
    if (!s.folder.isEmpty())
        p.setWorkingDirectory(s.folder);
    p.start(s.program, s.args);
    ProgramRun r;
    if (!p.waitForStarted(5000))
        return r;
    p.write(s.input);
    p.closeWriteChannel();
    if (!p.waitForFinished(s.timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Runs the program as a shell would with `redirect` after its command line ("| head -n 2",
// ">/dev/full"): the exit status is the program's own, the output what reaches the end of the
// pipe, the error output the program's.
inline ProgramRun runRedirected(ProgramStart s, const QString& redirect)
{
    s.args.prepend(s.program);
    s.args.prepend(QStringLiteral("\"$0\" \"$@\" %1; exit ${PIPESTATUS[0]}").arg(redirect));
    s.args.prepend(QStringLiteral("-c"));
    s.program = QStringLiteral("/bin/bash");
    return runProgram(s);
}

// The objects of an output of one JSON object per line; each line must parse.
inline QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError e{};
        const QJsonDocument d = QJsonDocument::fromJson(line, &e);
        EXPECT_EQ(e.error, QJsonParseError::NoError) << line.constData();
        objects << d.object();
    }
    return objects;
}

} // namespace testcommon
