#include "cli_command.h"

#include "arguments.h"

#include <QJsonDocument>

#include <cstdio>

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
    std::fflush(stdout);
}

void CliOutput::finish()
{
    if (!m_json || (m_streamed && m_obj.isEmpty()))
        return;
    printObject(m_obj);
}
