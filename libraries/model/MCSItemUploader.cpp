/*
 * Builds an uploader from one JSON dictionary, taking the values as JSONDictionary hands them
 * over, and renders them as diagnostic text.
 */
#include "model/MCSItemUploader.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSItemUploader::MCSItemUploader(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    m_identifier = reader.number("id");
    m_accountID = reader.number("account_id");
    m_avatarURL = reader.string("avatar_url");
    m_login = reader.string("login");
    // The key is "user_name" here, whereas MCSUser, MCSPath and MCSParentItem read their names
    // from "name".
    m_name = reader.string("user_name");
}

QString MCSItemUploader::description() const
{
    using namespace MCSObject;
    return descriptionHead("MCSItemUploader", this)
        + QStringLiteral("identifier=%1; accountID=%2; avatarURL=%3; login=%4; name=%5; }>")
              .arg(text(m_identifier), text(m_accountID), text(m_avatarURL), text(m_login), text(m_name));
}
