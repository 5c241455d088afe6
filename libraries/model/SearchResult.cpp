#include "model/SearchResult.h"

#include "model/JSONDictionary.h"

#include "core/Dispatch.h"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace {

// A row needs an identifier to be acted on and a name to be shown; anything else the service
// sends among the entries is not an item of ours.
bool isUsableItem(const MCSItem &item)
{
    return item.identifier() && !item.identifier()->isEmpty() && item.name();
}

// Entries a single thread decodes before more threads are worth starting.
constexpr size_t EntriesPerThread = 1024;
constexpr size_t MaximumThreads = 4;

} // namespace

JSONDecoded<SearchResult> SearchResult::decode(const QJsonValue &json, const QString &term)
{
    const auto dictionary = JSONDictionary::from(json);
    if (!dictionary)
        return dictionary.error();

    SearchResult result;
    result.m_term = term;
    const auto totalCount = dictionary->intValue(QStringLiteral("total_count"));
    if (!totalCount)
        return totalCount.error();
    result.m_totalCount = *totalCount;

    const auto entries = dictionary->dictionaryArray(QStringLiteral("entries"));
    if (!entries)
        return entries.error();
    // A large answer is decoded in slices on a few threads at once; the slices keep their order.
    const std::vector<QJsonObject> &all = *entries;
    const size_t threads = std::clamp<size_t>(all.size() / EntriesPerThread, 1,
                                              std::min<size_t>(MaximumThreads, std::max(1u, std::thread::hardware_concurrency())));
    const size_t sliceSize = (all.size() + threads - 1) / threads;
    const auto decodeSlice = [&all](size_t begin, size_t end) {
        std::vector<MCSItem> items;
        items.reserve(end - begin);
        for (size_t i = begin; i < end; ++i) {
            MCSItem item{QJsonValue(all[i])};
            if (isUsableItem(item))
                items.push_back(std::move(item));
        }
        return items;
    };
    std::vector<std::future<std::vector<MCSItem>>> others;
    // The slices read `all`: each is waited for before this returns, however it returns.
    struct WaitForSlices {
        std::vector<std::future<std::vector<MCSItem>>> &slices;
        ~WaitForSlices()
        {
            for (auto &slice : slices)
                if (slice.valid())
                    slice.wait();
        }
    } waitForSlices{others};
    for (size_t slice = 1; slice < threads; ++slice) {
        const size_t begin = std::min(all.size(), slice * sliceSize);
        const size_t end = std::min(all.size(), begin + sliceSize);
        auto task = std::make_shared<std::packaged_task<std::vector<MCSItem>()>>(
            [&decodeSlice, begin, end] { return decodeSlice(begin, end); });
        others.push_back(task->get_future());
        ferrow::dispatchBackground([task] { (*task)(); });
    }
    result.m_items = decodeSlice(0, std::min(all.size(), sliceSize));
    result.m_items.reserve(all.size());
    for (auto &other : others) {
        std::vector<MCSItem> items = other.get();
        std::move(items.begin(), items.end(), std::back_inserter(result.m_items));
    }
    return result;
}

QString SearchResult::description() const
{
    QString text = QStringLiteral("<SearchResult :{ totalCount=%1, term=%2, items=").arg(m_totalCount).arg(m_term);
    if (m_items.empty()) {
        text += QStringLiteral("none");
    } else {
        text += QStringLiteral("[\n");
        for (const MCSItem &item : m_items)
            text += QStringLiteral("\t") + item.description() + QStringLiteral("\n");
        text += QStringLiteral("]");
    }
    return text + QStringLiteral(" }>");
}
