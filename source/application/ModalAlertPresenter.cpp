#include "ModalAlertPresenter.h"

#include "support/localization/L10n.h"
#include "ui/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>

namespace ferrow {

namespace {

// The window the user works in, which an alert that arrives now concerns: none when the program
// is not the active one, or the active window is a menu. An alert in front stands for the window
// it belongs to: a sheet parented to a message box would go with it, and the box that asked to
// try again is often closed by the very failure this alert reports.
QWidget *concernedWindow()
{
    QWidget *window = QApplication::activeWindow();
    while (qobject_cast<QMessageBox *>(window))
        window = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (!window || !window->isVisible() || qobject_cast<QMenu *>(window) || window->windowType() == Qt::Popup)
        return nullptr;
    return window;
}

} // namespace

void ModalAlertPresenter::runModal(const Request &request, Handler handler)
{
    const AlertStyle style = request.critical ? AlertStyle::Critical
        : request.informational                ? AlertStyle::Informational
                                               : AlertStyle::Warning;
    Alert alert = Alert::standardAlertMessage(request.messageText, style);
    alert.informativeText = request.informativeText;
    alert.buttonTitles = request.buttonTitles;
    // A sheet on the window the user acts in, so that it cannot open behind that window; with no
    // such window, an alert of the application that comes to the front by itself.
    QWidget *window = concernedWindow();
    QMessageBox *box = alert.makeMessageBox(window);
    if (!window) {
        box->setWindowFlag(Qt::Sheet, false);
        box->setWindowModality(Qt::ApplicationModal);
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    QCheckBox *suppression = nullptr;
    if (request.showsSuppressionButton) {
        suppression = new QCheckBox(L10n::alertSuppressionButtonTitle(), box);
        box->setCheckBox(suppression);
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, suppression, handler](int) {
        if (!handler)
            return;
        QAbstractButton *clicked = box->clickedButton();
        const QVariant response = clicked ? clicked->property("ferrowAlertResponse") : QVariant();
        handler(response.isValid() ? response.toInt() : AlertCancelResponse, suppression && suppression->isChecked());
    });
    // open() would make a box without a window window-modal, that is modal to nothing.
    if (window)
        box->open();
    else
        box->show();
    box->raise();
    box->activateWindow();
}

} // namespace ferrow
