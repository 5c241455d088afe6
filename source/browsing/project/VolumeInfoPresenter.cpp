#include "browsing/project/VolumeInfoPresenter.h"

#include "support/localization/L10n.h"

#include "FerrowRestClient.h"

#include "core/Log.h"

#include <QJsonArray>
#include <QLocale>
#include <QPointer>

#include <cmath>
#include <limits>

namespace ferrow {

VolumeInfoPresenter::VolumeInfoPresenter(QObject *parent)
    : VolumeInfoPresenter(kvt::FerrowRestClient::shared(), parent)
{
}

VolumeInfoPresenter::VolumeInfoPresenter(kvt::FerrowRestClient &client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
}

VolumeInfoPresenter::~VolumeInfoPresenter() = default;

QString VolumeInfoPresenter::amountText(const std::optional<MCSVolume> &volume)
{
    if (!volume || !volume->spaceAmount() || !volume->spaceUsed())
        return {};
    const double quota = volume->spaceAmount()->toDouble();
    const double used = volume->spaceUsed()->toDouble();
    // A quota beyond the byte count's range shows as the largest count (MCSNumber saturates).
    const qint64 quotaBytes = volume->spaceAmount()->toLongLong();
    double percentage = used / quota * 100.0;
    // 0 of 0, or a negative figure from a confused service, reads as nothing used.
    if (std::isnan(percentage) || percentage < 0)
        percentage = 0;
    if (percentage > 100)
        percentage = 100;
    const QString quotaText = QLocale().formattedDataSize(std::max<qint64>(quotaBytes, 0), 1,
                                                          QLocale::DataSizeTraditionalFormat);
    // Shown at single precision, as the text has always shown it (45.0, not 44.99999).
    return L10n::projectLabelAmountOfUsed(double(float(percentage)), quotaText);
}

qint64 VolumeInfoPresenter::memberCount(const QJsonObject &answer, qint64 projectID)
{
    const QJsonValue volumes = answer.value(QStringLiteral("volumes"));
    const QJsonValue entries = volumes.isObject() ? volumes.toObject().value(QStringLiteral("entries")) : QJsonValue();
    if (!entries.isArray()) {
        LOG_ERROR(QStringLiteral("invalid payload or entries"));
        return 0;
    }
    for (const QJsonValue &value : entries.toArray()) {
        const QJsonValue identifier = value.toObject().value(QStringLiteral("id"));
        if (!value.isObject() || !identifier.isDouble() || identifier.toDouble() != std::floor(identifier.toDouble())) {
            LOG_ERROR(QStringLiteral("invalid entry"));
            return 0;
        }
        if (identifier.toInteger() != projectID)
            continue;
        const QJsonValue users = value.toObject().value(QStringLiteral("volume_users"));
        const QJsonValue total = users.isObject() ? users.toObject().value(QStringLiteral("total_count")) : QJsonValue();
        if (!total.isDouble() || total.toDouble() != std::floor(total.toDouble()) || total.toDouble() < 0) {
            LOG_ERROR(QStringLiteral("invalid volume users or total ccount"));
            return 0;
        }
        LOG_DEBUG(QStringLiteral("total_count: %1").arg(total.toInteger()));
        return total.toInteger();
    }
    return 0;
}

void VolumeInfoPresenter::reloadInfo()
{
    if (!m_volume)
        return;
    ++m_refresh;
    m_countingFor.reset();
    m_amountText = amountText(m_volume);
    m_nameText = m_volume->homeVolume() ? L10n::projectLabelHome() : m_volume->nameWithoutPrefix().value_or(QString());
    if (m_volume->homeVolume()) {
        m_usersText.clear();
        m_connectEnabled = true;
    } else if (m_permissions.canDownload()) {
        m_usersText.clear();
        m_connectEnabled = true;
        countMembers(longLongValue(m_volume->identifier()));
    } else {
        m_usersText = L10n::projectLabelPermissionDenied();
        m_connectEnabled = false;
    }
    Q_EMIT infoChanged();
}

void VolumeInfoPresenter::countMembers(qint64 projectID)
{
    const quint64 refresh = m_refresh;
    m_countingFor = refresh;
    QPointer<VolumeInfoPresenter> self(this);
    const auto show = [self, refresh](qint64 count) {
        // A later refresh (another project, or the same one again) owns the label now.
        if (!self || self->m_countingFor != refresh)
            return;
        self->m_countingFor.reset();
        self->m_usersText = L10n::projectLabelUserCount(count);
        Q_EMIT self->infoChanged();
    };
    m_client.myVolumes(
        [show, projectID](const QJsonObject &answer) { show(memberCount(answer, projectID)); },
        [show](const Error &error) {
            LOG_ERROR(error.localizedDescription());
            LOG_ERROR(QStringLiteral("invalid payload or entries"));
            show(0);
        },
        this);
}

} // namespace ferrow
