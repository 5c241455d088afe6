#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QMessageBox;

namespace ferrow {

enum class AlertStyle { Warning, Informational, Critical };

// Responses handed to an alert's completion handler: the first button answers
// AlertFirstButtonReturn, the second AlertFirstButtonReturn + 1, and so on; an alert dismissed
// without a button (its window closed) answers AlertCancelResponse.
constexpr int AlertFirstButtonReturn = 1000;
constexpr int AlertSecondButtonReturn = 1001;
constexpr int AlertThirdButtonReturn = 1002;
constexpr int AlertCancelResponse = 0;

// An alert as a value: it can be made and presented from any thread, and becomes a widget only
// on the main thread, when it is shown. Texts are always shown as plain text: they often carry
// service messages, which must never be read as markup.
class Alert
{
public:
    using CompletionHandler = std::function<void(int response)>;

    // A new alert with the message (empty for a null text), one "OK" button and the style.
    static Alert standardAlertMessage(const QString &message, AlertStyle style = AlertStyle::Warning);

    QString messageText;
    QString informativeText;
    AlertStyle alertStyle = AlertStyle::Warning;
    QStringList buttonTitles; // in order; empty shows a single "OK"

    // Shows the alert as a window-modal sheet on `window` without blocking the caller. The sheet
    // is made and shown on the main thread, whatever thread asks; `handler` then runs on the main
    // thread with the response. Without a window (or once the window is gone) nothing is shown
    // and the handler is not called.
    void presentAlertSheetWithWindow(QWidget *window, CompletionHandler handler = {}) const;

    // The message box for this alert, parented to `window` and window-modal, not yet shown.
    // Main thread only.
    QMessageBox *makeMessageBox(QWidget *window) const;
};

} // namespace ferrow
