#pragma once

#include "model/MCSNumber.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

// What an event did; the service's "action" text maps to it by exact comparison.
enum class MCSEventAction : unsigned {
    MCSEventActionCopy = 0,
    MCSEventActionCreate = 1,
    MCSEventActionModify = 2,
    MCSEventActionMove = 3,
    MCSEventActionRename = 4,
    MCSEventActionTrash = 5,
    MCSEventActionUpdateTags = 6,
    MCSEventActionUpdateMetadata = 7,
    MCSEventActionCreatePropertyValue = 8,
    MCSEventActionUpdatePropertyValue = 9,
    MCSEventActionDestroyPropertyValue = 10,
    MCSEventActionUnknown = 11,
};

// The action's name ("copy", "update_tags", …); "unknown" for MCSEventActionUnknown and for
// every value beyond it.
QString MCSEventActionString(MCSEventAction action);
// The action of a service text; MCSEventActionUnknown for any other text and for none.
MCSEventAction MCSEventActionFromString(const std::optional<QString> &text);

// Each class below answers none for a value that is not a dictionary, and builds a nested part
// only when its key holds a dictionary.

// How the action was performed.
class MCSEventAccess
{
public:
    static std::optional<MCSEventAccess> create(const QJsonValue &dictionary);
    const std::optional<QString> &app() const { return m_app; }
    QString description() const;
    friend bool operator==(const MCSEventAccess &, const MCSEventAccess &) = default;

private:
    std::optional<QString> m_app;
};

class MCSEventUser
{
public:
    static std::optional<MCSEventUser> create(const QJsonValue &dictionary);
    const std::optional<MCSNumber> &identifier() const { return m_identifier; }
    const std::optional<QString> &name() const { return m_name; }
    QString description() const;
    friend bool operator==(const MCSEventUser &, const MCSEventUser &) = default;

private:
    std::optional<MCSNumber> m_identifier;
    std::optional<QString> m_name;
};

// Who acted.
class MCSEventAccount
{
public:
    static std::optional<MCSEventAccount> create(const QJsonValue &dictionary);
    const std::optional<MCSNumber> &enterpriseID() const { return m_enterpriseID; }
    const std::optional<MCSEventUser> &user() const { return m_user; }
    QString description() const;
    friend bool operator==(const MCSEventAccount &, const MCSEventAccount &) = default;

private:
    std::optional<MCSNumber> m_enterpriseID;
    std::optional<MCSEventUser> m_user;
};

class MCSEventItem
{
public:
    static std::optional<MCSEventItem> create(const QJsonValue &dictionary);
    // The item identifier is text in events, not a number.
    const std::optional<QString> &identifier() const { return m_identifier; }
    const std::optional<QString> &path() const { return m_path; }
    const std::optional<QString> &projectName() const { return m_projectName; }
    const std::optional<QString> &scheme() const { return m_scheme; }
    const std::optional<QString> &type() const { return m_type; }
    QString description() const;
    friend bool operator==(const MCSEventItem &, const MCSEventItem &) = default;

private:
    std::optional<QString> m_identifier;
    std::optional<QString> m_path;
    std::optional<QString> m_projectName;
    std::optional<QString> m_scheme;
    std::optional<QString> m_type;
};

// What was acted on: the item and, for some actions, a second item.
class MCSEventTarget
{
public:
    static std::optional<MCSEventTarget> create(const QJsonValue &dictionary);
    const std::optional<MCSEventItem> &item() const { return m_item; }
    const std::optional<MCSEventItem> &toItem() const { return m_toItem; }
    QString description() const;
    friend bool operator==(const MCSEventTarget &, const MCSEventTarget &) = default;

private:
    std::optional<MCSEventItem> m_item;
    std::optional<MCSEventItem> m_toItem;
};

// One thing a user did with an item.
class MCSEvent
{
public:
    static std::optional<MCSEvent> create(const QJsonValue &dictionary);

    const std::optional<MCSEventAccess> &access() const { return m_access; }
    const std::optional<MCSEventAccount> &account() const { return m_account; }
    const std::optional<MCSEventTarget> &target() const { return m_target; }
    const std::optional<QDateTime> &performedAt() const { return m_performedAt; }
    const std::optional<QString> &actionID() const { return m_actionID; }
    MCSEventAction action() const { return m_action; }

    // The short text the recent-events window logs for events it cannot put into words.
    QString logDescription() const;
    QString description() const;
    friend bool operator==(const MCSEvent &, const MCSEvent &) = default;

private:
    std::optional<MCSEventAccess> m_access;
    std::optional<MCSEventAccount> m_account;
    std::optional<MCSEventTarget> m_target;
    std::optional<QDateTime> m_performedAt;
    std::optional<QString> m_actionID;
    MCSEventAction m_action = MCSEventAction::MCSEventActionUnknown;
};

// One page of recent events.
class MCSEventResponse
{
public:
    static std::optional<MCSEventResponse> create(const QJsonValue &dictionary);

    const std::optional<MCSNumber> &totalCount() const { return m_totalCount; }
    // Present (possibly empty) whenever the service sent an array; elements that are not
    // dictionaries are left out.
    const std::optional<std::vector<MCSEvent>> &entries() const { return m_entries; }

    QString description() const;
    friend bool operator==(const MCSEventResponse &, const MCSEventResponse &) = default;

private:
    std::optional<MCSNumber> m_totalCount;
    std::optional<std::vector<MCSEvent>> m_entries;
};
