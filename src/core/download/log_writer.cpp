/*
 * Gives the programmer workers one short call for each kind of log line. Every line passes open()
 * before it reaches the log; the calls differ in head, color and whether the elapsed time follows.
 */
#include "download/log_writer.h"

#include "language/language_control.h"

LogWriter::LogWriter(const LanguageControl& language) : m_language(language) {}

QString LogWriter::str(const char* key) const
{
    return m_language.getStr(key);
}

bool LogWriter::open() const
{
    // The gate is read anew for each line, so closing it silences a worker in the middle of a
    // step.
    return m_log && (!m_gate || m_gate->load());
}

void LogWriter::numbered(const QString& text, const QString& color, bool clear, bool tail)
{
    if (open())
        m_log->logViewUpdate(text, color, false, clear, dld_head::NUMBER, tail);
}

void LogWriter::title(const char* key, bool clear)
{
    numbered(str(key), dld_color::BLACK, clear, false);
}

void LogWriter::result(bool ok)
{
    // The last argument asks for the elapsed time, which ordinary parameter lines leave out.
    param(ok ? str("RET_SUCCESS") : str("RET_FAIL"), ok ? dld_color::SUCCESS : dld_color::FAIL, true);
}

void LogWriter::param(const QString& text, const QString& color, bool tail)
{
    if (open())
        m_log->logViewUpdate(text, color, false, false, dld_head::PARAM, tail);
}

void LogWriter::paramList(const QStringList& texts, const QStringList& colors)
{
    if (open())
        m_log->logViewListUpdate(texts, colors, false, false, dld_head::PARAM, false);
}

void LogWriter::plainList(const QStringList& texts, const QStringList& colors)
{
    if (open())
        m_log->logViewListUpdate(texts, colors, false, false, dld_head::NONE, false);
}
