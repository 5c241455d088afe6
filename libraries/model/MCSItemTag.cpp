/*
 * Reads a tag's number and word from a JSON value through JSONDictionary and prints both as text
 * for description().
 */
#include "model/MCSItemTag.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSItemTag::MCSItemTag(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    m_identifier = reader.number("id");
    m_word = reader.string("word");
}

QString MCSItemTag::description() const
{
    return MCSObject::descriptionHead("MCSItemTag", this)
        + QStringLiteral("identifier=%1; word=%2; }>").arg(MCSObject::text(m_identifier), MCSObject::text(m_word));
}
