#include "ModalAlertPresenter.h"

#include "ui/Alert.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QAbstractButton>

namespace ferrow {

void ModalAlertPresenter::runModal(const Request &request, Handler handler)
{
    Alert alert = Alert::standardAlertMessage(request.messageText,
                                              request.critical ? AlertStyle::Critical : AlertStyle::Warning);
    alert.informativeText = request.informativeText;
    alert.buttonTitles = request.buttonTitles;
    QMessageBox *box = alert.makeMessageBox(nullptr);
    box->setWindowFlag(Qt::Sheet, false);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QCheckBox *suppression = nullptr;
    if (request.showsSuppressionButton) {
        suppression = new QCheckBox(QMessageBox::tr("Do not show this message again"), box);
        box->setCheckBox(suppression);
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, suppression, handler](int) {
        if (!handler)
            return;
        QAbstractButton *clicked = box->clickedButton();
        const QVariant response = clicked ? clicked->property("ferrowAlertResponse") : QVariant();
        handler(response.isValid() ? response.toInt() : AlertCancelResponse, suppression && suppression->isChecked());
    });
    box->open();
}

} // namespace ferrow
