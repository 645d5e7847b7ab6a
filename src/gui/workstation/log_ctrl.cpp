/*
 * Both calls build the finished line before handing it to the page, and both pass `clear` to
 * builder and page alike, so the numbering and the pane start over together.
 */
#include "workstation/log_ctrl.h"

LogCtrl::LogCtrl(DldPage& page_, LogLineBuilder::Clock clock) : DldPageCtrl(page_), m_builder(std::move(clock)) {}

void LogCtrl::logViewUpdate(const QString& txt, const QColor& color, bool br, bool clear, int head, bool tail)
{
    page.sendToLogView(m_builder.line(txt, color, br, clear, head, tail), clear);
}

void LogCtrl::logViewListUpdate(const QStringList& txt_items, const QVector<QColor>& color_items, bool br, bool clear,
                                int head, bool tail)
{
    page.sendToLogView(m_builder.listLine(txt_items, color_items, br, clear, head, tail), clear);
}
