#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ferrow::dev {

// The events of the change feed (GET /events?since=...) kept for its pages: those recorded with
// who may see them grouped by that (a project, or the owner of a home folder), each group in the
// order of time, so that a page costs what it holds and a search in each group the caller may see,
// not a walk over every event recorded. Events recorded without it (the data documents') are
// placed where their items are now, at each page.
//
// The feed lists the events from a time on, newest first; events of the same millisecond come in
// the order the event list holds them (the newest recorded first, then the data documents' in
// their order).
class ChangeFeedIndex
{
public:
    struct Entry
    {
        qint64 at = 0;    // its millisecond
        qint64 order = 0; // among events of the same millisecond, the higher comes first
        QJsonObject event;
        QJsonObject target; // the item as the feed names it
    };
    // Where an event recorded without its place is now: the item as the feed names it and who may
    // see it.
    struct Place
    {
        QJsonObject target;
        QJsonObject scope;
    };
    using Placing = std::function<std::optional<Place>(const QJsonObject &event)>;
    using Visible = std::function<bool(const QJsonObject &scope)>;
    struct Page
    {
        qint64 total = 0; // of every event the caller may see from that time on
        std::vector<Entry> entries;
    };

    // An event recorded now, listed before every event added so far.
    void addNewest(const QJsonObject &event);
    // An event of the data documents, listed after every event added so far.
    void addOldest(const QJsonObject &event);

    // At most `limit` events from `from` (milliseconds since the epoch) on that `visible` lets the
    // caller see, from the `offset`th on, newest first. `place` says where an event recorded
    // without its place is now, or nothing when its item is gone.
    Page page(qint64 from, qint64 offset, int limit, const Visible &visible, const Placing &place) const;

    // An event's millisecond: the one it was given, else its "performed_at".
    static qint64 millisecondsOf(const QJsonObject &event);

private:
    struct Group
    {
        QJsonObject scope;          // as the first of its events names it
        std::vector<Entry> entries; // oldest first
    };
    void add(const QJsonObject &event, qint64 order);

    QHash<qint64, Group> m_byProject; // by the project's number
    QHash<QString, Group> m_byHome;   // by the login whose home folder it is
    std::vector<Entry> m_unplaced;    // recorded without who may see them
    qint64 m_newest = 0;
    qint64 m_oldest = 1;
};

} // namespace ferrow::dev
