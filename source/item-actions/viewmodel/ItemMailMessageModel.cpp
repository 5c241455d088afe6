#include "item-actions/viewmodel/ItemMailMessageModel.h"

namespace ferrow {

void ItemMailMessageModel::setSubject(const QString &subject)
{
    m_subject = subject;
    Q_EMIT changed();
}

void ItemMailMessageModel::setMessage(const QString &message)
{
    m_message = message;
    Q_EMIT changed();
}

void ItemMailMessageModel::update(const std::optional<MCSEnterprise> &enterprise)
{
    const MCSEnterpriseSettings settings = enterprise && enterprise->settings() ? *enterprise->settings() : MCSEnterpriseSettings();
    m_subject = settings.defaultItemMailTitle();
    m_message = settings.defaultItemMailMessage();
    Q_EMIT changed();
}

QJsonObject ItemMailMessageModel::settings() const
{
    QJsonObject settings;
    if (!m_subject.isEmpty())
        settings.insert(QStringLiteral("title"), m_subject);
    if (!m_message.isEmpty())
        settings.insert(QStringLiteral("message"), m_message);
    return settings;
}

} // namespace ferrow
