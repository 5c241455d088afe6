#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QToolButton;

namespace ferrow {

class ItemMailSettingsModel;
class MCSHelpPopoverViewController;

// The options pane of the item mail (and, in share-link mode, of the share link) window: notify,
// password with automatic sending, expiry date, with a help button for the notify option.
class MCSItemMailSettingsViewController : public QWidget
{
    Q_OBJECT

public:
    explicit MCSItemMailSettingsViewController(ItemMailSettingsModel &model, QWidget *parent = nullptr);

    ItemMailSettingsModel &model() const { return m_model; }

    // The controls again, from the model.
    void updateViews();
    // Opens the help popover for the help button, or closes the open one.
    void helpButtonAction();
    MCSHelpPopoverViewController *popover() const;

    QCheckBox *notifyCheckBox() const { return m_notifyCheckBox; }
    QToolButton *helpButton() const { return m_helpButton; }
    QCheckBox *passwordCheckBox() const { return m_passwordCheckBox; }
    QLineEdit *passwordTextField() const { return m_passwordTextField; }
    QLabel *passwordDescriptionLabel() const { return m_passwordDescriptionLabel; }
    QCheckBox *autoSendPasswordCheckBox() const { return m_autoSendPasswordCheckBox; }
    QCheckBox *expireDateCheckBox() const { return m_expireDateCheckBox; }
    QDateEdit *expireDatePicker() const { return m_expireDatePicker; }
    QLabel *expireDateStatusLabel() const { return m_expireDateStatusLabel; }

private:
    ItemMailSettingsModel &m_model;
    QCheckBox *m_notifyCheckBox;
    QToolButton *m_helpButton;
    QCheckBox *m_passwordCheckBox;
    QLineEdit *m_passwordTextField;
    QLabel *m_passwordDescriptionLabel;
    QCheckBox *m_autoSendPasswordCheckBox;
    QCheckBox *m_expireDateCheckBox;
    QDateEdit *m_expireDatePicker;
    QLabel *m_expireDateStatusLabel;
    QPointer<MCSHelpPopoverViewController> m_popover;
};

} // namespace ferrow
