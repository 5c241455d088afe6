#pragma once

#include "model/MCSEnterprise.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace ferrow {

// The subject and message of an item mail, prefilled from the enterprise's templates.
class ItemMailMessageModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    const QString &subject() const { return m_subject; }
    void setSubject(const QString &subject);
    const QString &message() const { return m_message; }
    void setMessage(const QString &message);

    // Replaces both with the enterprise's templates (the localized default subject when it has
    // none).
    void update(const std::optional<MCSEnterprise> &enterprise);

    // "title" and "message", each only when not empty.
    QJsonObject settings() const;

Q_SIGNALS:
    void changed();

private:
    QString m_subject;
    QString m_message;
};

} // namespace ferrow
