// The engine's log of one site the station found: plain lines for the caller, and the numbered
// titles as the site's current step.
#pragma once

#include "download/dld_log.h"
#include "download/plain_text_log.h"

#include <QString>
#include <QStringList>

#include <functional>

class SiteLog : public DldLog {
public:
    SiteLog(PlainTextLog::LineWriter writer, std::function<void(const QString&)> on_title)
        : m_plain(std::move(writer)), m_on_title(std::move(on_title))
    {
    }
    void logViewUpdate(const QString& txt, const QString& color, bool br, bool clear, int head, bool tail) override;
    void logViewListUpdate(const QStringList& txt_items, const QStringList& color_items, bool br, bool clear,
                           int head, bool tail) override;

private:
    PlainTextLog m_plain;
    std::function<void(const QString&)> m_on_title;
};
