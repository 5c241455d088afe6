#pragma once

#include <QString>

namespace ferrow::action {

// The screen's texts, in the desktop's language (English or Japanese; English for any other).
class ActionStrings
{
public:
    ActionStrings() = delete;
    // Chooses the language once; a later call with another language switches (tests).
    static void setLanguage(const QString &language);
    static QString text(const QString &key);

    static QString title() { return text(QStringLiteral("AuthenticationTitle")); }
    static QString domain() { return text(QStringLiteral("AuthenticationDomain")); }
    static QString userName() { return text(QStringLiteral("AuthenticationUserName")); }
    static QString password() { return text(QStringLiteral("AuthenticationPassword")); }
    static QString authenticate() { return text(QStringLiteral("AuthenticationAuthenticate")); }
    static QString cancel() { return text(QStringLiteral("AuthenticationCancel")); }
};

} // namespace ferrow::action
