/*
 * Judges a site by a sliding record of its latest chip results. record() adds a result, trims the
 * record to the longer of the two rules and tests the run of failures before the yield, so a site
 * that breaks both is reported for the failures. clear() empties the record, and both rules then
 * need their full number of chips again.
 */
#include "production/site_health.h"

#include "language/language_control.h"
#include "settings/tool_config.h"

#include <algorithm>

SiteHealthRule SiteHealthRule::of(const ToolConfig& config)
{
    SiteHealthRule rule;
    rule.failures_in_row = config.stop_after_failures;
    rule.yield_window = config.yield_window;
    rule.min_yield_pct = config.min_yield_pct;
    return rule;
}

bool SiteHealth::record(const SiteHealthRule& rule, bool passed, const LanguageControl& lang, QString* why,
                        QString* for_record)
{
    // The 1 keeps the size positive when both rules are switched off.
    const size_t keep = size_t(std::max({rule.failures_in_row, rule.yield_window, 1}));
    m_last.push_back(passed);
    while (m_last.size() > keep)
        m_last.pop_front();

    const size_t run = size_t(std::max(rule.failures_in_row, 0));
    if (run > 0 && m_last.size() >= run &&
        std::none_of(m_last.end() - std::ptrdiff_t(run), m_last.end(), [](bool p) { return p; })) {
        *why = lang.getStr("SITE_ALARM_FAILURES").arg(run);
        if (for_record)
            *for_record = QStringLiteral("stopped by itself: the last %1 chips failed").arg(run);
        return true;
    }
    const size_t window = size_t(std::max(rule.yield_window, 0));
    if (window > 0 && rule.min_yield_pct > 0 && m_last.size() >= window) {
        const auto passes = std::count(m_last.end() - std::ptrdiff_t(window), m_last.end(), true);
        // Whole-number division rounds down: 15 of 19 gives 1500 / 19 = 78, while 16 of 20 gives
        // exactly 80 and does not break a minimum of 80.
        const int pct = int(passes * 100 / std::ptrdiff_t(window));
        if (pct < rule.min_yield_pct) {
            *why = lang.getStr("SITE_ALARM_YIELD").arg(pct).arg(window).arg(rule.min_yield_pct);
            if (for_record)
                *for_record = QStringLiteral("stopped by itself: %1 % of the last %2 chips passed, below %3 %")
                                  .arg(pct)
                                  .arg(window)
                                  .arg(rule.min_yield_pct);
            return true;
        }
    }
    return false;
}

void SiteHealth::clear()
{
    m_last.clear();
}
