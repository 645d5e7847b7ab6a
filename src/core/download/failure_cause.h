// Why a programmer worker failed, told twice: a short, stable English phrase for records and
// JSON ("program to the chip: no chip") and the same in the operator's language for the log and
// the window. Both are "<step>: <cause>", built from string-table keys.
#pragma once

#include "vexa/vexa_device.h"

#include <QString>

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

} // namespace failure_cause
