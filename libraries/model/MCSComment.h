#pragma once

#include "model/MCSNumber.h"
#include "model/MCSParentMessage.h"
#include "model/MCSUser.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

// One comment on an item, or a reply to one.
class MCSComment
{
public:
    MCSComment() = default;
    explicit MCSComment(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<QDateTime> &createdAt() const { return m_createdAt; }
    // Its truth value is the unread state.
    const std::optional<MCSNumber> &unread() const { return m_unread; }
    const std::optional<MCSUser> &user() const { return m_user; }
    const std::optional<MCSParentMessage> &parentMessage() const { return m_parentMessage; }
    // Set by the comment list on a comment that has replies; false after parsing.
    bool hasChildren() const { return m_hasChildren; }
    MCSComment withHasChildren(bool hasChildren) const;
    // A reply.
    bool isChild() const { return m_parentMessage.has_value(); }

    QString description() const;

    // Same identifier, present and equal messages and dates, same parent, same hasChildren.
    friend bool operator==(const MCSComment &a, const MCSComment &b);

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_message;
    std::optional<QDateTime> m_createdAt;
    std::optional<MCSNumber> m_unread;
    std::optional<MCSUser> m_user;
    std::optional<MCSParentMessage> m_parentMessage;
    bool m_hasChildren = false;
};
