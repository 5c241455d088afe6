#pragma once

#include "model/MCSNumber.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The comment a reply answers.
class MCSParentMessage
{
public:
    MCSParentMessage() = default;
    explicit MCSParentMessage(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }

    QString description() const;

    // Identifiers equal as unsigned 64-bit integers, absent counting as 0.
    friend bool operator==(const MCSParentMessage &a, const MCSParentMessage &b);

private:
    std::optional<MCSNumber> m_identifier;
};
