#pragma once

#include "model/MCSNumber.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

class MCSUser;

// One entry of the address book, or one of the enterprise's users offered as a recipient.
class MCSAddress
{
public:
    MCSAddress() = default;
    explicit MCSAddress(const QJsonValue &dictionary);
    // An address carrying the user's e-mail, family name and first name; nothing else.
    static MCSAddress fromUser(const MCSUser &user);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &company() const { return m_company; }
    const std::optional<QString> &department() const { return m_department; }
    const std::optional<QString> &post() const { return m_post; }
    const std::optional<QString> &familyName() const { return m_familyName; }
    const std::optional<QString> &firstName() const { return m_firstName; }
    const std::optional<QString> &email() const { return m_email; }
    const std::optional<QDateTime> &createdAt() const { return m_createdAt; }
    const std::optional<QDateTime> &updatedAt() const { return m_updatedAt; }

    // One address per dictionary element, in order; empty for an absent or empty array.
    static std::vector<MCSAddress> addressesWithEntries(const std::optional<QJsonArray> &entries);

    // The position text: company, department and post, each when present and not empty,
    // separated by one blank.
    QString commonPostName() const;
    // Family name, then first name, each when present and not empty, separated by one blank.
    QString fullName() const;
    // Up to three lines: e-mail, position text, full name; empty ones are left out.
    QString toolTipString() const;

    QString description() const;

    friend bool operator==(const MCSAddress &, const MCSAddress &) = default;

protected:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_company;
    std::optional<QString> m_department;
    std::optional<QString> m_post;
    std::optional<QString> m_familyName;
    std::optional<QString> m_firstName;
    std::optional<QString> m_email;
    std::optional<QDateTime> m_createdAt;
    std::optional<QDateTime> m_updatedAt;
};
