#include "browsing/search/SearchRunner.h"

#include "KVTRestClient.h"
#include "KVTRestClientSettings.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/ThreadHandOver.h"

#include <QPointer>
#include <QThreadPool>

namespace ferrow {

namespace {

const QString SearchPath = QStringLiteral("/folders/0/search");

} // namespace

SearchRunner::SearchRunner(kvt::KVTRestClient &client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
}

SearchRunner::~SearchRunner()
{
    cancel();
}

void SearchRunner::abortRequest()
{
    // The request's URL ends with its query, so it is found by its beginning.
    const auto settings = m_client.settings().value_or(kvt::KVTRestClientSettings());
    m_client.cancelTasksWithHTTPMethod("GET", settings.makeURLStringWithPath(SearchPath) + QLatin1Char('?'));
}

void SearchRunner::cancel()
{
    ++m_generation;
    m_searching = false;
    abortRequest();
}

bool SearchRunner::search(const QString &term)
{
    if (term.isEmpty())
        return false;
    abortRequest();
    const quint64 generation = ++m_generation;
    m_searching = true;
    Q_EMIT started(term);

    QPointer<SearchRunner> self(this);
    m_client.searchItemsWithTerm(
        term,
        [self, generation, term](const QJsonValue &body) {
            if (!self || generation != self->m_generation)
                return;
            // Ten thousand entries take a while to decode: keep the main thread free.
            handover::startInPool(*QThreadPool::globalInstance(), [self, generation, term, body] {
                auto decoded = SearchResult::decode(body, term);
                std::shared_ptr<const SearchResult> result;
                if (decoded)
                    result = std::make_shared<const SearchResult>(std::move(decoded).value());
                else
                    LOG_ERROR(QStringLiteral("[SearchWindowController][search] ") + decoded.error().description());
                dispatchMain([self, generation, result = std::move(result)]() mutable {
                    if (self)
                        self->complete(generation, std::move(result));
                });
            });
        },
        [self, generation](const ferrow::Error &error) {
            LOG_ERROR(QStringLiteral("[SearchWindowController][search] failure | ") + error.debugDescription());
            if (self)
                self->complete(generation, nullptr);
        });
    return true;
}

void SearchRunner::complete(quint64 generation, std::shared_ptr<const SearchResult> result)
{
    if (generation != m_generation)
        return;
    m_searching = false;
    const bool succeeded = result != nullptr;
    if (result)
        m_result = std::move(result);
    Q_EMIT finished(succeeded);
}

} // namespace ferrow
