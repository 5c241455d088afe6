#pragma once

#include "item-actions/ItemActionServices.h"

#include "model/MCSEnterprise.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace ferrow {

// The options of an item mail (or, in share-link mode, of share links): notify the sender of
// downloads, protect the download with a password (proposed by the generator, optionally sent to
// the recipients automatically), and let the mail expire on a date; all within the rules of the
// enterprise. The options pane shows it as it is; the window takes its part of the request body
// from settings(). Main thread only.
class ItemMailSettingsModel : public QObject
{
    Q_OBJECT

public:
    explicit ItemMailSettingsModel(ItemActionServices &services = ItemActionServices::shared(), QObject *parent = nullptr);

    // Set up once, when the pane appears, with the enterprise held then: the expiry rules
    // (required, the longest term).
    void load(const std::optional<MCSEnterprise> &enterprise);
    // Set up again after the window refreshed the enterprise: the password rules (with a new
    // password), the default term and the notify default.
    void update(const std::optional<MCSEnterprise> &enterprise);

    // The share link window's form: no password description and no automatic sending.
    bool isShareLinkMode() const { return m_shareLinkMode; }
    void setShareLinkMode(bool shareLinkMode);

    bool notifyChecked() const { return m_notifyChecked; }
    void setNotifyChecked(bool checked);

    bool passwordChecked() const { return m_passwordChecked; }
    bool passwordCheckBoxEnabled() const { return m_passwordCheckBoxEnabled; }
    const QString &passwordTitle() const { return m_passwordTitle; }
    // The user switches the password on or off.
    void setPasswordChecked(bool checked);
    const QString &password() const { return m_password; }
    void setPassword(const QString &password);
    bool passwordFieldEnabled() const { return m_passwordFieldEnabled; }

    bool autoSendShown() const { return m_autoSendShown; }
    bool autoSendEnabled() const { return m_autoSendEnabled; }
    bool autoSendChecked() const { return m_autoSendChecked; }
    void setAutoSendChecked(bool checked);

    // Explains the password under its field; hidden in share-link mode.
    const QString &passwordDescription() const { return m_passwordDescription; }
    bool passwordDescriptionShown() const { return !m_shareLinkMode; }

    bool expiryChecked() const { return m_expiryChecked; }
    bool expiryCheckBoxEnabled() const { return m_expiryCheckBoxEnabled; }
    void setExpiryChecked(bool checked);
    // The picker, and its calendar, work only while the expiry is on.
    bool canOpenCalendar() const { return m_expiryChecked; }
    const QDateTime &date() const { return m_date; }
    // Kept within the picker's earliest and latest days.
    void setDate(const QDateTime &date);
    const QDateTime &minimumDate() const { return m_minimumDate; }
    const std::optional<QDateTime> &maximumDate() const { return m_maximumDate; }
    // The enterprise's expiry rule; shown only when the enterprise requires an expiry date.
    bool expiryStatusShown() const { return m_expiryStatusShown; }
    const QString &expiryStatus() const { return m_expiryStatus; }

    // The pane's part of the request body: "notify"; "password" and "auto_send" only while the
    // password is on; "expires_at" as "yyyy-MM-dd" while the expiry is on, else JSON null.
    QJsonObject settings() const;
    // False, after validateErrorEmptyPassword(), when the password is on and empty.
    bool validateSettings();

Q_SIGNALS:
    void changed();
    void validateErrorEmptyPassword();

private:
    void setUpPasswordViews(const MCSEnterpriseItemMailSettings &rules);
    void autoSendPasswordCheckBoxHidden(bool hidden);
    void updatePasswordDescriptionLabel();
    QDateTime clamped(const QDateTime &date) const;

    ItemActionServices &m_services;
    bool m_shareLinkMode = false;
    bool m_expiryRequired = false;

    bool m_notifyChecked = false;
    bool m_passwordChecked = true;
    bool m_passwordCheckBoxEnabled = false;
    QString m_passwordTitle;
    QString m_password;
    bool m_passwordFieldEnabled = true;
    bool m_autoSendShown = false;
    bool m_autoSendEnabled = false;
    bool m_autoSendChecked = false;
    QString m_passwordDescription;
    bool m_expiryChecked = true;
    bool m_expiryCheckBoxEnabled = true;
    QDateTime m_date;
    QDateTime m_minimumDate;
    std::optional<QDateTime> m_maximumDate;
    bool m_expiryStatusShown = false;
    QString m_expiryStatus;
};

} // namespace ferrow
