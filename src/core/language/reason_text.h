// The reasons of the production record (the stable English `reason` of a unit row, as the
// download and the serial store write it) for the people who read them: counted by kind and
// told in the operator's language.
#pragma once

#include <QString>

class LanguageControl;

namespace reason_text {

// A recorded reason (the English `reason` of a unit row) by its kind: the details a reason carries
// (the address and words of a verify mismatch, the serials of a rolling code that differs) are
// dropped, so that one kind of failure is counted once: "verify mismatch". Other reasons are
// their own kind.
QString kind(const QString& reason);
// A recorded reason (or its kind) in the language of `language`: the reasons the tool writes
// ("<step>: <cause>", a cause alone, a kind, a reason with details) are built back from their
// string-table keys; a reason of unknown words is given as it is.
QString inLanguage(const LanguageControl& language, const QString& reason);

} // namespace reason_text
