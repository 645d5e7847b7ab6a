// A progress bar on standard error, drawn only when standard error is a terminal:
//   [##############----------------]  45%  chip 2/3
#pragma once

#include <QString>

class CliProgressBar {
public:
    CliProgressBar();
    bool enabled() const { return m_enabled; }
    void setLabel(const QString& label);
    // Redraws when the percentage changed.
    void update(qint64 max_value, qint64 value);
    // Takes the bar off its line, so that other output can be written there.
    void clear();
    // Puts it back after other output.
    void redraw();
    // Leaves the bar as it stands and ends its line (the next bar starts on a line of its own).
    void finish();

private:
    void draw();

    bool m_enabled = false;
    bool m_shown = false;
    int m_percent = -1;
    QString m_label;
};
