/*
 * Turns entries of a folder listing into nodes and derives the name to show. nodesWithEntries
 * hands the array to MCSObject::listFromArray, which finds create() and calls it for each
 * dictionary. create() is the one place where an entry can be refused, and it decides on the type
 * alone; a missing identifier or name is accepted.
 */
#include "model/MCSNode.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

#include "core/Log.h"

FERROW_LOG_TAG("MCSNode");

std::optional<MCSNode> MCSNode::create(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    MCSNode node;
    node.m_identifier = reader.string("id");
    node.m_name = reader.string("name");
    const auto type = reader.string("type");
    // An absent type equals neither text, so it ends in the refusing branch too.
    if (type == QStringLiteral("file")) {
        node.m_type = MCSNodeType::file;
    } else if (type == QStringLiteral("folder")) {
        node.m_type = MCSNodeType::folder;
    } else {
        // The service broke its contract; the entry is dropped, the program goes on.
        TLOG_ERROR(QStringLiteral("Unsupported type: %1").arg(type.value_or(QStringLiteral("(null)")).left(100)));
        return std::nullopt;
    }
    node.m_volume = reader.boolean("volume");
    // Without this dictionary the permissions stay absent, which callers can tell apart from
    // permissions that were sent.
    if (const auto permissions = reader.dictionary("my_permissions"))
        node.m_myPermissions = MCSVolumePermissions(*permissions);
    return node;
}

std::vector<MCSNode> MCSNode::nodesWithEntries(const std::optional<QJsonArray> &entries)
{
    return MCSObject::listFromArray<MCSNode>(entries);
}

std::optional<QString> MCSNode::displayName() const
{
    // Drops a single leading dot: ".plan" shows as "plan", "..plan" as ".plan" and "." as an empty
    // text. name() keeps the full text.
    if (m_name && m_name->startsWith(QLatin1Char('.')))
        return m_name->mid(1);
    return m_name;
}

QString MCSNode::description() const
{
    using namespace MCSObject;
    return descriptionHead("MCSNode", this)
        + QStringLiteral("identifier=%1; name=%2; type=%3; volume=%4; ")
              .arg(text(m_identifier), text(m_name), QString::number(int(m_type)), text(m_volume))
        + descriptionWithExtraObject(m_myPermissions, QStringLiteral("myPermissions")) + QStringLiteral("}>");
}
