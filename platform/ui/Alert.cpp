#include "Alert.h"

#include "core/Dispatch.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace ferrow {

namespace {

QMessageBox::Icon iconForStyle(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Informational:
        return QMessageBox::Information;
    case AlertStyle::Critical:
        return QMessageBox::Critical;
    case AlertStyle::Warning:
        break;
    }
    return QMessageBox::Warning;
}

} // namespace

Alert Alert::standardAlertMessage(const QString &message, AlertStyle style)
{
    Alert alert;
    alert.messageText = message.isNull() ? QString(QLatin1String("")) : message;
    alert.alertStyle = style;
    alert.buttonTitles = {QStringLiteral("OK")};
    return alert;
}

QMessageBox *Alert::makeMessageBox(QWidget *window) const
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::Sheet);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(iconForStyle(alertStyle));
    box->setTextFormat(Qt::PlainText);
    box->setText(messageText);
    if (!informativeText.isEmpty())
        box->setInformativeText(informativeText);
    // The informative label picks its own format unless told; every label stays plain text.
    for (QLabel *label : box->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);

    const QStringList titles = buttonTitles.isEmpty() ? QStringList{QStringLiteral("OK")} : buttonTitles;
    for (int i = 0; i < titles.size(); ++i) {
        QPushButton *button = box->addButton(titles.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        button->setProperty("ferrowAlertResponse", AlertFirstButtonReturn + i);
        if (i == 0)
            box->setDefaultButton(button);
    }
    return box;
}

void Alert::presentAlertSheetWithWindow(QWidget *window, CompletionHandler handler) const
{
    if (!window)
        return;
    QPointer<QWidget> target(window);
    const Alert alert = *this;
    // Runs on the main thread's event loop even when the caller is a worker thread, and never
    // inside the caller's own stack.
    dispatchMain([target, alert, handler = std::move(handler)]() {
        if (!target)
            return;
        QMessageBox *box = alert.makeMessageBox(target);
        QObject::connect(box, &QMessageBox::finished, box, [box, handler](int) {
            if (!handler)
                return;
            QAbstractButton *clicked = box->clickedButton();
            const QVariant response = clicked ? clicked->property("ferrowAlertResponse") : QVariant();
            handler(response.isValid() ? response.toInt() : AlertCancelResponse);
        });
        box->open();
    });
}

} // namespace ferrow
