#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ferrow {

class SuggestFolderNameViewController;

// The folder-name sheet on screen: a message, the name field and the Cancel and Create buttons.
// It only shows its view controller and forwards the user's actions to it; the delegate
// dismisses it.
class SuggestFolderNameView : public QDialog
{
    Q_OBJECT

public:
    explicit SuggestFolderNameView(SuggestFolderNameViewController &controller, QWidget *parent = nullptr);

    // Shows the sheet window-modal on `window` (application-modal without one).
    void present(QWidget *window);
    // Invokable, as every window's dismiss, for the logout's closing of all windows.
    Q_INVOKABLE void dismiss();

    QLineEdit *nameField() const { return m_nameField; }
    QPushButton *createButton() const { return m_createButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

protected:
    void showEvent(QShowEvent *event) override;
    // Escape is Cancel, handed to the controller like the button.
    void reject() override;
    // Return is the name field's own action; the dialog's default button must not act again.
    void keyPressEvent(QKeyEvent *event) override;

private:
    SuggestFolderNameViewController &m_controller;
    QLabel *m_message = nullptr;
    QLineEdit *m_nameField = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_createButton = nullptr;
};

} // namespace ferrow
