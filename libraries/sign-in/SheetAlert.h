#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ferrow {

// An alert a sign-in scene shows as a sheet on its window: the message, its style and the buttons.
// The window answers the handler with the response of the button (the first button is 1000,
// as the platform's alerts count them).
struct SheetAlert
{
    using Handler = std::function<void(int response)>;
    // The response of the first button.
    static constexpr int firstButton = 1000;

    QString messageText;
    bool critical = true;
    QStringList buttonTitles{QStringLiteral("OK")};

    // A critical alert with the message and the one button "OK" (the literal text).
    static SheetAlert criticalOK(const QString &message) { return SheetAlert{message, true, {QStringLiteral("OK")}}; }
};

} // namespace ferrow
