/*
 * Holds a reference to a folder as three optional texts, without the folder's own contents.
 */
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The folder an item lies in, as the item's "parent" names it.
class MCSParentItem
{
public:
    MCSParentItem() = default;
    explicit MCSParentItem(const QJsonValue &dictionary);

    const std::optional<QString> &identifier() const { return m_identifier; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<QString> &type() const { return m_type; }

    QString description() const;

    // All three texts must match, so the same folder under a changed name compares as different.
    friend bool operator==(const MCSParentItem &, const MCSParentItem &) = default;

private:
    std::optional<QString> m_identifier;
    std::optional<QString> m_name;
    std::optional<QString> m_type;
};
