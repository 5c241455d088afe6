#pragma once

#include "model/MCSVolumePermissions.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

enum class MCSNodeType : quint8 {
    file = 0,
    folder = 1,
};

// One entry of a remote folder listing as the browsing views need it.
class MCSNode
{
public:
    // None (with an error line) when "type" is neither "file" nor "folder".
    static std::optional<MCSNode> create(const QJsonValue &dictionary);
    // One node per element, in order; refused entries and non-dictionaries are left out.
    static std::vector<MCSNode> nodesWithEntries(const std::optional<QJsonArray> &entries);

    const std::optional<QString> &identifier() const { return m_identifier; }
    const std::optional<QString> &name() const { return m_name; }
    MCSNodeType type() const { return m_type; }
    // The entry is a project volume.
    bool volume() const { return m_volume; }
    const std::optional<MCSVolumePermissions> &myPermissions() const { return m_myPermissions; }

    std::optional<QString> displayName() const;
    bool isFolder() const { return m_type == MCSNodeType::folder; }

    QString description() const;

private:
    MCSNode() = default;

    std::optional<QString> m_identifier;
    std::optional<QString> m_name;
    MCSNodeType m_type = MCSNodeType::file;
    bool m_volume = false;
    std::optional<MCSVolumePermissions> m_myPermissions;
};
