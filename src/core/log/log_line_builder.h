// Builds the HTML lines of the download and programmer-function log: numbered steps, parameter
// and result lines introduced by an arrow, plain lines, the time since the log began.
// It holds the step number and the moment the current log began; a line with `clear` begins a
// new log. No widgets: the finished line goes to whoever shows it (LogCtrl hands it to the
// download dialog's log pane).
//
// Pieces (colours as #rrggbb through Function::getHtmlStr / getHtmlColorStr):
//   number head     "<n>."                         #0000ff, size 4, bold
//   parameter head  ": " + d x "= " + "=> "        #ff6400, colour only
//   used time       " (<seconds, 3 decimals>s)"    #646464, colour only
//   line break      "<br>"
// Bodies: with head 1 every text is size 4 and bold (black without a colour); otherwise a text
// is coloured only, or taken unchanged as HTML when its colour is invalid (QColor()).
// In a list line a text without a colour at its position is black.
//
// Safe to call from any thread; one writer at a time is the normal use.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <mutex>

class LogLineBuilder {
public:
    // Seconds since the epoch; the default reads the system clock.
    using Clock = std::function<double()>;

    explicit LogLineBuilder(Clock clock = Clock());

    // One line of one text. head: 0 none, 1 number head, 2 or more parameter head of depth head - 2.
    QString line(const QString& txt, const QColor& color = QColor(0, 0, 0), bool br = false, bool clear = false,
                 int head = 0, bool tail = false);
    // One line of several texts, each in the colour at its position.
    QString listLine(const QStringList& txt_items, const QVector<QColor>& color_items, bool br = false,
                     bool clear = false, int head = 0, bool tail = false);

    // The number of the next numbered step.
    int logNumber() const;

    QString getNumberHeadHtml();
    static QString getParamHeadHtml(int deep = 0);
    QString getUsedTimeHtml();
    static QString getEnterHtml();

private:
    QString build(const QStringList& txts, const QVector<QColor>& colors, bool list, bool br, bool clear, int head,
                  bool tail);
    QString headHtml(int head);
    static QString bodyHtml(const QString& txt, const QColor& color, bool numbered);

    Clock m_clock;
    mutable std::recursive_mutex m_mutex;
    int log_number = 1;
    double start_time = 0.0;  // 0.0: no log has begun yet
};
