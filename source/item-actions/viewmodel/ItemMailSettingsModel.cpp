#include "item-actions/viewmodel/ItemMailSettingsModel.h"

#include "item-actions/support/MCSPasswordGenerator.h"
#include "support/localization/L10n.h"
#include "model/DateAdditions.h"

namespace ferrow {

namespace {

constexpr qint64 SecondsPerDay = 86400;

// The item-mail rules of the enterprise; all off when it sent none.
MCSEnterpriseItemMailSettings rulesOf(const std::optional<MCSEnterprise> &enterprise)
{
    if (enterprise && enterprise->settings() && enterprise->settings()->itemMail())
        return *enterprise->settings()->itemMail();
    return {};
}

} // namespace

ItemMailSettingsModel::ItemMailSettingsModel(ItemActionServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_passwordTitle(L10n::itemMailCheckBoxPasswordTitle())
{
}

void ItemMailSettingsModel::load(const std::optional<MCSEnterprise> &enterprise)
{
    const QDateTime now = m_services.now();
    m_notifyChecked = false;
    m_passwordCheckBoxEnabled = false;
    m_passwordTitle = L10n::itemMailCheckBoxPasswordTitle();
    m_passwordChecked = true;
    m_passwordDescription = L10n::itemMailLabelPasswordDescription();

    m_expiryChecked = true;
    m_expiryCheckBoxEnabled = true;
    m_expiryStatusShown = false;
    m_expiryStatus.clear();
    m_minimumDate = now.addSecs(SecondsPerDay);
    m_maximumDate.reset();
    m_date = now.addMonths(2);

    const MCSEnterpriseItemMailSettings rules = rulesOf(enterprise);
    m_expiryRequired = enterprise && rules.expiresAtRequired;
    if (m_expiryRequired) {
        m_expiryCheckBoxEnabled = false;
        m_expiryChecked = true;
        m_expiryStatusShown = true;
        if (rules.maxLimit) {
            const qint64 maxLimit = rules.maxLimit->toLongLong();
            if (maxLimit == -1) {
                m_expiryStatus = L10n::itemMailLabelExpireDateRequiredByAdmin();
            } else {
                const QDateTime limit = now.addDays(maxLimit);
                m_date = limit;
                m_minimumDate = now;
                m_maximumDate = limit;
                m_expiryStatus = L10n::itemMailLabelExpireDateLimitedByAdmin(mcs_foramtter().toString(limit.toLocalTime(), QStringLiteral("yyyy/MM/dd HH:mm")), maxLimit);
            }
        }
    }
    Q_EMIT changed();
}

void ItemMailSettingsModel::update(const std::optional<MCSEnterprise> &enterprise)
{
    const MCSEnterpriseItemMailSettings rules = rulesOf(enterprise);
    setUpPasswordViews(rules);

    const bool unlimited = !enterprise || !enterprise->settings() || enterprise->settings()->isItemMailUnlimitExpirationDays();
    if (unlimited) {
        // A required expiry stays on: its check box cannot be turned on again by the user.
        if (!m_expiryRequired)
            m_expiryChecked = false;
    } else {
        m_date = clamped(m_services.now().addSecs(rules.expirationDays->toLongLong() * SecondsPerDay));
    }

    m_notifyChecked = !rules.notifyDefaultOff;
    updatePasswordDescriptionLabel();
    if (m_shareLinkMode)
        m_autoSendShown = false;
    Q_EMIT changed();
}

void ItemMailSettingsModel::setUpPasswordViews(const MCSEnterpriseItemMailSettings &rules)
{
    m_passwordChecked = true;
    m_passwordCheckBoxEnabled = !rules.passwordRequired;
    m_passwordTitle = rules.passwordRequired ? L10n::itemMailLabelPasswordRequired() : L10n::itemMailCheckBoxPasswordTitle();
    autoSendPasswordCheckBoxHidden(!rules.autoSendPassword);
    m_passwordFieldEnabled = true;
    m_password = MCSPasswordGenerator::generate();
}

void ItemMailSettingsModel::autoSendPasswordCheckBoxHidden(bool hidden)
{
    if (m_shareLinkMode) {
        // Links have no recipients to send the password to: the hidden box is never on.
        m_autoSendShown = false;
        m_autoSendEnabled = false;
        m_autoSendChecked = false;
        return;
    }
    m_autoSendShown = !hidden;
    m_autoSendEnabled = !hidden;
    m_autoSendChecked = !hidden;
}

void ItemMailSettingsModel::updatePasswordDescriptionLabel()
{
    if (m_autoSendChecked)
        m_passwordDescription = L10n::itemMailCheckBoxAutoSendPasswordTooltip();
    else if (m_passwordChecked)
        m_passwordDescription = L10n::itemMailLabelPasswordDescription();
    else
        m_passwordDescription.clear();
}

void ItemMailSettingsModel::setShareLinkMode(bool shareLinkMode)
{
    m_shareLinkMode = shareLinkMode;
    if (shareLinkMode)
        autoSendPasswordCheckBoxHidden(true);
    Q_EMIT changed();
}

void ItemMailSettingsModel::setNotifyChecked(bool checked)
{
    m_notifyChecked = checked;
    Q_EMIT changed();
}

void ItemMailSettingsModel::setPasswordChecked(bool checked)
{
    if (!m_passwordCheckBoxEnabled && !checked)
        return; // a required password stays on
    m_passwordChecked = checked;
    m_passwordFieldEnabled = checked;
    if (m_autoSendShown) {
        m_autoSendEnabled = checked;
        m_autoSendChecked = checked;
        updatePasswordDescriptionLabel();
    }
    Q_EMIT changed();
}

void ItemMailSettingsModel::setPassword(const QString &password)
{
    m_password = password;
    Q_EMIT changed();
}

void ItemMailSettingsModel::setAutoSendChecked(bool checked)
{
    if (!m_autoSendShown || !m_autoSendEnabled)
        return;
    m_autoSendChecked = checked;
    updatePasswordDescriptionLabel();
    Q_EMIT changed();
}

void ItemMailSettingsModel::setExpiryChecked(bool checked)
{
    if (!m_expiryCheckBoxEnabled)
        return;
    m_expiryChecked = checked;
    Q_EMIT changed();
}

void ItemMailSettingsModel::setDate(const QDateTime &date)
{
    m_date = clamped(date);
    Q_EMIT changed();
}

QDateTime ItemMailSettingsModel::clamped(const QDateTime &date) const
{
    // Whole days count: the picker shows days, and the request carries the day only.
    if (m_maximumDate && date.toLocalTime().date() > m_maximumDate->toLocalTime().date())
        return *m_maximumDate;
    if (date.toLocalTime().date() < m_minimumDate.toLocalTime().date())
        return m_minimumDate;
    return date;
}

QJsonObject ItemMailSettingsModel::settings() const
{
    QJsonObject settings{{QStringLiteral("notify"), m_notifyChecked}};
    if (m_passwordChecked) {
        settings.insert(QStringLiteral("password"), m_password);
        settings.insert(QStringLiteral("auto_send"), m_autoSendChecked && !m_shareLinkMode);
    }
    settings.insert(QStringLiteral("expires_at"),
                    m_expiryChecked ? QJsonValue(mcs_string_yyyyMMdd_hyphen(m_date)) : QJsonValue(QJsonValue::Null));
    return settings;
}

bool ItemMailSettingsModel::validateSettings()
{
    if (!m_passwordChecked || !m_password.isEmpty())
        return true;
    Q_EMIT validateErrorEmptyPassword();
    return false;
}

} // namespace ferrow
