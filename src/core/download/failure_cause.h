// Why a programmer worker failed, told twice: a short, stable English phrase for records and
// JSON ("program to the chip: no chip") and the same in the operator's language for the log and
// the window. Both are "<step>: <cause>", built from string-table keys.
#pragma once

#include "vexa/vexa_device.h"

#include <QString>

#include <atomic>

class LanguageControl;

struct FailureCause {
    QString reason;       // English, whatever the operator's language
    QString reason_text;  // the operator's language
};

namespace failure_cause {

// "<step>: <cause>" of two string-table keys; a null step gives the cause alone.
FailureCause make(const LanguageControl& language, const char* step_key, const char* cause_key);
// The English text of a string-table key ("" for an unknown key).
QString english(const char* key);
// The cause key of what the programmer's last exchange came to; nullptr for LinkFault::None.
const char* linkFaultKey(VexaDevice::LinkFault fault);

// What a refused chip step asks the programmer before naming its cause.
enum class ChipQuestion {
    None,           // nothing: the link fault's cause stands
    Present,        // a chip taken out gives CAUSE_NO_CHIP
    PresentOrRefusing, // also: a chip in place that took no write gives CAUSE_CHIP_REFUSED
};

// The cause key of a failed step: `cause_key` when the step knows it, else what the programmer's
// last exchange came to ("CAUSE_UNKNOWN" for nothing). Whatever the programmer may still send of
// a refused exchange (acknowledgements of packets already sent, the end report of its own burn)
// is dropped first, so that the next command reads its own answer. With `running`, nothing is
// asked once it has turned false (a stop: nothing more is sent then).
const char* stepCause(VexaDevice& vexa, const char* cause_key, ChipQuestion ask,
                      const std::atomic<bool>* running = nullptr);

} // namespace failure_cause
