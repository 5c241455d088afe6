/*
 * Holds the fields of one group as a plain value that has no setters: it is filled from JSON on
 * construction and then read through the getters.
 */
#pragma once

#include "model/MCSNumber.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// One group (department) of the enterprise's organisation tree.
class MCSGroup
{
public:
    MCSGroup() = default;
    // Explicit, so that a JSON value does not turn into a group unnoticed.
    explicit MCSGroup(const QJsonValue &dictionary);

    static std::vector<MCSGroup> groupsWithEntries(const std::optional<QJsonArray> &entries);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<QString> &commonName() const { return m_commonName; }
    const std::optional<MCSNumber> &parentID() const { return m_parentID; }
    bool icon() const { return m_icon; }

    QString description() const;

    // Compares field by field; two absent fields count as equal, unlike in MCSItem.
    friend bool operator==(const MCSGroup &, const MCSGroup &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_name;
    std::optional<QString> m_commonName;
    std::optional<MCSNumber> m_parentID;
    bool m_icon = false;
};
