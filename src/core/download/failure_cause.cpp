#include "download/failure_cause.h"

#include "language/language_control.h"
#include "language/language_table.h"

#include <cstring>

namespace failure_cause {

const char* stepCause(VexaDevice& vexa, const char* cause_key, ChipQuestion ask, const std::atomic<bool>* running)
{
    const VexaDevice::LinkFault fault = vexa.lastLinkFault();
    if (fault != VexaDevice::LinkFault::Gone)
        vexa.drainStaleReports();
    if (cause_key)
        return cause_key;
    const char* key = linkFaultKey(fault);
    if (!key)
        key = "CAUSE_UNKNOWN";
    // A chip step refused: a chip taken out, or a chip that takes no write. The check command
    // tells which.
    if (ask != ChipQuestion::None && fault == VexaDevice::LinkFault::Refused && (!running || running->load())) {
        const CheckVexaResult c = vexa.checkVexa();
        if (c.ret && c.chip_check != 0) {
            if (c.chip_state == 0)
                return "CAUSE_NO_CHIP";
            if (ask == ChipQuestion::PresentOrRefusing)
                return "CAUSE_CHIP_REFUSED";
        }
    }
    return key;
}

QString english(const char* key)
{
    return QString::fromUtf8(languageTableText(key, LanguageControl::LANGUAGE_ENGLISH));
}

FailureCause make(const LanguageControl& language, const char* step_key, const char* cause_key)
{
    FailureCause out;
    out.reason = english(cause_key);
    out.reason_text = language.getStr(cause_key);
    if (step_key) {
        out.reason = english(step_key) + QStringLiteral(": ") + out.reason;
        // The Chinese texts take the full-width colon.
        const QString sep = language.languageMode() == LanguageControl::LANGUAGE_CHINESE ? QStringLiteral("：")
                                                                                            : QStringLiteral(": ");
        out.reason_text = language.getStr(step_key) + sep + out.reason_text;
    }
    return out;
}

const char* linkFaultKey(VexaDevice::LinkFault fault)
{
    switch (fault) {
    case VexaDevice::LinkFault::Refused: return "CAUSE_REFUSED";
    case VexaDevice::LinkFault::BadReply: return "CAUSE_BAD_REPLY";
    case VexaDevice::LinkFault::NoAnswer: return "CAUSE_NO_ANSWER";
    case VexaDevice::LinkFault::Gone: return "CAUSE_GONE";
    case VexaDevice::LinkFault::None: break;
    }
    return nullptr;
}

} // namespace failure_cause
