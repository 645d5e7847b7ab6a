/*
 * Draws a one-line bar on stderr by returning to the line start and writing over it. The last
 * percentage decides whether an update draws at all, and it survives clear(), so redraw() can
 * restore the bar after other output.
 */
#include "cli_progress.h"

#include "platform/platform.h"

#include <cstdio>

namespace {
constexpr int BAR_WIDTH = 30;
}

CliProgressBar::CliProgressBar() : m_enabled(platform::stderrIsTerminal()) {}

void CliProgressBar::setLabel(const QString& label)
{
    m_label = label;
    // Makes the next update() draw even at an unchanged percentage; until then redraw() shows
    // nothing.
    m_percent = -1;
}

void CliProgressBar::update(qint64 max_value, qint64 value)
{
    // The value is capped at the maximum, so 250 of 200 gives 100; a zero or negative maximum
    // gives 0 instead of a division by zero.
    const int percent =
        max_value > 0 && value > 0 ? static_cast<int>(qMin<qint64>(value, max_value) * 100 / max_value) : 0;
    if (percent == m_percent)
        return;
    m_percent = percent;
    draw();
}

void CliProgressBar::draw()
{
    if (!m_enabled || m_percent < 0)
        return;
    // Rounds down: 99% fills 29 of 30 cells, and only 100% fills the bar.
    const int filled = qBound(0, m_percent, 100) * BAR_WIDTH / 100;
    const QString bar = QStringLiteral("\r[%1%2] %3%  %4")
                            .arg(QString(filled, QLatin1Char('#')), QString(BAR_WIDTH - filled, QLatin1Char('-')))
                            .arg(m_percent, 3)
                            .arg(m_label);
    std::fputs(bar.toUtf8().constData(), stderr);
    std::fflush(stderr);
    m_shown = true;
}

void CliProgressBar::clear()
{
    if (!m_enabled || !m_shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

void CliProgressBar::redraw()
{
    draw();
}

void CliProgressBar::finish()
{
    if (!m_enabled || !m_shown)
        return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    m_shown = false;
    m_percent = -1;
}
