// How long the search results take to show a 10,000-item answer: decoding the body, then the
// list model sorted and reset by each of its four keys in turn, against a QStandardItemModel
// filled from the same body and sorted by the same keys through a QSortFilterProxyModel. Prints
// one figure line; exits 1 when ours is slower than the yardstick.

#include "browsing/search/SearchResultsModel.h"

#include "core/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ferrow;

namespace {

constexpr int ItemCount = 10000;
constexpr int Rounds = 9;

// An answer as the service sends it: shared words in the names, a spread of sizes and dates,
// zero to three comments, the project and the path.
QJsonValue makeBody()
{
    static const char *const words[] = {"Report", "draft", "Budget", "plan", "PHOTO", "invoice", "Meeting", "design", "summary", "notes"};
    const QDateTime start(QDate(2023, 1, 1), QTime(9, 0), Qt::UTC);
    const QJsonObject volume{{QStringLiteral("id"), 7}, {QStringLiteral("name"), QStringLiteral("demo_Marketing")},
                             {QStringLiteral("name_without_prefix"), QStringLiteral("Marketing")}, {QStringLiteral("volume_type"), 1},
                             {QStringLiteral("my_permissions"), QJsonObject{{QStringLiteral("can_download"), true}}}};
    QJsonArray entries;
    for (int n = 0; n < ItemCount; ++n) {
        QJsonArray comments;
        for (int c = 0; c < n % 4; ++c)
            comments.append(QJsonObject{{QStringLiteral("id"), n * 10 + c}, {QStringLiteral("message"), QStringLiteral("ok")}});
        entries.append(QJsonObject{
            {QStringLiteral("id"), QString::number(100000 + n)},
            {QStringLiteral("type"), QStringLiteral("file")},
            {QStringLiteral("name"), QStringLiteral("%1 %2 %3.pdf").arg(QLatin1String(words[n % 10]), QLatin1String(words[(n / 10) % 10])).arg(n)},
            {QStringLiteral("size"), qint64(n) * 7919 % 5000000},
            {QStringLiteral("modified_at"), start.addSecs(qint64(n % 5000) * 7 * 3600).toString(Qt::ISODate)},
            {QStringLiteral("comments"), QJsonObject{{QStringLiteral("total_count"), comments.size()}, {QStringLiteral("entries"), comments}}},
            {QStringLiteral("volumes"), QJsonArray{volume}},
            {QStringLiteral("path_collection"), QJsonObject{{QStringLiteral("entries"), QJsonArray{
                QJsonObject{{QStringLiteral("name"), QStringLiteral("Marketing")}, {QStringLiteral("type"), QStringLiteral("folder")}}}}}},
        });
    }
    return QJsonObject{{QStringLiteral("total_count"), ItemCount}, {QStringLiteral("entries"), entries}};
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

const SearchResultSortType Keys[] = {SearchResultSortType::name, SearchResultSortType::size, SearchResultSortType::lastUpdate,
                                     SearchResultSortType::comment};

// Ours: decode, show (sorted by the remembered key), then each key in turn.
double measureOurs(const QJsonValue &body, SearchResultsModel &model)
{
    QElapsedTimer timer;
    timer.start();
    auto decoded = SearchResult::decode(body, QStringLiteral("plan"));
    if (!decoded)
        std::abort();
    model.setResult(std::make_shared<const SearchResult>(std::move(decoded).value()));
    for (const SearchResultSortType key : Keys)
        model.setSortType(key);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    if (model.rowCount() != ItemCount)
        std::abort();
    return elapsed;
}

// The yardstick: standard items holding what a row shows and its actions need, read from the
// same body (name as text; the parent path, identifier, size, date, comment count and the entry
// itself as roles), then sorted by each key through a proxy.
double measureStandardModel(const QJsonValue &body)
{
    QElapsedTimer timer;
    timer.start();
    QStandardItemModel model;
    const QJsonArray entries = body.toObject().value(QStringLiteral("entries")).toArray();
    QList<QStandardItem *> rows;
    rows.reserve(entries.size());
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        auto *item = new QStandardItem(entry.value(QStringLiteral("name")).toString());
        item->setData(entry.value(QStringLiteral("size")).toInteger(), Qt::UserRole + 1);
        item->setData(QDateTime::fromString(entry.value(QStringLiteral("modified_at")).toString(), Qt::ISODate), Qt::UserRole + 2);
        item->setData(entry.value(QStringLiteral("comments")).toObject().value(QStringLiteral("entries")).toArray().size(), Qt::UserRole + 3);
        QStringList path;
        for (const QJsonValue &component : entry.value(QStringLiteral("path_collection")).toObject().value(QStringLiteral("entries")).toArray())
            path.append(component.toObject().value(QStringLiteral("name")).toString());
        item->setData(QLatin1Char('/') + path.join(QLatin1Char('/')), Qt::UserRole + 4);
        item->setData(entry.value(QStringLiteral("id")).toString(), Qt::UserRole + 5);
        item->setData(entry, Qt::UserRole + 6);
        rows.append(item);
    }
    model.invisibleRootItem()->appendRows(rows);
    QSortFilterProxyModel proxy;
    proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
    proxy.setSourceModel(&model);
    for (const int role : {int(Qt::DisplayRole), Qt::UserRole + 1, Qt::UserRole + 2, Qt::UserRole + 3}) {
        proxy.setSortRole(role);
        proxy.sort(0, Qt::DescendingOrder);
    }
    const double elapsed = timer.nsecsElapsed() / 1e6;
    if (proxy.rowCount() != ItemCount)
        std::abort();
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir scratch;
    UserDefaults defaults(scratch.filePath(QStringLiteral("defaults.ini")));
    SearchResultsModel model(defaults);
    const QJsonValue body = makeBody();

    // One warm-up round each, then alternating rounds so that both see the same machine.
    measureOurs(body, model);
    measureStandardModel(body);
    std::vector<double> ours;
    std::vector<double> yardstick;
    for (int round = 0; round < Rounds; ++round) {
        ours.push_back(measureOurs(body, model));
        yardstick.push_back(measureStandardModel(body));
    }
    const double oursMs = median(ours);
    const double yardstickMs = median(yardstick);
    const double ratio = yardstickMs / oursMs;
    std::printf("figure search-results-decode-and-sort-10000: ours %.2f ms, yardstick %.2f ms, ratio %.2f, target >=1\n",
                oursMs, yardstickMs, ratio);
    return ratio >= 1.0 ? 0 : 1;
}
