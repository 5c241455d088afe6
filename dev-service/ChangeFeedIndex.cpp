#include "ChangeFeedIndex.h"

#include <QDateTime>

#include <algorithm>

namespace ferrow::dev {

namespace {

bool listedAfter(const ChangeFeedIndex::Entry &a, const ChangeFeedIndex::Entry &b)
{
    return a.at != b.at ? a.at < b.at : a.order < b.order;
}

// Events of a group from a time on, oldest first.
struct Run
{
    const ChangeFeedIndex::Entry *first;
    const ChangeFeedIndex::Entry *last;
};

const ChangeFeedIndex::Entry *firstFrom(const ChangeFeedIndex::Entry *first, const ChangeFeedIndex::Entry *last, qint64 at)
{
    return std::partition_point(first, last, [at](const ChangeFeedIndex::Entry &entry) { return entry.at < at; });
}

} // namespace

qint64 ChangeFeedIndex::millisecondsOf(const QJsonObject &event)
{
    if (event.contains(QStringLiteral("at_ms")))
        return event.value(QStringLiteral("at_ms")).toInteger();
    return QDateTime::fromString(event.value(QStringLiteral("performed_at")).toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

void ChangeFeedIndex::addNewest(const QJsonObject &event)
{
    add(event, ++m_newest);
}

void ChangeFeedIndex::addOldest(const QJsonObject &event)
{
    add(event, --m_oldest);
}

void ChangeFeedIndex::add(const QJsonObject &event, qint64 order)
{
    Entry entry{millisecondsOf(event), order, event, {}};
    if (!event.contains(QStringLiteral("feed_target"))) {
        m_unplaced.push_back(std::move(entry));
        return;
    }
    entry.target = event.value(QStringLiteral("feed_target")).toObject();
    const QJsonObject scope = event.value(QStringLiteral("feed_scope")).toObject();
    Group &group = scope.contains(QStringLiteral("volume")) ? m_byProject[scope.value(QStringLiteral("volume")).toInteger()]
                                                            : m_byHome[scope.value(QStringLiteral("home_of")).toString()];
    if (group.entries.empty())
        group.scope = scope;
    // New events come last; only a clock set back puts one before others.
    group.entries.insert(std::upper_bound(group.entries.begin(), group.entries.end(), entry, listedAfter), std::move(entry));
}

ChangeFeedIndex::Page ChangeFeedIndex::page(qint64 from, qint64 offset, int limit, const Visible &visible, const Placing &place) const
{
    Page page;
    std::vector<Run> runs;
    const auto addGroup = [&](const Group &group) {
        if (!visible(group.scope))
            return;
        const Entry *last = group.entries.data() + group.entries.size();
        const Entry *first = firstFrom(group.entries.data(), last, from);
        if (first != last)
            runs.push_back({first, last});
    };
    for (const Group &group : m_byProject)
        addGroup(group);
    for (const Group &group : m_byHome)
        addGroup(group);
    // The events recorded without their place are few (the data documents'): placed anew each time.
    std::vector<Entry> placed;
    for (const Entry &entry : m_unplaced) {
        if (entry.at < from)
            continue;
        std::optional<Place> now = place(entry.event);
        if (!now || !visible(now->scope))
            continue;
        placed.push_back({entry.at, entry.order, entry.event, std::move(now->target)});
    }
    std::sort(placed.begin(), placed.end(), listedAfter);
    if (!placed.empty())
        runs.push_back({placed.data(), placed.data() + placed.size()});

    qint64 latest = from;
    for (const Run &run : runs) {
        page.total += run.last - run.first;
        latest = std::max(latest, (run.last - 1)->at);
    }
    if (offset >= page.total)
        return page;

    // How many events lie from a time on.
    const auto countFrom = [&runs](qint64 at) {
        qint64 count = 0;
        for (const Run &run : runs)
            count += run.last - firstFrom(run.first, run.last, at);
        return count;
    };
    // The millisecond of the event at `offset`: the latest from which on more than `offset` lie.
    qint64 low = from;
    qint64 high = latest + 1;
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        if (countFrom(middle) > offset)
            low = middle;
        else
            high = middle;
    }
    // Each run read backwards from its last event of that millisecond; those of it before the
    // one at `offset` are stepped over as the runs are merged.
    std::vector<const Entry *> next;
    next.reserve(runs.size());
    for (const Run &run : runs)
        next.push_back(firstFrom(run.first, run.last, low + 1));
    qint64 skip = offset - countFrom(low + 1);
    while (page.entries.size() < size_t(limit)) {
        size_t newest = runs.size();
        for (size_t n = 0; n < runs.size(); ++n) {
            if (next[n] != runs[n].first && (newest == runs.size() || listedAfter(*(next[newest] - 1), *(next[n] - 1))))
                newest = n;
        }
        if (newest == runs.size())
            break;
        const Entry &entry = *--next[newest];
        if (skip > 0)
            --skip;
        else
            page.entries.push_back(entry);
    }
    return page;
}

} // namespace ferrow::dev
