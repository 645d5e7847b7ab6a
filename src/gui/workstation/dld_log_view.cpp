/*
 * Passes a worker's log lines to the page's log controller, and lets a line that clears the log
 * release the stored note, which the mutex guards between threads.
 */
#include "workstation/dld_log_view.h"

#include "workstation/dld_page.h"
#include "workstation/log_ctrl.h"

#include <QColor>
#include <QVector>

namespace {

QColor colorOf(const QString& name)
{
    // QColor built from an empty name is invalid, hence the explicit black.
    return name.isEmpty() ? QColor(0, 0, 0) : QColor(name);
}

} // namespace

void DldLogView::setStartNote(const QString& txt, const QString& color)
{
    std::lock_guard<std::mutex> lock(m_note_mutex);
    m_note = txt;
    m_note_color = color;
}

void DldLogView::writeStartNote()
{
    QString note;
    QString color;
    {
        std::lock_guard<std::mutex> lock(m_note_mutex);
        // The swap empties m_note, so later clearing lines add no note; the lock ends before the
        // log call.
        note.swap(m_note);
        color = m_note_color;
    }
    if (note.isEmpty())
        return;
    if (LogCtrl* log = m_page.logCtrl())
        log->logViewUpdate(note, colorOf(color), false, false, dld_head::PARAM, false);
}

void DldLogView::logViewUpdate(const QString& txt, const QString& color, bool br, bool clear, int head, bool tail)
{
    if (LogCtrl* log = m_page.logCtrl())
        log->logViewUpdate(txt, colorOf(color), br, clear, head, tail);
    if (clear)
        writeStartNote();
}

void DldLogView::logViewListUpdate(const QStringList& txt_items, const QStringList& color_items, bool br, bool clear,
                                   int head, bool tail)
{
    LogCtrl* log = m_page.logCtrl();
    // Returning here keeps a pending note, while logViewUpdate uses it up even without a log
    // controller.
    if (!log)
        return;
    QVector<QColor> colors;
    colors.reserve(color_items.size());
    for (const QString& c : color_items)
        colors.append(colorOf(c));
    log->logViewListUpdate(txt_items, colors, br, clear, head, tail);
    if (clear)
        writeStartNote();
}
