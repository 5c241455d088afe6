/*
 * Reads one path step from its JSON dictionary and renders it as diagnostic text.
 */
#include "model/MCSPath.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSPath::MCSPath(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    m_identifier = reader.string("id");
    m_name = reader.string("name");
    m_type = reader.string("type");
    m_avatarName = reader.string("avatar_name");
    m_avatarURL = reader.string("avatar_url");
    // These two keys come in camel case.
    m_isVolume = reader.boolean("isVolume");
    m_isArchive = reader.boolean("isArchive");
}

QString MCSPath::description() const
{
    using namespace MCSObject;
    // All seven texts go into one arg() call, which substitutes in a single pass: a folder named
    // "%3" is printed as it is. Chained calls would replace it with the type.
    return descriptionHead("MCSPath", this)
        + QStringLiteral("identifier=%1; name=%2; type=%3; avatarName=%4; avatarURL=%5; isVolume=%6; isArchive=%7; }>")
              .arg(text(m_identifier), text(m_name), text(m_type), text(m_avatarName), text(m_avatarURL),
                   text(m_isVolume), text(m_isArchive));
}
