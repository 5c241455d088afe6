#pragma once

#include "browsing/search/SearchResultActions.h"
#include "browsing/search/SearchResultSortCondition.h"

#include "model/SearchResult.h"

#include <QAbstractListModel>
#include <QStringList>

#include <memory>
#include <vector>

namespace ferrow {

class UserDefaults;

// The search results as a list model: the shown result's items in the order of the remembered
// sort condition. Swapping in a result or a condition sorts once and resets the model; rows are
// cheap to read, so a list of ten thousand scrolls without work per row beyond what it paints.
// Main thread.
class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Reads the remembered condition from `defaults` and stores every change there.
    explicit SearchResultsModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~SearchResultsModel() override;

    // The shown result; none shows nothing.
    void setResult(std::shared_ptr<const SearchResult> result);
    const std::shared_ptr<const SearchResult> &result() const { return m_result; }

    const SearchResultSortCondition &sortCondition() const { return m_condition; }
    // Re-sorts, and stores the condition (once control returns to the event loop, or at the end).
    void setSortCondition(const SearchResultSortCondition &condition);
    void setSortType(SearchResultSortType type);
    void setAscending(bool ascending);

    // The item shown at `row`; none outside the list.
    const MCSItem *itemAt(int row) const;
    // The items the rows show, in the order given.
    std::vector<MCSItem> itemsAt(const std::vector<int> &rows) const;
    // The words of the result's term, highlighted in each row.
    const QStringList &words() const { return m_words; }
    // "“term”: N results" for a result with a term; empty otherwise.
    QString summary() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    void rearrange();
    void storeCondition();

    UserDefaults &m_defaults;
    SearchResultSortCondition m_condition;
    std::shared_ptr<const SearchResult> m_result;
    std::vector<int> m_order;
    QStringList m_words;
    bool m_storePending = false;
};

} // namespace ferrow
