#include "vorta/infra/VORTAUnansweredTransport.h"

namespace ferrow {

bool VORTAUnansweredTransport::failedPoll(const VORTAClientAPIError &error, const QString &contextID, std::chrono::steady_clock::time_point now)
{
    if (contextID == m_givenUp)
        return false;
    if (m_watched != contextID) {
        m_watched = contextID;
        m_silentSince.reset();
    }
    bool giveUp = false;
    switch (error.kind()) {
    case VORTAClientAPIError::Kind::transportNotFound:
        giveUp = true;
        break;
    case VORTAClientAPIError::Kind::network:
        if (!m_silentSince)
            m_silentSince = now;
        giveUp = now - *m_silentSince >= m_limit;
        break;
    default:
        // An answer the program could not read: the gateway is there, the next poll may read.
        m_silentSince.reset();
        break;
    }
    if (giveUp) {
        m_givenUp = contextID;
        m_silentSince.reset();
    }
    return giveUp;
}

void VORTAUnansweredTransport::answered(const QString &contextID)
{
    if (m_watched == contextID)
        m_silentSince.reset();
}

} // namespace ferrow
