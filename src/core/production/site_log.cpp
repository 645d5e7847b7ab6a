/*
 * Passes each log call on to the plain log unchanged, after handing the text of a numbered title
 * to the title callback when one is set; list items are joined without a separator.
 */
#include "production/site_log.h"

void SiteLog::logViewUpdate(const QString& txt, const QString& color, bool br, bool clear, int head, bool tail)
{
    if (head == dld_head::NUMBER && m_on_title)
        m_on_title(txt);
    m_plain.logViewUpdate(txt, color, br, clear, head, tail);
}

void SiteLog::logViewListUpdate(const QStringList& txt_items, const QStringList& color_items, bool br, bool clear,
                                int head, bool tail)
{
    if (head == dld_head::NUMBER && m_on_title)
        m_on_title(txt_items.join(QString()));
    m_plain.logViewListUpdate(txt_items, color_items, br, clear, head, tail);
}
