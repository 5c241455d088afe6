/*
 * Reads, prints and compares a single comment identifier.
 */
#include "model/MCSParentMessage.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSParentMessage::MCSParentMessage(const QJsonValue &dictionary)
{
    m_identifier = JSONDictionary(dictionary).number("id");
}

QString MCSParentMessage::description() const
{
    return MCSObject::descriptionHead("MCSParentMessage", this)
        + QStringLiteral("identifier=%1; }>").arg(MCSObject::text(m_identifier));
}

bool operator==(const MCSParentMessage &a, const MCSParentMessage &b)
{
    // Goes through toULongLong(), which drops fractions, so 42.7 equals 42 here although
    // MCSNumber's own comparison tells them apart.
    return (a.m_identifier ? a.m_identifier->toULongLong() : 0) == (b.m_identifier ? b.m_identifier->toULongLong() : 0);
}
