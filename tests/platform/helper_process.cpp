/*
 * Gives a test a second real process by starting the same test binary again, filtered down to one
 * disabled test. The constructor hands over the mode and its parameters as environment variables.
 * The child does the job, writes one prefixed line and, while it has something to hold, blocks on
 * its standard input. The parent picks that line out of the output and ends the child by closing
 * its input or killing it.
 */
#include "helper_process.h"

#include "platform/platform.h"
#include "fun/function.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

HelperProcess::HelperProcess(const QString& mode, const QProcessEnvironment& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    // Inserted last, so the mode wins over an entry of that name in extra.
    env.insert(QStringLiteral("TRV_HELPER_MODE"), mode);
    m_proc.setProcessEnvironment(env);
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    m_proc.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=PlatformHelper.DISABLED_Run"), QStringLiteral("--gtest_also_run_disabled_tests")});
}

HelperProcess::~HelperProcess()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }
}

QString HelperProcess::report(int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        m_out += m_proc.readAllStandardOutput();
        const int at = m_out.indexOf("HELPER:");
        if (at >= 0) {
            // A report counts once its newline has arrived; a partial line stays in m_out for the
            // next round. 7 is the length of the prefix.
            const int end = m_out.indexOf('\n', at);
            if (end > at)
                return QString::fromUtf8(m_out.mid(at + 7, end - at - 7));
        }
        if (timer.elapsed() > timeout_ms || m_proc.state() == QProcess::NotRunning)
            return QString();
        m_proc.waitForReadyRead(100);
    }
}

namespace {

void say(const char* word)
{
    std::printf("HELPER:%s\n", word);
    // Standard output is a pipe here and is buffered; without the flush the parent would wait for
    // a word the child holds back while blocked on its input.
    std::fflush(stdout);
}

} // namespace

TEST(PlatformHelper, DISABLED_Run)
{
    const QByteArray mode = qgetenv("TRV_HELPER_MODE");
    if (mode == "claim") {
        const std::unique_ptr<platform::NameClaim> claim = platform::claimName(qgetenv("TRV_HELPER_NAME").toStdString());
        say(claim ? "claimed" : "refused");
        if (claim) {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
        }
    } else if (mode == "selfdelete") {
        const std::vector<std::string> markers{Function::FOLDER_BUILD_MARKER.toStdString(),
                                               (Function::SUPPORT_FOLDER + "/" + Function::FOLDER_BUILD_MARKER).toStdString()};
        const bool ok = platform::startSelfDeletion(qgetenv("TRV_HELPER_TARGET").toStdString(),
                                                    qgetenv("TRV_HELPER_FOLDER") == "1", markers);
        say(ok ? "started" : "refused");
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    } else {
        GTEST_SKIP() << "only run as a helper process";
    }
}
