/*
 * Reads a comment from a JSON value, prints it and compares two of them. The author and the parent
 * message are nested dictionaries with types of their own, each set only when its key holds a
 * dictionary; a set parent is what makes the comment a reply. hasChildren is not read from the
 * JSON but set afterwards on a copy.
 */
#include "model/MCSComment.h"

#include "model/JSONDictionary.h"
#include "model/MCSObject.h"

MCSComment::MCSComment(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return;
    m_identifier = reader.number("id");
    m_message = reader.string("message");
    m_createdAt = reader.date("created_at");
    m_unread = reader.number("unread");
    if (const auto user = reader.dictionary("user"))
        m_user = MCSUser(*user);
    if (const auto parent = reader.dictionary("parent_message"))
        m_parentMessage = MCSParentMessage(*parent);
}

MCSComment MCSComment::withHasChildren(bool hasChildren) const
{
    MCSComment copy = *this;
    copy.m_hasChildren = hasChildren;
    return copy;
}

QString MCSComment::description() const
{
    using namespace MCSObject;
    // An absent author is printed through an empty user, which spares a check for each of its
    // fields.
    const MCSUser author = m_user.value_or(MCSUser());
    // The first nine values go in with one arg() call, so a "%5" typed into a message is printed
    // as it is and not replaced by a later value.
    return descriptionHead("MCSComment", this)
        + QStringLiteral("identifier=%1; message=%2; createdAt=%3; unread=%4; hasChildren=%5; user.id=%6; "
                         "user.login=%7; user.name=%8; user.avatarURL=%9; ")
              .arg(text(m_identifier), text(m_message), text(m_createdAt), text(m_unread && m_unread->toBool()),
                   text(m_hasChildren), text(author.identifier()), text(author.login()), text(author.name()),
                   text(author.avatarURL()))
        + QStringLiteral("parentMessage.id=%1; }>")
              .arg(text(m_parentMessage ? m_parentMessage->identifier() : std::optional<MCSNumber>()));
}

bool operator==(const MCSComment &a, const MCSComment &b)
{
    // An absent identifier counts as 0, and an absent parent as a default one. Messages and dates
    // must be present on both sides, so a comment lacking either is unequal even to itself. Author
    // and unread state are not compared.
    const auto unsignedValue = [](const std::optional<MCSNumber> &number) {
        return number ? number->toULongLong() : 0;
    };
    return unsignedValue(a.m_identifier) == unsignedValue(b.m_identifier) && a.m_message && b.m_message
        && *a.m_message == *b.m_message && a.m_createdAt && b.m_createdAt && *a.m_createdAt == *b.m_createdAt
        && a.m_parentMessage.value_or(MCSParentMessage()) == b.m_parentMessage.value_or(MCSParentMessage())
        && a.m_hasChildren == b.m_hasChildren;
}
