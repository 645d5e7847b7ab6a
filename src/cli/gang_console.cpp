/*
 * Merges the reports of several site threads into whole lines and keeps one progress bar below
 * them on a terminal. A reporting method takes m_mutex, finds or creates its Site through
 * siteLocked, updates it, then prints or redraws. Printing beside the bar means clearing it,
 * writing the text and drawing it again. The mutex is not recursive, so the methods ending in
 * Locked expect it held and must not call the public ones. After finish() the bar stays away,
 * while text can still be written.
 */
#include "gang_console.h"

#include "arguments.h"
#include "cli_command.h"
#include "download_report.h"
#include "ledger/serial_ledger.h"
#include "store_wait_report.h"

#include "platform/platform.h"

#include <QStringList>

namespace {

constexpr int REDRAW_MS = 100;

int terminalColumns()
{
    bool ok = false;
    const int columns = qEnvironmentVariable("COLUMNS").toInt(&ok);
    // COLUMNS unset, not a number or below 20 gives 80.
    return ok && columns >= 20 ? columns : 80;
}

} // namespace

GangConsole::GangConsole(CliOutput& out, int total)
    : m_out(out), m_total(total), m_bar_enabled(platform::stderrIsTerminal()), m_columns(terminalColumns())
{
}

GangConsole::~GangConsole()
{
    finish();
}

void GangConsole::setNamed(bool named)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_named = named;
}

// Acts only when siteLocked adds a site, so set it before the sites report. Turning it off does
// not undo naming already switched on.
void GangConsole::nameOnSecondSite(bool on)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_name_on_second = on;
}

bool GangConsole::named() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_named;
}

// The reference points into m_sites, and adding a site can move the elements, so it must not be
// kept past the lock. Callers run this before prefixLocked, so the second site's very first line
// already carries its name.
GangConsole::Site& GangConsole::siteLocked(const QString& id)
{
    for (Site& s : m_sites) {
        if (s.id == id)
            return s;
    }
    m_sites.push_back(Site{});
    m_sites.back().id = id;
    if (m_name_on_second && m_sites.size() > 1)
        m_named = true;
    return m_sites.back();
}

QString GangConsole::prefixLocked(const QString& site) const
{
    return m_named ? QStringLiteral("[%1] ").arg(site) : QString();
}

void GangConsole::writeLocked(std::FILE* f, const QString& text)
{
    clearLocked();
    writeLine(f, text);
    drawLocked(true);
}

void GangConsole::log(const QString& site, const QString& line, bool clear)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Site& s = siteLocked(site);
    std::FILE* f = m_out.json() ? stderr : stdout;
    // One programmer: the log reads as it always did, each download after an empty line. Several:
    // every line names its programmer, and empty lines would only part them from it.
    if (clear && s.logged && !m_named) {
        // The bar goes first, or the newline would merely end its line and leave it standing on
        // the terminal.
        clearLocked();
        std::fputc('\n', f);
    }
    s.logged = true;
    writeLocked(f, prefixLocked(site) + line);
}

void GangConsole::notice(const QString& site, const QString& text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Site& s = siteLocked(site);
    // Kept until this site's next chip, whose JSON object carries it once.
    if (text.startsWith(SerialLedger::FIRST_IN_STORE))
        s.first_in_store = text;
    writeLocked(stderr, prefixLocked(site) + text);
}

void GangConsole::alarm(const QString& site, const QString& reason)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    siteLocked(site);
    writeLocked(stderr, alarmLine(site, reason));
    // writeLocked has just drawn the bar again, so it is cleared once more before the object is
    // printed.
    clearLocked();
    m_out.printObject(alarmObject(site, reason));
    drawLocked(true);
}

void GangConsole::storeWait(const QString& site, const StoreWaitTick& tick)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    siteLocked(site);
    const QString text = storeWaitLine(tick);
    if (!text.isEmpty())
        writeLocked(stderr, prefixLocked(site) + text);
    const QJsonObject notice = storeWaitObject(tick, site);
    if (!notice.isEmpty()) {
        clearLocked();
        m_out.printObject(notice);
        drawLocked(true);
    }
}

