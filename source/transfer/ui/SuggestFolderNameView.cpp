#include "SuggestFolderNameView.h"

#include "transfer/upload/suggest/SuggestFolderNameViewController.h"

#include "support/localization/L10n.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ferrow {

SuggestFolderNameView::SuggestFolderNameView(SuggestFolderNameViewController &controller, QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
{
    setWindowTitle(L10n::suggestFolderNameTitle());
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(L10n::suggestFolderNameTitle(), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    m_message = new QLabel(L10n::suggestFolderNameMessage(), this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_nameField = new QLineEdit(this);
    m_nameField->setMinimumWidth(320);
    auto *buttons = new QDialogButtonBox(this);
    m_cancelButton = buttons->addButton(L10n::cancel(), QDialogButtonBox::RejectRole);
    m_createButton = buttons->addButton(L10n::suggestFolderNameButtonCreate(), QDialogButtonBox::AcceptRole);
    // Return belongs to the field's own action, which acts like Create.
    m_createButton->setAutoDefault(false);
    m_cancelButton->setAutoDefault(false);
    layout->addWidget(title);
    layout->addWidget(m_message);
    layout->addWidget(m_nameField);
    layout->addWidget(buttons);

    connect(m_nameField, &QLineEdit::textEdited, &m_controller, &SuggestFolderNameViewController::setNameFieldText);
    connect(m_nameField, &QLineEdit::returnPressed, &m_controller, &SuggestFolderNameViewController::nameFieldAction);
    connect(m_createButton, &QPushButton::clicked, &m_controller, &SuggestFolderNameViewController::create);
    connect(m_cancelButton, &QPushButton::clicked, &m_controller, &SuggestFolderNameViewController::cancel);
    connect(&m_controller, &SuggestFolderNameViewController::nameFieldTextChanged, m_nameField, &QLineEdit::setText);
}

void SuggestFolderNameView::present(QWidget *window)
{
    if (window && parentWidget() != window)
        setParent(window, windowFlags() | Qt::Sheet);
    setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

void SuggestFolderNameView::dismiss()
{
    hide();
}

void SuggestFolderNameView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_nameField->setText(m_controller.nameFieldText());
    // Once on screen, like a sheet that finished appearing.
    QTimer::singleShot(0, this, [this] {
        m_controller.viewDidAppear();
        m_nameField->selectAll();
        m_nameField->setFocus();
    });
}

void SuggestFolderNameView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SuggestFolderNameView::reject()
{
    m_controller.cancel();
}

} // namespace ferrow
