#include "vorta/infra/VORTATransportMonitor.h"

#include "vorta/Redux/Store/AppStore.h"
#include "vorta/request/VORTAClientAPI.h"

#include "core/Log.h"

FERROW_LOG_TAG("VORTATransportMonitor");

namespace ferrow {

std::shared_ptr<VORTATransportMonitor> VORTATransportMonitor::create(qint64 intervalSeconds,
                                                                     std::shared_ptr<VORTAClientAPI> client,
                                                                     std::shared_ptr<Clock> clock)
{
    return std::shared_ptr<VORTATransportMonitor>(
        new VORTATransportMonitor(intervalSeconds, std::move(client), std::move(clock)));
}

VORTATransportMonitor::VORTATransportMonitor(qint64 intervalSeconds, std::shared_ptr<VORTAClientAPI> client,
                                             std::shared_ptr<Clock> clock)
    : m_timer(std::make_unique<RepeatingTimer>(intervalSeconds, std::move(clock)))
    , m_client(client ? std::move(client) : VORTAClientAPI::shared())
{
}

VORTATransportMonitor::~VORTATransportMonitor()
{
    if (isPolling())
        stop();
}

void VORTATransportMonitor::start(qint64 transportID, const VORTAContext &context)
{
    m_context = context;
    m_transportID = transportID;
    // A request of the previous start may still be out; its answer belongs to that start.
    ++m_generation;
    m_state = State::pending;
    const std::weak_ptr<VORTATransportMonitor> weak = weak_from_this();
    m_timer->setEventHandler([weak] {
        if (const auto self = weak.lock())
            self->getTransportInfo();
    });
    TLOG_INFO(QStringLiteral("start timer. (transportID: %1)").arg(transportID));
    m_timer->resume();
}

void VORTATransportMonitor::stop()
{
    TLOG_INFO(QStringLiteral("stop timer. (transportID: %1)").arg(m_transportID));
    m_timer->suspend();
}

bool VORTATransportMonitor::stop(const VORTAContext &context)
{
    if (!m_context || m_context->id() != context.id()) {
        TLOG_INFO(QStringLiteral("not watching ") + context.id()
                 + QStringLiteral("; left as it is. (transportID: %1)").arg(m_transportID));
        return false;
    }
    stop();
    return true;
}

void VORTATransportMonitor::getTransportInfo()
{
    if (!m_context || m_transportID < 1)
        return;
    if (m_state == State::loading) {
        TLOG_INFO(QStringLiteral("Waiting for response from VORTA Client. (transportID: %1)")
                     .arg(m_transportID));
        return;
    }
    m_state = State::loading;
    TLOG_DEBUG(QStringLiteral("Try to get a transpor info [%1]").arg(m_transportID));
    const std::weak_ptr<VORTATransportMonitor> weak = weak_from_this();
    const VORTAContext context = *m_context;
    const quint64 generation = m_generation;
    const qint64 transportID = m_transportID;
    m_client->getTransportInfo(transportID, [weak, context, generation, transportID](const auto &result) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (generation != self->m_generation) {
            TLOG_INFO(QStringLiteral("dropped an answer of an earlier start. (transportID: %1)")
                         .arg(transportID));
            return;
        }
        self->m_state = State::pending;
        if (!self->isPolling()) {
            TLOG_INFO(QStringLiteral("timer is suspended."));
            return;
        }
        AppStore *store = self->m_appStore;
        if (result) {
            self->log(*result);
            if (!store)
                return;
            if (result->transportType == VORTATransportType::upload)
                store->dispatch(VORTAUploadStateAction::UpdateTransportInfo{*result, context});
            else
                store->dispatch(VORTADownloadStateAction::UpdateTransportInfo{*result, context});
            return;
        }
        TLOG_DEBUG(QStringLiteral("Failed to get transpor info. error: ") + result.error().description());
        if (!store)
            return;
        store->dispatch(VORTAUploadStateAction::FailedToGetTransferInfo{result.error(), context});
        store->dispatch(VORTADownloadStateAction::FailedToGetTransferInfo{result.error(), context});
    });
}

void VORTATransportMonitor::log(const VORTATransportInfo &info) const
{
    TLOG_INFO(info.description());
}

} // namespace ferrow
