// LogCtrl: writes the log of a download or of a programmer function into the download dialog's
// log pane. It builds each line (LogLineBuilder: numbering, parameter heads, the time since the
// log began) and hands it to the page's sendToLogView, which carries it to the interface thread
// and pauses the calling thread 10 ms. Called from worker threads and from the interface thread.
#pragma once

#include "log/log_line_builder.h"
#include "workstation/dld_page_ctrl.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

class LogCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    explicit LogCtrl(DldPage& page, LogLineBuilder::Clock clock = LogLineBuilder::Clock());

    // One line of one text. head: 0 none, 1 the next step number, 2 or more the parameter
    // head ": => " of depth head - 2. tail: the time since the log began. br: a line break
    // inside the line. clear: begin a new log (the pane is emptied, numbering and time restart).
    // An invalid colour (QColor()) takes `txt` unchanged as HTML.
    void logViewUpdate(const QString& txt, const QColor& color = QColor(0, 0, 0), bool br = false, bool clear = false,
                       int head = 0, bool tail = false);
    // One line of several texts, each in the colour at its position (black when it has none).
    void logViewListUpdate(const QStringList& txt_items, const QVector<QColor>& color_items = QVector<QColor>(),
                           bool br = false, bool clear = false, int head = 0, bool tail = false);

    // The number the next numbered step gets.
    int logNumber() const { return m_builder.logNumber(); }

private:
    LogLineBuilder m_builder;
};
