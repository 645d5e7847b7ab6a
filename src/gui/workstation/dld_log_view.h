// DldLogView: the log of a programmer worker (download engine, programmer-function engine) shown
// in the download dialog's log pane. It hands both log operations, unchanged, to the page's log
// controller (LogCtrl), turning the colour texts into colours: "" is black. Lines are dropped
// while the page has no log controller. Called from the worker threads and, for the stop line of
// a download, from the interface thread.
//
// A note set before a worker starts is written once, as a parameter line, right after the
// first line that begins the new log (a note written earlier would be cleared with the pane).
#pragma once

#include "download/dld_log.h"

#include <mutex>

class DldPage;

class DldLogView : public DldLog {
public:
    explicit DldLogView(DldPage& page) : m_page(page) {}

    void logViewUpdate(const QString& txt, const QString& color, bool br, bool clear, int head,
                       bool tail) override;
    void logViewListUpdate(const QStringList& txt_items, const QStringList& color_items, bool br, bool clear,
                           int head, bool tail) override;

    // Interface thread, before the worker starts: the note and its colour ("" for none).
    void setStartNote(const QString& txt, const QString& color);

private:
    void writeStartNote();

    DldPage& m_page;
    std::mutex m_note_mutex;
    QString m_note;
    QString m_note_color;
};
