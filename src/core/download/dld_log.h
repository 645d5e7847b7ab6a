// Where a programmer worker (a download or a programmer function) writes its log. The two
// operations carry the parameters of the window's log view, so the window hands them straight
// to its log and the command line prints them as plain text.
//
//   txt / txt_items     the text, or the texts of one line, each in its own colour
//   color / color_items "#rrggbb"; empty means black (a text without a colour is black)
//   br                  a line break at the end of the line
//   clear               begins a new log: numbering and elapsed time start again
//   head                0 none, 1 the step number ("3."), 2 the parameter head (": => ")
//   tail                the time elapsed since the log began, e.g. " (0.812s)"
//
// A worker thread calls it; the stop line of a download comes from the thread that stops it.
#pragma once

#include <QString>
#include <QStringList>

class DldLog {
public:
    virtual ~DldLog() = default;
    virtual void logViewUpdate(const QString& txt, const QString& color, bool br, bool clear, int head,
                               bool tail) = 0;
    virtual void logViewListUpdate(const QStringList& txt_items, const QStringList& color_items, bool br,
                                   bool clear, int head, bool tail) = 0;
};

// Heads of a log line.
namespace dld_head {
constexpr int NONE = 0;
constexpr int NUMBER = 1;
constexpr int PARAM = 2;
} // namespace dld_head

// The fixed colours of the log.
namespace dld_color {
inline const QString BLACK;                               // the log's default
inline const QString SUCCESS = QStringLiteral("#00c800");
inline const QString FAIL = QStringLiteral("#c80000");
inline const QString EMPHASIS = QStringLiteral("#ff6400");  // emphasis and questions
inline const QString LABEL = QStringLiteral("#969696");
inline const QString ADDRESS = QStringLiteral("#0000ff");
inline const QString START = QStringLiteral("#6400ff");
inline const QString AREA = QStringLiteral("#c86400");
inline const QString RESET_TIME = QStringLiteral("#c800ff");
inline const QString TIMES = QStringLiteral("#64c800");
inline const QString STEP = QStringLiteral("#ff00c8");
} // namespace dld_color
