#include "cli_command.h"

#include "arguments.h"

#include <QJsonDocument>

#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> output_failure_told{false};
// The error of the first write to standard output that failed, 0 while none did.
std::atomic<int> output_errno{0};

void noteOutputError(int error)
{
    int none = 0;
    if (error != 0)
        output_errno.compare_exchange_strong(none, error);
}

} // namespace

bool standardOutputWritten(QString* why)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    noteOutputError(errno);
    const int error = output_errno.load();
    QString reason;
    if (platform::stdoutReaderGone())
        reason = QStringLiteral("its reader went away");
    else if (error != 0)
        reason = QString::fromLocal8Bit(std::strerror(error));
    if (why)
        *why = reason.isEmpty() ? QStringLiteral("cannot write standard output")
                                : QStringLiteral("cannot write standard output (%1)").arg(reason);
    output_failure_told = true;
    return false;
}

bool standardOutputFailureTold()
{
    return output_failure_told.load();
}

CliOutput::CliOutput(bool json) : m_json(json) {}

void CliOutput::line(const QString& text)
{
    if (m_json)
        return;
    std::fputs(outputText(text).constData(), stdout);
    std::fputc('\n', stdout);
}

void CliOutput::error(const QString& text)
{
    if (m_json)
        m_obj.insert(QStringLiteral("error"), text);
    std::fputs(outputText(QStringLiteral("error: ") + text).constData(), stderr);
    std::fputc('\n', stderr);
}

void CliOutput::printObject(const QJsonObject& obj)
{
    if (!m_json)
        return;
    m_streamed = true;
    const QByteArray doc = QJsonDocument(obj).toJson(QJsonDocument::Compact);
    std::fwrite(doc.constData(), 1, static_cast<size_t>(doc.size()), stdout);
    std::fputc('\n', stdout);
    // A reader of the pipe sees each object (one per chip) as it is printed, and an object
    // printed is never lost to a process that ends abruptly afterwards.
    errno = 0;
    if (std::fflush(stdout) != 0)
        noteOutputError(errno);
}

void CliOutput::finish()
{
    if (!m_json || (m_streamed && m_obj.isEmpty()))
        return;
    printObject(m_obj);
}
