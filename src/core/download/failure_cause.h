// Why a programmer worker failed, as a value (Failure: the step, what the programmer's exchange
// came to, the cause's string-table key) and told twice from it: a short, stable English phrase
// for records and JSON ("program to the chip: no chip") and the same in the operator's language
// for the log and the window. Both are "<step>: <cause>", built from string-table keys.
#pragma once

#include "vexa/link_result.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

class LanguageControl;
class VexaDevice;

struct FailureCause {
    QString reason;       // English, whatever the operator's language
    QString reason_text;  // the operator's language
};

struct Failure {
    const char* step_key = nullptr;   // the failed step (STEP_...); null: the cause stands alone
    const char* cause_key = nullptr;  // the cause (CAUSE_...); null: nothing failed (or `told`)
    LinkFailure link;                 // what the failed exchange came to (None: no exchange failed)
    QStringList args;                 // the values of the cause text's %1, %2, %3
    // A cause that another part of the tool told in its own words (the serial store's refusal
    // of an offline set), in place of the keys' texts.
    std::optional<FailureCause> told;

    bool failed() const { return cause_key != nullptr || told.has_value(); }
    // A cause on its own, of no step and no exchange.
    static Failure cause(const char* key, const QStringList& values = {})
    {
        Failure out;
        out.cause_key = key;
        out.args = values;
        return out;
    }
    static Failure toldAs(const QString& reason, const QString& reason_text)
    {
        Failure out;
        out.told = FailureCause{reason, reason_text};
        return out;
    }
};

namespace failure_cause {

// The texts of `failure`; both empty when nothing failed.
FailureCause make(const LanguageControl& language, const Failure& failure);
// The English text of a string-table key ("" for an unknown key).
QString english(const char* key);
// The cause key of what an exchange came to; nullptr for LinkFault::None.
const char* linkFaultKey(LinkFault fault);

// What a refused chip step asks the programmer before naming its cause.
enum class ChipQuestion {
    None,           // nothing: the link fault's cause stands
    Present,        // a chip taken out gives CAUSE_NO_CHIP
    PresentOrRefusing, // also: a chip in place that took no write gives CAUSE_CHIP_REFUSED
};

// The failure of step `step_key` whose exchange came to `link`: its cause is `cause_key` when the
// step knows it, else what the exchange came to ("CAUSE_UNKNOWN" for nothing). Whatever the
// programmer may still send of a refused exchange (acknowledgements of packets already sent, the
// end report of its own burn) is dropped first, so that the next command reads its own answer.
// With `running`, nothing is asked once it has turned false (a stop: nothing more is sent then).
Failure stepFailure(VexaDevice& vexa, const char* step_key, const LinkFailure& link, const char* cause_key,
                    ChipQuestion ask, const std::atomic<bool>* running = nullptr);

} // namespace failure_cause
