#include "ModalAlertPresenter.h"

#include "support/localization/L10n.h"
#include "ui/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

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

// The message box while it is open; closed by the caller, it answers nobody.
class ShownMessageBox : public AlertPresenter::OpenAlert
{
public:
    explicit ShownMessageBox(QMessageBox *box) : m_box(box) {}

    void setMessageText(const QString &text) override
    {
        if (m_box)
            m_box->setText(text);
    }
    void close() override
    {
        if (!m_box)
            return;
        m_closed = true;
        m_box->done(AlertCancelResponse);
    }
    bool closedByCaller() const { return m_closed; }

private:
    QPointer<QMessageBox> m_box;
    bool m_closed = false;
};

} // namespace

void ModalAlertPresenter::runModal(const Request &request, Handler handler)
{
    open(request, std::move(handler));
}

std::shared_ptr<AlertPresenter::OpenAlert> ModalAlertPresenter::open(const Request &request, Handler handler)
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
    auto shown = std::make_shared<ShownMessageBox>(box);
    QObject::connect(box, &QMessageBox::finished, box, [box, suppression, handler, weak = std::weak_ptr(shown)](int) {
        const auto handle = weak.lock();
        if (!handler || (handle && handle->closedByCaller()))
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
    return shown;
}

} // namespace ferrow
