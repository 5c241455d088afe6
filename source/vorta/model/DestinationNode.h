#pragma once

#include "model/VolumePermissions.h"

#include <QString>

#include <optional>

namespace ferrow {

// One folder of the destination chooser's tree. "01" is the user's own folder, "02" the projects;
// the two roots carry no permissions. Nodes are equal when their identifiers are.
class DestinationNode
{
public:
    static const QString MyFolderID; // "01"
    static const QString ProjectsID; // "02"

    DestinationNode(QString id, QString name, bool isVolume, std::optional<VolumePermissions> myPermissions)
        : m_id(std::move(id)), m_name(std::move(name)), m_isVolume(isVolume), m_myPermissions(std::move(myPermissions))
    {
    }

    const QString &id() const { return m_id; }
    const QString &name() const { return m_name; }
    bool isVolume() const { return m_isVolume; }
    const std::optional<VolumePermissions> &myPermissions() const { return m_myPermissions; }

    // "<DestinationNode :{ " id ", " name " }>"
    QString description() const;

    friend bool operator==(const DestinationNode &a, const DestinationNode &b) { return a.m_id == b.m_id; }

private:
    QString m_id;
    QString m_name;
    bool m_isVolume = false;
    std::optional<VolumePermissions> m_myPermissions;
};

} // namespace ferrow
