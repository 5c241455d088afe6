/*
 * Turns sign-in requests from threads of the mount into one child process per domain. request()
 * enters the domain in m_open under m_mutex and leaves the start to the main thread; the
 * launcher's callback takes the domain out again, after which a new request can open the screen
 * once more.
 */
#include "AuthenticationPrompt.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProcessLauncher.h"

FERROW_LOG_TAG("AuthenticationPrompt");

namespace ferrow::provider {

AuthenticationPrompt::AuthenticationPrompt(QString program)
    : m_program(program.isEmpty() ? Paths::executableDirectory() + QStringLiteral("/FerrowFileProviderAction") : std::move(program))
{
}

bool AuthenticationPrompt::isOpen(const QString &domain) const
{
    std::lock_guard lock(m_mutex);
    return m_open.contains(domain);
}

void AuthenticationPrompt::request(const QString &domain)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_open.contains(domain))
            return;
        // Entered before the dispatch, not at the start of the process, so a second request
        // arriving in between already finds the domain and returns.
        m_open.insert(domain);
    }
    // Children are started and watched from the main thread.
    dispatchMain([weak = weak_from_this(), domain] {
        // The queued work holds only a weak pointer, so a prompt destroyed meanwhile starts
        // nothing.
        const auto self = weak.lock();
        if (!self)
            return;
        ProcessRequest request;
        request.program = self->m_program;
        request.arguments = {domain};
        request.captureOutput = false;
        TLOG_INFO(QStringLiteral("%1 asks for a sign-in").arg(domain));
        const qint64 pid = ProcessLauncher::shared()->start(request, [weak, domain](const ProcessResult &) {
            if (const auto prompt = weak.lock()) {
                std::lock_guard lock(prompt->m_mutex);
                prompt->m_open.remove(domain);
            }
        });
        if (pid == 0)
            TLOG_WARN(QStringLiteral("%1 could not be started").arg(self->m_program));
    });
}

} // namespace ferrow::provider
