/*
 * Reads the three texts that identify a parent folder and renders them for diagnostics; the type
 * is kept as sent, without the check MCSNode makes.
 */
#include "model/MCSParentItem.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSParentItem::MCSParentItem(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    m_identifier = reader.string("id");
    m_name = reader.string("name");
    m_type = reader.string("type");
}

QString MCSParentItem::description() const
{
    using namespace MCSObject;
    return descriptionHead("MCSParentItem", this)
        + QStringLiteral("identifier=%1; name=%2; type=%3; }>").arg(text(m_identifier), text(m_name), text(m_type));
}
