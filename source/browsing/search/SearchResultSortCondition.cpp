#include "browsing/search/SearchResultSortCondition.h"

#include "core/UserDefaults.h"

#include <QVariantMap>

#include <algorithm>
#include <numeric>
#include <optional>

namespace ferrow {

const QString SearchResultSortCondition::DefaultsKey = QStringLiteral("MCSSearchResultsSortConditionKey");

namespace {

const QString SortTypeKey = QStringLiteral("sortType");
const QString AscendingKey = QStringLiteral("ascending");

std::optional<SearchResultSortType> sortTypeFrom(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return std::nullopt;
    }
    const qint64 raw = value.toLongLong();
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return SearchResultSortType(raw);
}

// Sorts the indexes by one precomputed key per item; absent keys last in either direction (a
// folder has no size: "largest first" starts with the largest file), ties stable.
template <typename Key>
std::vector<int> orderBy(const std::vector<std::optional<Key>> &keys, bool ascending)
{
    std::vector<int> indexes(keys.size());
    std::iota(indexes.begin(), indexes.end(), 0);
    std::stable_sort(indexes.begin(), indexes.end(), [&](int left, int right) {
        const std::optional<Key> &a = keys[size_t(left)];
        const std::optional<Key> &b = keys[size_t(right)];
        if (!a || !b)
            return a && !b;
        return ascending ? *a < *b : *b < *a;
    });
    return indexes;
}

} // namespace

SearchResultSortCondition SearchResultSortCondition::load(const UserDefaults &defaults)
{
    const QVariant stored = defaults.objectForKey(DefaultsKey);
    if (stored.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap map = stored.toMap();
    const auto sortType = sortTypeFrom(map.value(SortTypeKey));
    const QVariant ascending = map.value(AscendingKey);
    if (!sortType || ascending.typeId() != QMetaType::Bool)
        return {};
    return {*sortType, ascending.toBool()};
}

void SearchResultSortCondition::store(UserDefaults &defaults) const
{
    // setValue writes the file through; nothing is left to synchronise.
    defaults.setValue(DefaultsKey, QVariantMap{{SortTypeKey, int(sortType)}, {AscendingKey, ascending}});
}

std::vector<int> SearchResultSortCondition::order(const std::vector<MCSItem> &items) const
{
    switch (sortType) {
    case SearchResultSortType::name: {
        std::vector<std::optional<QString>> keys;
        keys.reserve(items.size());
        for (const MCSItem &item : items)
            keys.push_back(item.name() ? std::optional(item.name()->toCaseFolded()) : std::nullopt);
        return orderBy(keys, ascending);
    }
    case SearchResultSortType::size: {
        std::vector<std::optional<double>> keys;
        keys.reserve(items.size());
        for (const MCSItem &item : items)
            keys.push_back(item.size() ? std::optional(item.size()->toDouble()) : std::nullopt);
        return orderBy(keys, ascending);
    }
    case SearchResultSortType::lastUpdate: {
        std::vector<std::optional<qint64>> keys;
        keys.reserve(items.size());
        for (const MCSItem &item : items) {
            const auto &date = item.modifiedAt();
            keys.push_back(date && date->isValid() ? std::optional(date->toMSecsSinceEpoch()) : std::nullopt);
        }
        return orderBy(keys, ascending);
    }
    case SearchResultSortType::comment: {
        // Every item has a count here, so the order is a strict weak ordering by the number.
        std::vector<std::optional<size_t>> keys;
        keys.reserve(items.size());
        for (const MCSItem &item : items)
            keys.push_back(item.comments().size());
        return orderBy(keys, ascending);
    }
    }
    return {};
}

} // namespace ferrow
