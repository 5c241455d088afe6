/*
 * Puts a predicate on the text behind the QValidator interface; the two factories choose the
 * predicate and whether a refusal is heard.
 */
#include "item-actions/ui/view/FormatterValidator.h"

#include "item-actions/support/InputFormatters.h"

#include <QApplication>

namespace ferrow {

FormatterValidator::FormatterValidator(std::function<bool(const QString &)> rule, Refusal refusal, QObject *parent)
    : QValidator(parent)
    , m_rule(std::move(rule))
    , m_refusal(refusal)
{
}

FormatterValidator *FormatterValidator::passwordFormatter(QObject *parent)
{
    return new FormatterValidator(&OnlyPasswordValueFormatter::isPartialStringValid, Refusal::silent, parent);
}

FormatterValidator *FormatterValidator::integerFormatter(QObject *parent)
{
    return new FormatterValidator(&OnlyIntegerValueFormatter::isPartialStringValid, Refusal::beep, parent);
}

QValidator::State FormatterValidator::validate(QString &input, int &) const
{
    // The rule judges the whole text as the edit would leave it. Intermediate is not used, so the
    // rule has to accept half-typed input as well.
    if (m_rule(input))
        return Acceptable;
    if (m_refusal == Refusal::beep)
        QApplication::beep();
    return Invalid;
}

} // namespace ferrow
