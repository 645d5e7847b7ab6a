// DldLogView: the log of a programmer worker (download engine, programmer-function engine) shown
// in the download dialog's log pane. It hands both log operations, unchanged, to the page's log
// controller (LogCtrl), turning the colour texts into colours: "" is black. Lines are dropped
// while the page has no log controller. Called from the worker threads and, for the stop line of
// a download, from the interface thread.
#pragma once

#include "download/dld_log.h"

class DldPage;

class DldLogView : public DldLog {
public:
    explicit DldLogView(DldPage& page) : m_page(page) {}

    void logViewUpdate(const QString& txt, const QString& color, bool br, bool clear, int head,
                       bool tail) override;
    void logViewListUpdate(const QStringList& txt_items, const QStringList& color_items, bool br, bool clear,
                           int head, bool tail) override;

private:
    DldPage& m_page;
};
