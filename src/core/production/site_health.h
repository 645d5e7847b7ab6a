// The health of one site (programmer): the results of its last chips, and whether they say the
// site is to stop by itself. A site stops when its last `failures_in_row` chips all failed, or
// when fewer than `min_yield_pct` percent of its last `yield_window` chips passed (counted once
// that many chips are known). A rule of 0 is switched off.
#pragma once

#include <QString>

#include <deque>

class LanguageControl;
struct ToolConfig;

struct SiteHealthRule {
    int failures_in_row = 3;  // [production] stop_after_failures=
    int yield_window = 20;    // [production] yield_window=
    int min_yield_pct = 80;   // [production] min_yield=, a percentage

    static SiteHealthRule of(const ToolConfig& config);
};

class SiteHealth {
public:
    // Takes one chip's result; true when the site is to stop after it. `why` then says why in the
    // operator's language, `for_record` (when given) in English, as the store keeps reasons.
    bool record(const SiteHealthRule& rule, bool passed, const LanguageControl& lang, QString* why,
                QString* for_record = nullptr);
    // A supervisor started the site again: its earlier chips no longer count.
    void clear();

private:
    std::deque<bool> m_last;  // newest last, at most the longer of the two rules' lengths
};
