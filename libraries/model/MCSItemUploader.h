/*
 * Holds the five uploader values as optionals that are set on construction and then only read,
 * through const references that live as long as the object.
 */
#pragma once

#include "model/MCSNumber.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The user who uploaded an item.
class MCSItemUploader
{
public:
    MCSItemUploader() = default;
    explicit MCSItemUploader(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<MCSNumber> &accountID() const { return m_accountID; }
    const std::optional<QString> &avatarURL() const { return m_avatarURL; }
    const std::optional<QString> &login() const { return m_login; }
    const std::optional<QString> &name() const { return m_name; }

    QString description() const;

    // Compares member by member: two absent values match, an absent text differs from an empty
    // one, and numbers compare by value.
    friend bool operator==(const MCSItemUploader &, const MCSItemUploader &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<MCSNumber> m_accountID;
    std::optional<QString> m_avatarURL;
    std::optional<QString> m_login;
    std::optional<QString> m_name;
};
