#pragma once

#include "model/MCSVolume.h"
#include "model/MCSVolumePermissions.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace kvt {
class FerrowRestClient;
}

namespace ferrow {

// What the projects window's information pane shows for the selected project: its name, how
// much of its quota is used, how many members it has, and whether it may be connected.
//
// The member count comes from "/users/me/my_volumes", asked in the background at each refresh:
// the pane never waits for it. An answer is shown only while the project it was asked for is
// still the one shown; a failed or unreadable answer counts 0. Main thread only.
class VolumeInfoPresenter : public QObject
{
    Q_OBJECT

public:
    explicit VolumeInfoPresenter(QObject *parent = nullptr);
    explicit VolumeInfoPresenter(kvt::FerrowRestClient &client, QObject *parent = nullptr);
    ~VolumeInfoPresenter() override;

    const MCSVolumePermissions &permissions() const { return m_permissions; }
    void setPermissions(const MCSVolumePermissions &permissions) { m_permissions = permissions; }
    const std::optional<MCSVolume> &volume() const { return m_volume; }
    void setVolume(const std::optional<MCSVolume> &volume) { m_volume = volume; }

    // Recomputes every text for the current volume (nothing without one) and, for a project
    // the user may download from, asks for its member count.
    void reloadInfo();

    const QString &nameText() const { return m_nameText; }
    const QString &amountText() const { return m_amountText; }
    // Empty while the member count is on its way.
    const QString &usersText() const { return m_usersText; }
    bool connectEnabled() const { return m_connectEnabled; }
    bool isCountingMembers() const { return m_countingFor.has_value(); }

    // "<percentage> of <quota> used" with the quota as a binary byte count and the percentage
    // at most 100; empty without a volume, a quota or a used figure.
    static QString amountText(const std::optional<MCSVolume> &volume);
    // The member count of the project in a my-volumes answer; 0 (and a log line) for an answer
    // that does not list it in the expected shape.
    static qint64 memberCount(const QJsonObject &answer, qint64 projectID);

Q_SIGNALS:
    // The texts or the connect button's state changed.
    void infoChanged();

private:
    void countMembers(qint64 projectID);

    kvt::FerrowRestClient &m_client;
    MCSVolumePermissions m_permissions;
    std::optional<MCSVolume> m_volume;
    QString m_nameText;
    QString m_amountText;
    QString m_usersText;
    bool m_connectEnabled = false;
    // Which refresh the awaited count belongs to: a later refresh makes earlier answers stale.
    quint64 m_refresh = 0;
    std::optional<quint64> m_countingFor;
};

} // namespace ferrow
