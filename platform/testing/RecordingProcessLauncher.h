#pragma once

#include "core/ProcessLauncher.h"

#include <QHash>
#include <QPointer>

#include <mutex>
#include <vector>

namespace ferrow::test {

// A launcher that starts nothing: it records each request and answers with a PID of its own.
// The responder decides the outcome: a result completes the child at once (the completion is
// still called later, on its thread, as with real children); no result leaves it running
// until finish(), terminate() or kill().
//
//   auto launcher = std::make_shared<RecordingProcessLauncher>();
//   launcher->setResponder([](const ProcessRequest &r) -> std::optional<ProcessResult> {
//       if (r.program == "/usr/bin/pluginkit") return ProcessResult{.exitCode = 0};
//       return std::nullopt; // stays running, like the relay
//   });
//   ProcessLauncher::setShared(launcher);
class RecordingProcessLauncher : public ProcessLauncher
{
public:
    using Responder = std::function<std::optional<ProcessResult>(const ProcessRequest &)>;

    // Without a responder every child exits at once with code 0 and no output.
    void setResponder(Responder responder);

    qint64 start(const ProcessRequest &request, Completion completion = {}, QObject *context = nullptr) override;
    // Only for children the responder completes; a child left running is reported as timed out.
    ProcessResult run(const ProcessRequest &request, std::chrono::milliseconds timeout = std::chrono::seconds(60)) override;
    bool terminate(qint64 pid) override;
    bool kill(qint64 pid) override;
    bool isRunning(qint64 pid) const override;

    // Ends a running child with `result` (its pid is filled in).
    void finish(qint64 pid, ProcessResult result);

    std::vector<ProcessRequest> requests() const;
    std::vector<qint64> terminatedPids() const;
    std::vector<qint64> runningPids() const;

private:
    struct Child
    {
        Completion completion;
        QPointer<QObject> context;
        bool hasContext = false;
    };
    void complete(const Child &child, const ProcessResult &result);
    // Records the request and asks the responder; hands out the child's PID.
    std::optional<ProcessResult> respond(const ProcessRequest &request, qint64 *pid);

    mutable std::mutex m_mutex;
    Responder m_responder;
    std::vector<ProcessRequest> m_requests;
    std::vector<qint64> m_terminated;
    QHash<qint64, Child> m_running;
    qint64 m_nextPid = 40000;
};

} // namespace ferrow::test
