/*
 * Presents the notify, password and expiry options of a settings model and sends the user's
 * changes back to it. The model decides what is checked, enabled, visible and worded; each changed
 * signal makes updateViews copy that whole state into the controls with their signals blocked. The
 * model is held by reference and must outlive the pane. Apart from this loop, the help button
 * toggles a popover whose text comes from the notify check box itself.
 */
#include "item-actions/ui/view/MCSItemMailSettingsViewController.h"

#include "item-actions/ui/view/FormatterValidator.h"
#include "item-actions/ui/view/MCSHelpPopoverViewController.h"
#include "item-actions/viewmodel/ItemMailSettingsModel.h"
#include "support/localization/L10n.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrow {

MCSItemMailSettingsViewController::MCSItemMailSettingsViewController(ItemMailSettingsModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_notifyCheckBox(new QCheckBox(L10n::itemMailCheckBoxNotifyTitle(), this))
    , m_helpButton(new QToolButton(this))
    , m_passwordCheckBox(new QCheckBox(this))
    , m_passwordTextField(new QLineEdit(this))
    , m_passwordDescriptionLabel(new QLabel(this))
    , m_autoSendPasswordCheckBox(new QCheckBox(L10n::itemMailCheckBoxAutoSendPasswordTitle(), this))
    , m_expireDateCheckBox(new QCheckBox(L10n::itemMailCheckBoxExpireDateTitle(), this))
    , m_expireDatePicker(new QDateEdit(this))
    , m_expireDateStatusLabel(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);

    auto *notify = new QHBoxLayout;
    m_notifyCheckBox->setToolTip(L10n::itemMailCheckBoxNotifyTooltip());
    m_helpButton->setText(QStringLiteral("?"));
    m_helpButton->setProperty("tag", 0); // the notify option's help
    notify->addWidget(m_notifyCheckBox);
    notify->addWidget(m_helpButton);
    notify->addStretch();
    layout->addLayout(notify);

    m_passwordTextField->setPlaceholderText(L10n::itemMailTextfieldPasswordPlaceholder());
    m_passwordTextField->setValidator(FormatterValidator::passwordFormatter(m_passwordTextField));
    m_passwordDescriptionLabel->setTextFormat(Qt::PlainText);
    m_passwordDescriptionLabel->setWordWrap(true);
    layout->addWidget(m_passwordCheckBox);
    layout->addWidget(m_passwordTextField);
    layout->addWidget(m_autoSendPasswordCheckBox);
    layout->addWidget(m_passwordDescriptionLabel);

    auto *expiry = new QHBoxLayout;
    m_expireDatePicker->setCalendarPopup(true);
    m_expireDatePicker->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    expiry->addWidget(m_expireDateCheckBox);
    expiry->addWidget(m_expireDatePicker, 1);
    layout->addLayout(expiry);
    m_expireDateStatusLabel->setTextFormat(Qt::PlainText);
    m_expireDateStatusLabel->setWordWrap(true);
    layout->addWidget(m_expireDateStatusLabel);
    layout->addStretch();

    // toggled also fires when code changes the check box, so updateViews has to block these
    // signals while it writes.
    connect(m_notifyCheckBox, &QCheckBox::toggled, &m_model, &ItemMailSettingsModel::setNotifyChecked);
    connect(m_helpButton, &QToolButton::clicked, this, &MCSItemMailSettingsViewController::helpButtonAction);
    connect(m_passwordCheckBox, &QCheckBox::toggled, &m_model, &ItemMailSettingsModel::setPasswordChecked);
    connect(m_passwordTextField, &QLineEdit::textEdited, &m_model, &ItemMailSettingsModel::setPassword);
    connect(m_autoSendPasswordCheckBox, &QCheckBox::toggled, &m_model, &ItemMailSettingsModel::setAutoSendChecked);
    connect(m_expireDateCheckBox, &QCheckBox::toggled, &m_model, &ItemMailSettingsModel::setExpiryChecked);
    // The picker yields a date alone, so the time of day comes from the model's current value in
    // local time. If the model holds 10 May 18:30 local and the user picks 12 May, it receives 12
    // May 18:30.
    connect(m_expireDatePicker, &QDateEdit::userDateChanged, this, [this](const QDate &date) {
        m_model.setDate(QDateTime(date, m_model.date().toLocalTime().time()));
    });
    connect(&m_model, &ItemMailSettingsModel::changed, this, &MCSItemMailSettingsViewController::updateViews);
    // Nothing has been read from the model before this call; the controls still hold their
    // defaults, and the password check box has no title.
    updateViews();
}

