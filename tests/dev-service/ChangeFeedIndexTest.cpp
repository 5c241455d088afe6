#include "ChangeFeedIndex.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace ferrow::dev;

namespace {

// Who may see what in these events: project 1 and demo's home folder, not project 2 nor taro's
// home folder.
QJsonObject project(int number)
{
    return {{QStringLiteral("volume"), number}};
}

QJsonObject homeOf(const char *login)
{
    return {{QStringLiteral("home_of"), QLatin1String(login)}};
}

bool visibleToDemo(const QJsonObject &scope)
{
    return scope.contains(QStringLiteral("volume")) ? scope.value(QStringLiteral("volume")).toInt() == 1
                                                     : scope.value(QStringLiteral("home_of")).toString() == QLatin1String("demo");
}

// An event recorded with its place: its millisecond given, as the service gives each new event.
QJsonObject recorded(const char *id, qint64 at, const QJsonObject &scope)
{
    return {{QStringLiteral("id"), QLatin1String(id)},
            {QStringLiteral("at_ms"), at},
            {QStringLiteral("feed_target"), QJsonObject{{QStringLiteral("id"), QLatin1String(id)}}},
            {QStringLiteral("feed_scope"), scope}};
}

// An event recorded without its place; its item's place is found at each page by its name:
// "p1-…" in project 1, "p2-…" in project 2, "home-…" in demo's home, "gone-…" nowhere.
QJsonObject unplaced(const char *id, const QJsonObject &time)
{
    QJsonObject event = time;
    event.insert(QStringLiteral("id"), QLatin1String(id));
    event.insert(QStringLiteral("target"), QJsonObject{{QStringLiteral("item"), QJsonObject{{QStringLiteral("id"), QLatin1String(id)}}}});
    return event;
}

std::optional<ChangeFeedIndex::Place> placeNow(const QJsonObject &event)
{
    const QString id = event.value(QStringLiteral("target"))[QStringLiteral("item")][QStringLiteral("id")].toString();
    const QJsonObject target{{QStringLiteral("id"), id}};
    if (id.startsWith(QLatin1String("p1-")))
        return ChangeFeedIndex::Place{target, project(1)};
    if (id.startsWith(QLatin1String("p2-")))
        return ChangeFeedIndex::Place{target, project(2)};
    if (id.startsWith(QLatin1String("home-")))
        return ChangeFeedIndex::Place{target, homeOf("demo")};
    return std::nullopt;
}

} // namespace

// Pages from any time and offset are the slices of the feed the caller may see, newest first and
// events of one millisecond in the order of the list (the newest recorded first, then the data
// documents' in theirs), across groups, events placed at each page, and a clock set back.
TEST(ChangeFeedIndexTest, APageIsTheSliceOfTheVisibleEventsInTheListsOrder)
{
    const QJsonObject atNoon{{QStringLiteral("performed_at"), QStringLiteral("2024-04-05T12:00:00+09:00")}};
    const QJsonObject atEleven{{QStringLiteral("performed_at"), QStringLiteral("2024-04-05T11:00:00+09:00")}};
    const qint64 noon = ChangeFeedIndex::millisecondsOf(atNoon);
    // The data documents' events, newest first as they are loaded; then the events recorded, in
    // the order they were (each newer in the list than all before).
    const std::vector<QJsonObject> loaded{
        unplaced("p1-a", atNoon), unplaced("gone-b", atNoon), unplaced("home-c", atNoon), unplaced("p2-d", atNoon),
        unplaced("p1-e", atEleven), unplaced("home-f", atEleven), unplaced("p1-g", atEleven)};
    const std::vector<QJsonObject> added{
        recorded("h", noon + 10, project(1)),      recorded("i", noon + 11, homeOf("demo")), recorded("j", noon + 12, project(2)),
        recorded("k", noon + 13, homeOf("taro")),  recorded("l", noon + 14, project(1)),
        // The clock set back: among the data documents' and the events before.
        recorded("m", noon, homeOf("demo")),       recorded("n", noon + 11, project(1)),     recorded("o", noon - 5, project(1)),
        unplaced("p1-p", QJsonObject{{QStringLiteral("at_ms"), noon + 20}}), unplaced("gone-q", QJsonObject{{QStringLiteral("at_ms"), noon + 21}}),
        recorded("r", noon + 22, homeOf("demo")),  recorded("s", noon + 22, project(1))};

    ChangeFeedIndex index;
    std::vector<QJsonObject> list; // as the service's event list holds them
    for (const QJsonObject &event : loaded) {
        index.addOldest(event);
        list.push_back(event);
    }
    for (const QJsonObject &event : added) {
        index.addNewest(event);
        list.insert(list.begin(), event);
    }
    // What the caller sees, every event looked at.
    const auto feed = [&](qint64 from) {
        std::vector<std::pair<qint64, QString>> seen;
        for (const QJsonObject &event : list) {
            const qint64 at = ChangeFeedIndex::millisecondsOf(event);
            const auto place = event.contains(QStringLiteral("feed_target"))
                                   ? std::optional(ChangeFeedIndex::Place{{}, event.value(QStringLiteral("feed_scope")).toObject()})
                                   : placeNow(event);
            if (at >= from && place && visibleToDemo(place->scope))
                seen.emplace_back(at, event.value(QStringLiteral("id")).toString());
        }
        std::stable_sort(seen.begin(), seen.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        QStringList ids;
        for (const auto &event : seen)
            ids << event.second;
        return ids;
    };
    ASSERT_EQ(feed(0), (QStringList{QStringLiteral("s"), QStringLiteral("r"), QStringLiteral("p1-p"), QStringLiteral("l"),
                                    QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("h"), QStringLiteral("m"),
                                    QStringLiteral("p1-a"), QStringLiteral("home-c"), QStringLiteral("o"), QStringLiteral("p1-e"),
                                    QStringLiteral("home-f"), QStringLiteral("p1-g")}));
    for (const qint64 from : {qint64(0), ChangeFeedIndex::millisecondsOf(atEleven), noon - 5, noon, noon + 1, noon + 11, noon + 22, noon + 23}) {
        const QStringList all = feed(from);
        for (const int limit : {1, 2, 3, 100}) {
            for (qsizetype offset = 0; offset <= all.size() + 1; ++offset) {
                SCOPED_TRACE(QStringLiteral("from %1, offset %2, limit %3").arg(from - noon).arg(offset).arg(limit).toStdString());
                const ChangeFeedIndex::Page page = index.page(from, offset, limit, visibleToDemo, placeNow);
                EXPECT_EQ(page.total, all.size());
                QStringList ids;
                for (const ChangeFeedIndex::Entry &entry : page.entries) {
                    ids << entry.target.value(QStringLiteral("id")).toString();
                    EXPECT_EQ(entry.at, ChangeFeedIndex::millisecondsOf(entry.event));
                }
                EXPECT_EQ(ids, all.mid(std::min(offset, all.size()), limit));
            }
        }
    }
}
