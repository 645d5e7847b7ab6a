#include "language/reason_text.h"

#include "language/language_control.h"
#include "language/language_table.h"

#include <QRegularExpression>

#include <cstring>
#include <optional>

namespace reason_text {

namespace {

// The English text of a string-table key ("" for an unknown key).
QString english(const char* key)
{
    return QString::fromUtf8(languageTableText(key, LanguageControl::LANGUAGE_ENGLISH));
}

// Reasons with details: the key of the whole text ("%1".. stand for the details) and the key of
// their kind.
struct DetailedReason {
    const char* key;
    const char* kind_key;
};
const DetailedReason DETAILED[] = {
    {"CAUSE_VERIFY_MISMATCH", "KIND_VERIFY_MISMATCH"},
    {"REASON_ROLL_DIFFERS", "KIND_ROLL_DIFFERS"},
};

// The key whose English text is `text` among the keys of recorded reasons, or nullptr.
const char* reasonKey(const QString& text, const char* prefix = nullptr)
{
    static const char* const PREFIXES[] = {"CAUSE_", "STEP_", "KIND_", "REASON_"};
    const QByteArray utf8 = text.toUtf8();
    const LanguageEntry* entries = languageTableEntries();
    for (std::size_t i = 0; i < languageTableSize(); ++i) {
        const char* key = entries[i].key;
        bool wanted = false;
        for (const char* p : PREFIXES)
            wanted = wanted || ((!prefix || std::strcmp(prefix, p) == 0) && std::strncmp(key, p, std::strlen(p)) == 0);
        if (wanted && utf8 == entries[i].texts[LanguageControl::LANGUAGE_ENGLISH])
            return key;
    }
    return nullptr;
}

// The details of `reason` when it is the English text of `key`, else nothing.
std::optional<QStringList> detailsOf(const QString& reason, const char* key)
{
    QString pattern = QRegularExpression::escape(english(key));
    // escape() turns "%1" into "\%1".
    pattern.replace(QRegularExpression(QStringLiteral("\\\\%\\d")), QStringLiteral("(.+?)"));
    const QRegularExpression re(QLatin1Char('^') + pattern + QLatin1Char('$'));
    const QRegularExpressionMatch m = re.match(reason);
    if (!m.hasMatch())
        return std::nullopt;
    QStringList details;
    for (int i = 1; i <= m.lastCapturedIndex(); ++i)
        details << m.captured(i);
    return details;
}

} // namespace

QString kind(const QString& reason)
{
    for (const DetailedReason& d : DETAILED) {
        if (detailsOf(reason, d.key))
            return english(d.kind_key);
    }
    return reason;
}

QString inLanguage(const LanguageControl& language, const QString& reason)
{
    if (reason.isEmpty())
        return reason;
    if (const char* key = reasonKey(reason))
        return language.getStr(key);
    for (const DetailedReason& d : DETAILED) {
        if (const std::optional<QStringList> details = detailsOf(reason, d.key)) {
            QString text = language.getStr(d.key);
            for (const QString& detail : *details)
                text = text.arg(detail);
            return text;
        }
    }
    const int colon = reason.indexOf(QStringLiteral(": "));
    if (colon > 0) {
        if (const char* step = reasonKey(reason.left(colon), "STEP_")) {
            const QString sep = language.languageMode() == LanguageControl::LANGUAGE_CHINESE ? QStringLiteral("：")
                                                                                                : QStringLiteral(": ");
            return language.getStr(step) + sep + inLanguage(language, reason.mid(colon + 2));
        }
    }
    return reason;
}

} // namespace reason_text
