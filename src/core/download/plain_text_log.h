// A DldLog that writes plain text lines: "3. Erase VEXA project program prestore",
// ": => Success! (0.812s)". Numbering and elapsed time follow the window's log: `clear` starts
// both again, the step number grows with each numbered line, and the time is measured from the
// line that began the log. Safe to call from several threads.
#pragma once

#include "download/dld_log.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

class PlainTextLog : public DldLog {
public:
    // Receives each finished line; `clear` is set on the first line of a new log.
    using LineWriter = std::function<void(const QString& line, bool clear)>;

    explicit PlainTextLog(LineWriter writer);

    void logViewUpdate(const QString& txt, const QString& color, bool br, bool clear, int head,
                       bool tail) override;
    void logViewListUpdate(const QStringList& txt_items, const QStringList& color_items, bool br, bool clear,
                           int head, bool tail) override;

    // The parameter head of depth d: ": ", d times "= ", then "=> ".
    static QString paramHead(int depth);

private:
    void line(const QString& body, bool clear, int head, bool tail);

    LineWriter m_writer;
    std::mutex m_mutex;
    int m_number = 1;
    std::optional<std::chrono::steady_clock::time_point> m_start;
};