int GangConsole::chip(const QString& site, const ProductionChip& chip, bool stopped)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Site& s = siteLocked(site);
    // Counted under the lock, so numbers start at 1 and run across all sites without repeats.
    // m_failed below also takes in chips burned but not recorded, which chipCounts keeps apart.
    const int number = ++m_done;
    if (!chip.result.ok || !chip.recorded)
        ++m_failed;
    s.burning = false;
    s.last_number = number;
    s.last = chip;
    clearLocked();
    QJsonObject obj = chipObject(chip, number, site, stopped);
    if (!s.first_in_store.isEmpty()) {
        obj.insert(QStringLiteral("notice"), s.first_in_store);
        s.first_in_store.clear();
    }
    m_out.printObject(obj);
    const QString line = chipLine(chip, number);
    // chipLine is empty for a good, recorded chip; such a chip gets a text line only when lines
    // name their programmer.
    if (!line.isEmpty()) {
        m_out.line(prefixLocked(site) + line);
    } else if (m_named) {
        m_out.line(prefixLocked(site) + QStringLiteral("chip %1: %2").arg(number).arg(chipFate(chip)));
    }
    // Buffered standard output has to leave before the bar is drawn on standard error, or the two
    // could mix on a terminal.
    std::fflush(stdout);
    drawLocked(true);
    return number;
}

void GangConsole::status(const SiteStatus& status)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Site& s = siteLocked(status.id);
    if (!status.warning.isEmpty() && !s.warned) {
        s.warned = true;
        writeLocked(stderr, prefixLocked(status.id) + QStringLiteral("warning: ") + status.warning);
    }
    s.link = status.link;
    s.chip_present = status.chip_present;
    // A lost link ends the burning state, so a site that comes back shows "wait" until its next
    // progress report.
    if (status.link != SiteStatus::Link::Connected)
        s.burning = false;
    drawLocked(false);
}

void GangConsole::progress(const QString& site, int max_value, int value)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Site& s = siteLocked(site);
    s.burning = true;
    // Stays within 0 to 100, and the 64-bit product cannot overflow: 90 of 200 gives 45, 250 of
    // 200 gives 100, and a maximum of 0 gives 0.
    s.percent = max_value > 0 && value > 0 ? static_cast<int>(qMin(value, max_value) * 100LL / max_value) : 0;
    drawLocked(false);
}

void GangConsole::summaryLine(const QString& text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    clearLocked();
    writeLine(m_out.json() ? stderr : stdout, text);
}

void GangConsole::finish()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing does nothing when no bar is shown, so the destructor may call this again after an
    // explicit finish().
    clearLocked();
    m_finished = true;
}

std::vector<GangConsole::LastChip> GangConsole::lastChips() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LastChip> list;
    for (const Site& s : m_sites) {
        // Chip numbers start at 1, so 0 marks a site that has not finished a chip yet.
        if (s.last_number > 0)
            list.push_back(LastChip{s.id, s.last_number, s.last});
    }
    return list;
}

QString GangConsole::barTextLocked() const
{
    QString chips = m_total > 0 ? QStringLiteral("%1/%2 chips").arg(m_done).arg(m_total)
                                : QStringLiteral("%1 chips").arg(m_done);
    if (m_failed > 0)
        chips += QStringLiteral(", %1 failed").arg(m_failed);
    QStringList tokens;
    int burning = 0;
    int waiting = 0;
    int gone = 0;
    for (const Site& s : m_sites) {
        QString state;
        if (s.link != SiteStatus::Link::Connected) {
            state = QStringLiteral("gone");
            ++gone;
        } else if (s.burning) {
            state = QStringLiteral("%1%").arg(s.percent);
            ++burning;
        } else {
            state = QStringLiteral("wait");
            ++waiting;
        }
        tokens << s.id + QLatin1Char(' ') + state;
    }
    const QString wide = tokens.join(QStringLiteral(" | ")) + QStringLiteral("   ") + chips;
    // Strictly shorter, which leaves the last column free: at 80 columns a text of 79 characters
    // fits, and one of 80 switches to the counts.
    if (wide.size() < m_columns)
        return wide;
    return QStringLiteral("%1 burning, %2 waiting, %3 gone   %4").arg(burning).arg(waiting).arg(gone).arg(chips);
}

void GangConsole::drawLocked(bool force)
{
    if (!m_bar_enabled || m_finished || m_sites.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    // A skipped update is not queued; its state is already in m_sites, and the next draw that
    // passes shows it.
    if (!force && m_shown && now - m_last_draw < std::chrono::milliseconds(REDRAW_MS))
        return;
    const QString text = barTextLocked();
    if (m_shown && text == m_drawn)
        return;
    // Returns to the line's start and erases it. The bar is written without a newline, so the
    // cursor stays on its line for the next erase.
    std::fputs("\r\033[K", stderr);
    std::fputs(outputText(text.left(m_columns - 1)).constData(), stderr);
    std::fflush(stderr);
    m_drawn = text;
    m_shown = true;
    m_last_draw = now;
}

void GangConsole::clearLocked()
{
    // m_shown is set only when a bar was drawn, so no escape sequence reaches a standard error
    // that is not a terminal.
    if (!m_shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}
