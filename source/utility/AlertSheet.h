#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace ferrow {

// What an alert says. A plain value, so that any thread may describe an alert; the widget
// itself is only made on the main thread.
struct AlertContent
{
    enum class Style { Warning, Informational, Critical };

    Style style = Style::Warning;
    QString messageText;
    QString informativeText;
    // Button titles, first (default) button first; "OK" when empty.
    QStringList buttons;
};

// Modal responses: the first button answers FirstButtonReturn, the next one more, and so on.
enum ModalResponse : int {
    FirstButtonReturn = 1000,
    SecondButtonReturn = 1001,
    ThirdButtonReturn = 1002,
};

class AlertSheet
{
public:
    // Shows the alert as a sheet (window-modal) on `window` from any thread: the alert is made
    // and shown later on the main thread, and the call returns at once. `completion`, when
    // given, runs on the main thread with the pressed button's response when the sheet ends.
    // When the window has closed by then, the alert shows on its own.
    static void presentSheetOnMainQueue(const AlertContent &alert, QWidget *window,
                                        std::function<void(int)> completion = {});

    // The sheets shown by presentSheetOnMainQueue() and not yet ended (main thread only).
    static QList<QMessageBox *> openSheets();
};

} // namespace ferrow
