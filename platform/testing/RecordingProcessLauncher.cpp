#include "RecordingProcessLauncher.h"

#include "core/Dispatch.h"

namespace ferrow::test {

void RecordingProcessLauncher::setResponder(Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void RecordingProcessLauncher::complete(const Child &child, const ProcessResult &result)
{
    if (!child.completion)
        return;
    auto completion = child.completion;
    if (child.hasContext) {
        if (child.context)
            dispatchTo(child.context.data(), [completion, result] { completion(result); });
    } else {
        dispatchMain([completion, result] { completion(result); });
    }
}

std::optional<ProcessResult> RecordingProcessLauncher::respond(const ProcessRequest &request, qint64 *pid)
{
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        responder = m_responder;
        *pid = m_nextPid++;
    }
    return responder ? responder(request) : std::optional<ProcessResult>(ProcessResult{.exitCode = 0});
}

qint64 RecordingProcessLauncher::start(const ProcessRequest &request, Completion completion, QObject *context)
{
    qint64 pid;
    std::optional<ProcessResult> result = respond(request, &pid);
    Child child{std::move(completion), QPointer<QObject>(context), context != nullptr};
    if (result && result->error) {
        complete(child, *result);
        return 0;
    }
    if (result) {
        result->pid = pid;
        complete(child, *result);
        return pid;
    }
    std::lock_guard lock(m_mutex);
    m_running.insert(pid, child);
    return pid;
}

ProcessResult RecordingProcessLauncher::run(const ProcessRequest &request, std::chrono::milliseconds)
{
    qint64 pid;
    std::optional<ProcessResult> result = respond(request, &pid);
    if (!result) {
        ProcessResult timedOut;
        timedOut.pid = pid;
        timedOut.crashed = true;
        timedOut.error = Error(ErrorDomain, TimedOut);
        return timedOut;
    }
    if (!result->error)
        result->pid = pid;
    return *result;
}

bool RecordingProcessLauncher::terminate(qint64 pid)
{
    Child child;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_running.find(pid);
        if (it == m_running.end())
            return false;
        child = it.value();
        m_running.erase(it);
        m_terminated.push_back(pid);
    }
    ProcessResult result;
    result.pid = pid;
    result.crashed = true;
    complete(child, result);
    return true;
}

bool RecordingProcessLauncher::kill(qint64 pid)
{
    return terminate(pid);
}

bool RecordingProcessLauncher::isRunning(qint64 pid) const
{
    std::lock_guard lock(m_mutex);
    return m_running.contains(pid);
}

void RecordingProcessLauncher::finish(qint64 pid, ProcessResult result)
{
    Child child;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_running.find(pid);
        if (it == m_running.end())
            return;
        child = it.value();
        m_running.erase(it);
    }
    result.pid = pid;
    complete(child, result);
}

std::vector<ProcessRequest> RecordingProcessLauncher::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<qint64> RecordingProcessLauncher::terminatedPids() const
{
    std::lock_guard lock(m_mutex);
    return m_terminated;
}

std::vector<qint64> RecordingProcessLauncher::runningPids() const
{
    std::lock_guard lock(m_mutex);
    return std::vector<qint64>(m_running.keyBegin(), m_running.keyEnd());
}

} // namespace ferrow::test