void MCSItemMailSettingsViewController::updateViews()
{
    // The blockers last until the function returns. Without them the first setChecked that changes
    // a box would call a model setter, and the model could signal a change again while the later
    // controls still show old state. Other listeners on these controls hear nothing of a refresh
    // either.
    const QSignalBlocker notify(m_notifyCheckBox);
    const QSignalBlocker password(m_passwordCheckBox);
    const QSignalBlocker field(m_passwordTextField);
    const QSignalBlocker autoSend(m_autoSendPasswordCheckBox);
    const QSignalBlocker expiry(m_expireDateCheckBox);
    const QSignalBlocker picker(m_expireDatePicker);

    m_notifyCheckBox->setChecked(m_model.notifyChecked());
    m_passwordCheckBox->setText(m_model.passwordTitle());
    m_passwordCheckBox->setChecked(m_model.passwordChecked());
    m_passwordCheckBox->setEnabled(m_model.passwordCheckBoxEnabled());
    // The comparison keeps the cursor in place while the user types, since each edit comes back
    // here if the model signals a change.
    if (m_passwordTextField->text() != m_model.password())
        m_passwordTextField->setText(m_model.password());
    m_passwordTextField->setEnabled(m_model.passwordFieldEnabled());
    m_autoSendPasswordCheckBox->setVisible(m_model.autoSendShown());
    m_autoSendPasswordCheckBox->setEnabled(m_model.autoSendEnabled());
    // The checked state is copied even while the box is hidden or disabled, so it is right when
    // the box appears again.
    m_autoSendPasswordCheckBox->setChecked(m_model.autoSendChecked());
    m_passwordDescriptionLabel->setText(m_model.passwordDescription());
    m_passwordDescriptionLabel->setVisible(m_model.passwordDescriptionShown());

    m_expireDateCheckBox->setChecked(m_model.expiryChecked());
    m_expireDateCheckBox->setEnabled(m_model.expiryCheckBoxEnabled());
    // Without a maximum in the model, the last day of the year 9999 leaves the range open in
    // practice.
    const QDate latest = m_model.maximumDate() ? m_model.maximumDate()->toLocalTime().date() : QDate(9999, 12, 31);
    // The range must be set before the date, because a date edit clamps a new date to the range it
    // has at that moment. With an old range ending on 10 May, setting 12 May first would leave 10
    // May showing.
    m_expireDatePicker->setDateRange(m_model.minimumDate().toLocalTime().date(), latest);
    // Limits and date are converted to local time before the day is taken, so a moment late in the
    // UTC day may show as the next day east of Greenwich.
    m_expireDatePicker->setDate(m_model.date().toLocalTime().date());
    // Its calendar opens only while the expiry is on.
    m_expireDatePicker->setEnabled(m_model.canOpenCalendar());
    m_expireDateStatusLabel->setText(m_model.expiryStatus());
    m_expireDateStatusLabel->setVisible(m_model.expiryStatusShown());
}

MCSHelpPopoverViewController *MCSItemMailSettingsViewController::popover() const
{
    // Null before the first opening and again once the popover has been destroyed, since QPointer
    // clears itself.
    return m_popover;
}

void MCSItemMailSettingsViewController::helpButtonAction()
{
    // The pointer test covers a popover that is gone, the visibility test one that still exists
    // but is closed; in both cases a new one is opened below.
    if (m_popover && m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    // Tag 0, set in the constructor, selects the notify help; another tag would give an empty
    // title and message. A missing property also reads as 0.
    const bool notifyHelp = m_helpButton->property("tag").toInt() == 0;
    m_popover = MCSHelpPopoverViewController::instantiate(this);
    // Title and message are taken from the check box, so the help follows its wording. Both are in
    // place before the popover is shown and updated.
    m_popover->helpTitle = notifyHelp ? m_notifyCheckBox->text() : QString();
    m_popover->helpMessage = notifyHelp ? m_notifyCheckBox->toolTip() : QString();
    m_popover->showRelativeTo(m_helpButton);
    m_popover->updateViews();
}

} // namespace ferrow
