/*
 * Turns a failed exchange into a Failure value and later into its texts. stepFailure picks the
 * cause key, if need be by asking the programmer about the chip, and so needs the device. make
 * needs only the value and the language, and can run at any later time. Both texts are put
 * together from the same keys and values, so they tell the same cause.
 */
#include "download/failure_cause.h"

#include "language/language_control.h"
#include "language/language_table.h"
#include "vexa/vexa_device.h"

namespace failure_cause {

namespace {

QString withArgs(const QString& text, const QStringList& args)
{
    // The forms with several values replace all places in one pass, so a value that itself
    // contains "%2" is not filled in again.
    switch (args.size()) {
    case 0: return text;
    case 1: return text.arg(args[0]);
    case 2: return text.arg(args[0], args[1]);
    default: return text.arg(args[0], args[1], args[2]);
    }
}

} // namespace

Failure stepFailure(VexaDevice& vexa, const char* step_key, const LinkFailure& link, const char* cause_key,
                    ChipQuestion ask, const std::atomic<bool>* running)
{
    Failure out;
    out.step_key = step_key;
    out.link = link;
    // A device that is gone has nothing left to read.
    if (link.fault != LinkFault::Gone)
        vexa.drainStaleReports();
    if (cause_key) {
        out.cause_key = cause_key;
        return out;
    }
    out.cause_key = linkFaultKey(link.fault);
    if (!out.cause_key)
        out.cause_key = "CAUSE_UNKNOWN";
    // A chip step refused: a chip taken out, or a chip that takes no write. The check command
    // tells which.
    if (ask != ChipQuestion::None && link.refused() && (!running || running->load())) {
        const CheckVexaResult c = vexa.checkVexa();
        // The answer counts only if the check worked and reports a chip check; otherwise the link
        // fault's cause stands.
        if (c.ret && c.chip_check != 0) {
            if (c.chip_state == 0)
                out.cause_key = "CAUSE_NO_CHIP";
            else if (ask == ChipQuestion::PresentOrRefusing)
                out.cause_key = "CAUSE_CHIP_REFUSED";
        }
    }
    return out;
}

QString english(const char* key)
{
    return QString::fromUtf8(languageTableText(key, LanguageControl::LANGUAGE_ENGLISH));
}

FailureCause make(const LanguageControl& language, const Failure& failure)
{
    FailureCause out;
    if (failure.told)
        return *failure.told;
    if (!failure.failed())
        return out;
    out.reason = english(failure.cause_key);
    out.reason_text = language.getStr(failure.cause_key);
    if (failure.step_key) {
        out.reason = english(failure.step_key) + QStringLiteral(": ") + out.reason;
        // The Chinese texts take the full-width colon.
        const QString sep = language.languageMode() == LanguageControl::LANGUAGE_CHINESE ? QStringLiteral("：")
                                                                                            : QStringLiteral(": ");
        out.reason_text = language.getStr(failure.step_key) + sep + out.reason_text;
    }
    // The values go in after step and cause are joined, so the places are numbered across the
    // whole line.
    out.reason = withArgs(out.reason, failure.args);
    out.reason_text = withArgs(out.reason_text, failure.args);
    return out;
}

const char* linkFaultKey(LinkFault fault)
{
    switch (fault) {
    case LinkFault::Refused: return "CAUSE_REFUSED";
    case LinkFault::BadReply: return "CAUSE_BAD_REPLY";
    case LinkFault::NoAnswer: return "CAUSE_NO_ANSWER";
    case LinkFault::Gone: return "CAUSE_GONE";
    case LinkFault::None: break;
    }
    return nullptr;
}

} // namespace failure_cause
