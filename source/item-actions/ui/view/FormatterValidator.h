#pragma once

#include <QValidator>

#include <functional>

namespace ferrow {

// A text field's input rule (OnlyPasswordValueFormatter, OnlyIntegerValueFormatter): an edit the
// rule refuses does not happen, silently or with the system beep.
class FormatterValidator : public QValidator
{
    Q_OBJECT

public:
    enum class Refusal { silent, beep };

    FormatterValidator(std::function<bool(const QString &)> rule, Refusal refusal, QObject *parent = nullptr);

    // OnlyPasswordValueFormatter: password characters only, refused silently.
    static FormatterValidator *passwordFormatter(QObject *parent = nullptr);
    // OnlyIntegerValueFormatter: one integer, refused with the beep.
    static FormatterValidator *integerFormatter(QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;

private:
    std::function<bool(const QString &)> m_rule;
    Refusal m_refusal;
};

} // namespace ferrow
