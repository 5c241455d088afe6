#include "browsing/recent-events/RecentEventsViewModel.h"

#include "browsing/recent-events/MCSEventAdditions.h"

#include "support/localization/L10n.h"

#include "KVTRestClient.h"

#include "core/Log.h"

#include <QPointer>

#include <algorithm>

FERROW_LOG_TAG("RecentEventsVC");

namespace ferrow {

RecentEventsViewModel::RecentEventsViewModel(std::shared_ptr<LocalItemOpening> opener, QObject *parent)
    : RecentEventsViewModel(std::move(opener), kvt::KVTRestClient::sharedClient(), parent)
{
}

RecentEventsViewModel::RecentEventsViewModel(std::shared_ptr<LocalItemOpening> opener, kvt::KVTRestClient &client,
                                             QObject *parent)
    : QObject(parent)
    , m_opener(std::move(opener))
    , m_client(client)
{
}

RecentEventsViewModel::~RecentEventsViewModel() = default;

void RecentEventsViewModel::setState(State state, const QString &failureMessage)
{
    m_state = state;
    m_failureIsMounting = false;
    m_failureMessage = state == State::failed ? failureMessage : QString();
    if (state == State::failed)
        LOG_ERROR(QStringLiteral("GET /events | ") + failureMessage);
    Q_EMIT stateChanged();
}

void RecentEventsViewModel::loadEvents()
{
    m_response.reset();
    setState(State::loading);
    QPointer<RecentEventsViewModel> self(this);
    m_client.eventsWithSuccess(
        [self](const QJsonValue &answer) {
            if (!self)
                return;
            self->m_response = MCSEventResponse::create(answer);
            self->setState(State::completed);
        },
        [self](const Error &error) {
            if (!self)
                return;
            self->setState(State::failed, error.localizedDescription());
        });
}

RecentEventsViewModel::Overlay RecentEventsViewModel::overlay() const
{
    switch (m_state) {
    case State::loading:
    case State::openingContent:
        return Overlay::loading;
    case State::failed:
        return Overlay::failed;
    case State::completed:
        break;
    }
    // A list with no row says so, whatever the count claims.
    return numberOfRows() == 0 ? Overlay::empty : Overlay::none;
}

int RecentEventsViewModel::numberOfRows() const
{
    if (!m_response || !m_response->entries())
        return 0;
    const qint64 total = longLongValue(m_response->totalCount());
    const qint64 entries = qint64(m_response->entries()->size());
    return int(std::clamp<qint64>(std::min(total, entries), 0, entries));
}

std::optional<MCSEvent> RecentEventsViewModel::eventAt(int row) const
{
    if (row < 0 || row >= numberOfRows())
        return std::nullopt;
    return (*m_response->entries())[size_t(row)];
}

bool RecentEventsViewModel::shouldSelectRow(int row) const
{
    const auto event = eventAt(row);
    return event && allowsActions(*event);
}

void RecentEventsViewModel::selectRow(int row)
{
    const auto event = eventAt(row);
    if (!event) {
        TLOG_WARN(QStringLiteral("tableViewSelectionDidChange: event is nil at %1").arg(row));
        return;
    }
    const auto identifier = targetItemIdentifier(*event);
    if (!identifier) {
        TLOG_WARN(QStringLiteral("tableViewSelectionDidChange: target id is nil."));
        return;
    }
    setState(State::openingContent);
    const auto item = eventItemToOpen(*event);
    const bool folder = item && item->type() == QLatin1String("folder");
    QPointer<RecentEventsViewModel> self(this);
    m_client.itemWithID(
        *identifier, folder, {QStringLiteral("path_collection"), QStringLiteral("volumes")}, {},
        [self](const QJsonValue &answer) {
            if (!self)
                return;
            self->setState(State::completed);
            if (answer.isObject())
                self->openContent(MCSItem(answer));
        },
        [self](const Error &error) {
            if (!self)
                return;
            LOG_ERROR(QStringLiteral("GET item info | ") + error.debugDescription());
            self->setState(State::failed, error.localizedDescription());
        });
}

void RecentEventsViewModel::openContent(const MCSItem &item)
{
    if (!item.localFullPath())
        return;
    if (!m_opener) {
        setState(State::failed, L10n::commonUnknownErrorOccurred());
        return;
    }
    QPointer<RecentEventsViewModel> self(this);
    const auto message = m_opener->open(item, [self] {
        // The mount the text asked to wait for failed, and the program's alert says why: the
        // pane shows its list again rather than a second, stale account of the same failure.
        if (self && self->m_state == State::failed && self->m_failureIsMounting)
            self->setState(State::completed);
    });
    if (message) {
        setState(State::failed, *message);
        m_failureIsMounting = true;
    }
}

} // namespace ferrow
