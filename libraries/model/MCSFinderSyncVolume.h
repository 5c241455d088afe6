#pragma once

#include "model/MCSNumber.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

class MCSEnterprise;
class MCSUser;

// What the file-manager extension needs to know of one volume of the signed-in user (or of the
// home folder) to choose its context-menu commands without asking the service: the names under
// which the volume is mounted and one flag per command that depends on the volume.
//
// The record travels inside the "settings" message from the main program to the extension, so
// its JSON form is a wire format between the two programs; both link this one class.
class MCSFinderSyncVolume
{
public:
    static const QString ClassName; // "MCSFinderSyncVolume", the "$class" of the JSON form

    // Every field absent, every flag false; the sender sets them one by one.
    MCSFinderSyncVolume() = default;

    // The summaries of the user's volumes for the "settings" message: the home folder's first
    // when the user has a cloud home, then one per volume of the user, in list order.
    static std::vector<MCSFinderSyncVolume> summariesForUser(const MCSUser &user,
                                                             const std::optional<MCSEnterprise> &enterprise);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    void setIdentifier(const std::optional<MCSNumber> &identifier) { m_identifier = identifier; }
    const std::optional<QString> &name() const { return m_name; }
    void setName(const std::optional<QString> &name) { m_name = name; }
    const std::optional<QString> &nameByNFD() const { return m_nameByNFD; }
    void setNameByNFD(const std::optional<QString> &name) { m_nameByNFD = name; }
    const std::optional<QString> &nameWithoutPrefix() const { return m_nameWithoutPrefix; }
    void setNameWithoutPrefix(const std::optional<QString> &name) { m_nameWithoutPrefix = name; }
    const std::optional<QString> &nameWithoutPrefixByNFD() const { return m_nameWithoutPrefixByNFD; }
    void setNameWithoutPrefixByNFD(const std::optional<QString> &name) { m_nameWithoutPrefixByNFD = name; }

    bool canComment() const { return m_canComment; }
    void setCanComment(bool value) { m_canComment = value; }
    bool canCreateSharableLink() const { return m_canCreateSharableLink; }
    void setCanCreateSharableLink(bool value) { m_canCreateSharableLink = value; }
    bool canEditMetadata() const { return m_canEditMetadata; }
    void setCanEditMetadata(bool value) { m_canEditMetadata = value; }
    bool canSendDirectFileDelivery() const { return m_canSendDirectFileDelivery; }
    void setCanSendDirectFileDelivery(bool value) { m_canSendDirectFileDelivery = value; }
    bool canSendItemMail() const { return m_canSendItemMail; }
    void setCanSendItemMail(bool value) { m_canSendItemMail = value; }
    bool canViewOnWeb() const { return m_canViewOnWeb; }
    void setCanViewOnWeb(bool value) { m_canViewOnWeb = value; }

    // Whether a mounted volume of this name (its first component in the mount directory, fully
    // decomposed as finderSyncMountedVolumeName gives it) is this summary's: compared with the
    // full decomposition of the NFD name, then of the NFD name without prefix.
    bool matchesMountedName(const QString &mountedName) const;

    // The JSON form: "$class" and one key per field ("identifier", "name", "nameByNFD",
    // "nameWithoutPrefix", "nameWithoutPrefixByNFD", then the six flags); absent fields are
    // left out. Reading takes each field from its key: a missing or mistyped name is absent, a
    // missing flag false.
    QJsonObject toJson() const;
    static MCSFinderSyncVolume fromJson(const QJsonValue &json);
    static QJsonArray toJsonArray(const std::vector<MCSFinderSyncVolume> &summaries);
    // Elements that are not objects are left out.
    static std::vector<MCSFinderSyncVolume> fromJsonArray(const QJsonValue &json);

    QString description() const;

    friend bool operator==(const MCSFinderSyncVolume &, const MCSFinderSyncVolume &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_name;
    std::optional<QString> m_nameByNFD;
    std::optional<QString> m_nameWithoutPrefix;
    std::optional<QString> m_nameWithoutPrefixByNFD;
    bool m_canComment = false;
    bool m_canCreateSharableLink = false;
    bool m_canEditMetadata = false;
    bool m_canSendDirectFileDelivery = false;
    bool m_canSendItemMail = false;
    bool m_canViewOnWeb = false;
};

// The "settings" message the main program sends to the file-manager extension whenever the
// signed-in user or the enterprise changes, and its logged-out form.
struct MCSFinderSyncSettings
{
    QString loginUserRole = QStringLiteral("unknown");
    std::vector<MCSFinderSyncVolume> loginUserVolumes;
    bool vortaUser = false;
    bool enableShareLink = false;
    QString storageType = QStringLiteral("BLOCK STORAGE");

    // The message for a signed-in user and the enterprise (with its settings).
    static MCSFinderSyncSettings forUser(const MCSUser &user, const std::optional<MCSEnterprise> &enterprise);
    // The message after logout: role "unknown", no volumes, flags false, block storage.
    static MCSFinderSyncSettings loggedOut() { return {}; }

    // {"loginUserRole", "loginUserVolumes", "vortaUser", "enableShareLink", "storageType"}.
    QJsonObject toJson() const;
    // Missing or mistyped keys read as the logged-out values.
    static MCSFinderSyncSettings fromJson(const QJsonValue &json);

    friend bool operator==(const MCSFinderSyncSettings &, const MCSFinderSyncSettings &) = default;
};
