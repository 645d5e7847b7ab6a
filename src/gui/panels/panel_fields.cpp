/*
 * Turns the text of a number field into an accepted value, or corrects the field in place.
 */
#include "panels/panel_fields.h"

#include "panels/panel_text.h"

namespace panel_fields {

std::optional<qint64> takeNumber(QLineEdit* line, const QString& text, Base base,
                                 const std::function<ValueCheck(qint64)>& offer, int& suggesting)
{
    if (text.isEmpty())
        return std::nullopt;
    const std::optional<qint64> value = base == Base::Hex ? panel_text::parseHex(text) : panel_text::parseDec(text);
    if (!value) {
        line->setText(text.chopped(1));
        return std::nullopt;
    }
    const ValueCheck check = offer(*value);
    if (check.ok)
        return value;
    // Above 0, this call is itself caused by a suggestion; stopping here prevents an endless
    // exchange of refused suggestions.
    if (check.suggestion && suggesting == 0) {
        ++suggesting;
        line->setText(base == Base::Hex ? panel_text::hex(*check.suggestion) : QString::number(*check.suggestion));
        --suggesting;
    }
    // If a replacement was accepted, the nested handler run has already received that value.
    return std::nullopt;
}

} // namespace panel_fields
