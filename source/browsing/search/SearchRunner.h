#pragma once

#include "model/SearchResult.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kvt {
class KVTRestClient;
}

namespace ferrow {

// Runs the item search of the search window. A new search aborts the running request; of
// overlapping searches only the newest one's answer is shown, whatever order they complete in.
// The answer is decoded on a worker thread; the main thread only swaps in the result. A failed
// or undecodable answer keeps the previous result.
class SearchRunner : public QObject
{
    Q_OBJECT

public:
    explicit SearchRunner(kvt::KVTRestClient &client, QObject *parent = nullptr);
    ~SearchRunner() override;

    // Starts a search for a non-empty term (an empty one starts nothing: false).
    bool search(const QString &term);
    // Aborts the running search; its answer is never shown.
    void cancel();

    bool isSearching() const { return m_searching; }
    // The last result that decoded, or none before the first.
    const std::shared_ptr<const SearchResult> &result() const { return m_result; }

Q_SIGNALS:
    void started(const QString &term);
    // The newest search ended; result() holds what to show (the previous result on failure).
    void finished(bool succeeded);

private:
    void abortRequest();
    void complete(quint64 generation, std::shared_ptr<const SearchResult> result);

    kvt::KVTRestClient &m_client;
    quint64 m_generation = 0;
    bool m_searching = false;
    std::shared_ptr<const SearchResult> m_result;
};

} // namespace ferrow
