/*
 * Builds plain lines from head, body and elapsed time, and hands them to a writer. Both log calls
 * end in line(), which keeps the step number and start time under one lock.
 */
#include "download/plain_text_log.h"

PlainTextLog::PlainTextLog(LineWriter writer) : m_writer(std::move(writer)) {}

QString PlainTextLog::paramHead(int depth)
{
    // Depth 2 gives ": = = => "; a negative depth counts as 0.
    return QStringLiteral(": ") + QStringLiteral("= ").repeated(qMax(depth, 0)) + QStringLiteral("=> ");
}

void PlainTextLog::logViewUpdate(const QString& txt, const QString&, bool, bool clear, int head, bool tail)
{
    line(txt, clear, head, tail);
}

void PlainTextLog::logViewListUpdate(const QStringList& txt_items, const QStringList&, bool, bool clear, int head,
                                     bool tail)
{
    line(txt_items.join(QString()), clear, head, tail);
}

void PlainTextLog::line(const QString& body, bool clear, int head, bool tail)
{
    QString text;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (clear) {
            m_number = 1;
            m_start = now;
        }
        if (head == dld_head::NUMBER)
            text = QStringLiteral("%1. ").arg(m_number++);
        else if (head >= dld_head::PARAM)
            text = paramHead(head - dld_head::PARAM);
        text += body;
        if (tail) {
            // Without an earlier clear, the time starts at this line and shows 0.000s.
            if (!m_start)
                m_start = now;
            const double seconds = std::chrono::duration<double>(now - *m_start).count();
            text += QStringLiteral(" (%1s)").arg(seconds, 0, 'f', 3);
        }
    }
    // Called after the lock is released, so a writer that logs a line itself does not block.
    if (m_writer)
        m_writer(text, clear);
}
