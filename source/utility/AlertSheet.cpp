#include "AlertSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMetaObject>
#include <QPushButton>

namespace ferrow {

namespace {

QMessageBox::Icon iconOf(AlertContent::Style style)
{
    switch (style) {
    case AlertContent::Style::Informational:
        return QMessageBox::Information;
    case AlertContent::Style::Critical:
        return QMessageBox::Critical;
    case AlertContent::Style::Warning:
        break;
    }
    return QMessageBox::Warning;
}

const char *const SheetProperty = "ferrowAlertSheet";

} // namespace

void AlertSheet::presentSheetOnMainQueue(const AlertContent &alert, QWidget *window,
                                         std::function<void(int)> completion)
{
    // A QPointer may be made off the main thread; it is only read on the main thread.
    QPointer<QWidget> parent(window);
    QMetaObject::invokeMethod(
        qApp,
        [alert, parent, completion = std::move(completion)] {
            auto *box = new QMessageBox(iconOf(alert.style), QString(), alert.messageText, QMessageBox::NoButton,
                                        parent.data());
            box->setInformativeText(alert.informativeText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setProperty(SheetProperty, true);
            const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
            QList<QAbstractButton *> buttons;
            QPushButton *first = nullptr;
            for (const QString &title : titles)
            {
                QPushButton *button = box->addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
                if (!first)
                    first = button;
                buttons.append(button);
            }
            box->setDefaultButton(first);
            box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
            QObject::connect(box, &QMessageBox::buttonClicked, box, [box, buttons, completion](QAbstractButton *button) {
                box->setProperty(SheetProperty, false);
                const qsizetype index = buttons.indexOf(button);
                if (completion)
                    completion(int(FirstButtonReturn + (index < 0 ? 0 : index)));
            });
            box->open();
        },
        Qt::QueuedConnection);
}

QList<QMessageBox *> AlertSheet::openSheets()
{
    QList<QMessageBox *> sheets;
    for (QWidget *w : QApplication::allWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->property(SheetProperty).toBool())
            sheets.append(box);
    }
    return sheets;
}

} // namespace ferrow
