/*
 * Carries the name, kind, avatar and two flags of one path step as a plain value that is filled on
 * construction and only read afterwards.
 */
#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// One step of an item's path from the top down ("path_collection" entries).
class MCSPath
{
public:
    MCSPath() = default;
    explicit MCSPath(const QJsonValue &dictionary);

    const std::optional<QString> &identifier() const { return m_identifier; }
    const std::optional<QString> &name() const { return m_name; }
    const std::optional<QString> &type() const { return m_type; }
    const std::optional<QString> &avatarName() const { return m_avatarName; }
    const std::optional<QString> &avatarURL() const { return m_avatarURL; }
    bool isVolume() const { return m_isVolume; }
    bool isArchive() const { return m_isArchive; }

    QString description() const;

    // Covers the avatar and both flags as well, so two steps with the same identifier can still
    // differ.
    friend bool operator==(const MCSPath &, const MCSPath &) = default;

private:
    std::optional<QString> m_identifier;
    std::optional<QString> m_name;
    std::optional<QString> m_type;
    std::optional<QString> m_avatarName;
    std::optional<QString> m_avatarURL;
    // The flags are plain booleans, unlike the optional texts, so they cannot record that a key
    // was absent.
    bool m_isVolume = false;
    bool m_isArchive = false;
};
