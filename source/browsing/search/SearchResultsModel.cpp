#include "browsing/search/SearchResultsModel.h"

#include "browsing/search/SearchResultRowContent.h"

#include "support/localization/L10n.h"

#include "core/Dispatch.h"
#include "core/ThreadHandOver.h"
#include "core/UserDefaults.h"

#include <QThreadPool>

namespace ferrow {

SearchResultsModel::SearchResultsModel(UserDefaults &defaults, QObject *parent)
    : QAbstractListModel(parent)
    , m_defaults(defaults)
    , m_condition(SearchResultSortCondition::load(defaults))
{
    // The first showing already remembers the condition it applied.
    m_condition.store(m_defaults);
}

void SearchResultsModel::setResult(std::shared_ptr<const SearchResult> result)
{
    // Freeing ten thousand items takes a while: the previous result goes on a worker thread.
    if (m_result && m_result.use_count() == 1)
        handover::startInPool(*QThreadPool::globalInstance(), [previous = std::move(m_result)]() mutable { previous.reset(); });
    m_result = std::move(result);
    m_words = m_result ? searchTermWords(m_result->term()) : QStringList();
    rearrange();
}

void SearchResultsModel::setSortCondition(const SearchResultSortCondition &condition)
{
    m_condition = condition;
    rearrange();
    // Writing the defaults' file takes longer than sorting: it follows once the list is shown,
    // one write for changes made together.
    if (!m_storePending) {
        m_storePending = true;
        dispatchTo(this, [this] { storeCondition(); });
    }
}

void SearchResultsModel::storeCondition()
{
    if (!m_storePending)
        return;
    m_storePending = false;
    m_condition.store(m_defaults);
}

SearchResultsModel::~SearchResultsModel()
{
    storeCondition();
}

void SearchResultsModel::setSortType(SearchResultSortType type)
{
    SearchResultSortCondition condition = m_condition;
    condition.sortType = type;
    setSortCondition(condition);
}

void SearchResultsModel::setAscending(bool ascending)
{
    SearchResultSortCondition condition = m_condition;
    condition.ascending = ascending;
    setSortCondition(condition);
}

void SearchResultsModel::rearrange()
{
    beginResetModel();
    m_order = m_result ? m_condition.order(m_result->items()) : std::vector<int>();
    endResetModel();
}

const MCSItem *SearchResultsModel::itemAt(int row) const
{
    if (!m_result || row < 0 || row >= int(m_order.size()))
        return nullptr;
    return &m_result->items()[size_t(m_order[size_t(row)])];
}

std::vector<MCSItem> SearchResultsModel::itemsAt(const std::vector<int> &rows) const
{
    std::vector<MCSItem> items;
    for (const int row : rows) {
        if (const MCSItem *item = itemAt(row))
            items.push_back(*item);
    }
    return items;
}

QString SearchResultsModel::summary() const
{
    if (!m_result || m_result->term().isEmpty())
        return {};
    return L10n::searchSummary(m_result->term(), qint64(m_order.size()));
}

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    const MCSItem *item = itemAt(index.row());
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item->name().value_or(QString());
    case Qt::ToolTipRole:
        return item->parentFolderPath().value_or(QString());
    default:
        return {};
    }
}

} // namespace ferrow
