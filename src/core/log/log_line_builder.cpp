/*
 * Assembles a log line as HTML in a fixed order: head, bodies, used time, line break. line and
 * listLine both go through build, which holds the mutex for the whole line so that its number and
 * time belong together. The mutex is recursive because the number head and the used time lock it
 * again while build holds it.
 */
#include "log/log_line_builder.h"

#include "fun/function.h"

#include <QDateTime>

namespace {

const QColor NUMBER_COLOR(0, 0, 255);
const QColor PARAM_COLOR(255, 100, 0);
const QColor TIME_COLOR(100, 100, 100);

double systemNow()
{
    // Dividing by a floating-point number keeps the milliseconds that the used time shows.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

// Calling an empty std::function throws, so a missing clock is replaced here and m_clock can be
// called without a check.
LogLineBuilder::LogLineBuilder(Clock clock) : m_clock(clock ? std::move(clock) : Clock(systemNow)) {}

int LogLineBuilder::logNumber() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return log_number;
}

QString LogLineBuilder::line(const QString& txt, const QColor& color, bool br, bool clear, int head, bool tail)
{
    return build({txt}, {color}, false, br, clear, head, tail);
}

QString LogLineBuilder::listLine(const QStringList& txt_items, const QVector<QColor>& color_items, bool br, bool clear,
                                 int head, bool tail)
{
    return build(txt_items, color_items, true, br, clear, head, tail);
}

QString LogLineBuilder::build(const QStringList& txts, const QVector<QColor>& colors, bool list, bool br, bool clear,
                              int head, bool tail)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The reset comes before the head is built, so a clearing line with a number head is itself
    // step 1 and its used time counts from this moment.
    if (clear) {
        log_number = 1;
        start_time = m_clock();
    }
    QString html = headHtml(head);
    for (int i = 0; i < txts.size(); ++i) {
        // A list text without a colour at its position is black.
        const QColor color = i < colors.size() ? colors.at(i) : (list ? QColor(0, 0, 0) : QColor());
        html += bodyHtml(txts.at(i), color, head == 1);
    }
    if (tail)
        html += getUsedTimeHtml();
    if (br)
        html += getEnterHtml();
    return html;
}

QString LogLineBuilder::headHtml(int head)
{
    if (head == 1)
        return getNumberHeadHtml();
    // Head 2 is depth 0 and gives ": => "; head 3 gives ": = => ".
    if (head >= 2)
        return getParamHeadHtml(head - 2);
    return QString();
}

QString LogLineBuilder::bodyHtml(const QString& txt, const QColor& color, bool numbered)
{
    const Function fun;
    if (numbered)
        return fun.getHtmlStr(txt, color.isValid() ? color : QColor(0, 0, 0), 4, true);
    if (!color.isValid())
        return txt;
    return fun.getHtmlColorStr(txt, color);
}

QString LogLineBuilder::getNumberHeadHtml()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const QString html = Function().getHtmlStr(QString::number(log_number) + QLatin1Char('.'), NUMBER_COLOR, 4, true);
    // Every call uses up a number, also a direct one from outside build.
    ++log_number;
    return html;
}

QString LogLineBuilder::getParamHeadHtml(int deep)
{
    // A negative depth is treated as 0.
    return Function().getHtmlColorStr(QStringLiteral(": ") + QStringLiteral("= ").repeated(std::max(0, deep))
                                          + QStringLiteral("=> "),
                                      PARAM_COLOR);
}

QString LogLineBuilder::getUsedTimeHtml()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    double elapsed = 0.0;
    // When no log has begun, the first call starts the time and shows 0.000s; later calls measure
    // from there until a clearing line sets a new start.
    if (start_time == 0.0)
        start_time = m_clock();
    else
        elapsed = m_clock() - start_time;
    return Function().getHtmlColorStr(QStringLiteral(" (%1s)").arg(elapsed, 0, 'f', 3), TIME_COLOR);
}

QString LogLineBuilder::getEnterHtml()
{
    return QStringLiteral("<br>");
}
