#pragma once

#include "model/MCSItem.h"

#include <QString>

#include <vector>

namespace ferrow {

class UserDefaults;

// The keys the search results can be ordered by; the numbers are the stored form.
enum class SearchResultSortType { name = 0, size = 1, lastUpdate = 2, comment = 3 };

// How the search results are ordered, remembered across searches and runs.
struct SearchResultSortCondition
{
    SearchResultSortType sortType = SearchResultSortType::name;
    bool ascending = false;

    static const QString DefaultsKey; // "MCSSearchResultsSortConditionKey"

    // The stored condition; anything missing or malformed reads as name, descending.
    static SearchResultSortCondition load(const UserDefaults &defaults);
    void store(UserDefaults &defaults) const;

    // The order in which `items` are shown: indexes into `items`. Names compare ignoring case,
    // sizes and dates as values, comments by their number (no list counts as none). Items
    // without the value come last in either direction; equal items keep the service's order.
    std::vector<int> order(const std::vector<MCSItem> &items) const;

    friend bool operator==(const SearchResultSortCondition &, const SearchResultSortCondition &) = default;
};

} // namespace ferrow
