/*
 * Starts child processes through QProcess on the thread of one serial queue and reports how they
 * ended. start() enters the queue, waits there until the child has started and returns its pid;
 * the finished signal later takes the child out of the `running` table and passes the result to
 * the completion, on the given context or the main thread. run() is start() plus a promise to wait
 * on, and terminate() and kill() find the child by pid on the queue. QProcess objects are used on
 * the queue only, while the mutex lets isRunning() read the table from other threads.
 */
#include "ProcessLauncher.h"

#include "Dispatch.h"
#include "Log.h"
#include "SerialQueue.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QProcess>

#include <future>
#include <mutex>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

FERROW_LOG_TAG("ProcessLauncher");

namespace ferrow {

const QString ProcessLauncher::ErrorDomain = QStringLiteral("ferrow.ProcessErrorDomain");

namespace {

// Guards both the creation and the replacement of the shared launcher.
std::mutex g_sharedProcessLauncherMutex;
// Never destroyed: children such as the relay are stopped by the program, not by static
// destruction after the application object is gone.
std::shared_ptr<ProcessLauncher> *g_sharedProcessLauncher = nullptr;

Error processError(int code, const QString &description)
{
    return Error(ProcessLauncher::ErrorDomain, code, {{Error::LocalizedDescriptionKey, description}});
}

} // namespace

std::shared_ptr<ProcessLauncher> ProcessLauncher::shared()
{
    std::lock_guard lock(g_sharedProcessLauncherMutex);
    if (!g_sharedProcessLauncher)
        g_sharedProcessLauncher = new std::shared_ptr<ProcessLauncher>(std::make_shared<QtProcessLauncher>());
    // Returns a copy of the pointer, so a launcher replaced through setShared() lives on while a
    // caller still holds it.
    return *g_sharedProcessLauncher;
}

void ProcessLauncher::setShared(std::shared_ptr<ProcessLauncher> launcher)
{
    // A null `launcher` puts a fresh QtProcessLauncher in place, so shared() never answers null.
    std::lock_guard lock(g_sharedProcessLauncherMutex);
    if (!g_sharedProcessLauncher)
        g_sharedProcessLauncher = new std::shared_ptr<ProcessLauncher>();
    *g_sharedProcessLauncher = launcher ? std::move(launcher) : std::make_shared<QtProcessLauncher>();
}

struct QtProcessLauncher::Private
{
    // QProcess needs an event loop; a serial queue gives the launcher one that no caller blocks.
    SerialQueue queue{QStringLiteral("ProcessLauncher")};
    mutable std::mutex mutex;
    QHash<qint64, QProcess *> running; // touched on the queue; read under `mutex`

    // Runs on the queue.
    template<typename Finish>
    static qint64 startDetached(const ProcessRequest &request, const Finish &finish)
    {
        ProcessResult result;
        if (request.standardInput) {
            result.error = processError(FailedToStart, QStringLiteral("a detached child takes no standard input"));
            finish(result);
            return 0;
        }
        // May live on the stack: a detached child does not depend on the object that started it.
        // It is not entered in `running` either, so terminate(), kill() and isRunning() do not
        // know its pid.
        QProcess process;
        process.setProgram(request.program);
        process.setArguments(request.arguments);
        if (!request.workingDirectory.isEmpty())
            process.setWorkingDirectory(request.workingDirectory);
        // The request's entries are laid over the inherited environment, so a request that sets
        // one variable keeps PATH and the rest. An empty request inherits everything.
        if (!request.environment.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (auto it = request.environment.cbegin(); it != request.environment.cend(); ++it)
                environment.insert(it.key(), it.value());
            process.setProcessEnvironment(environment);
        }
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (!process.startDetached(&pid)) {
            TLOG_WARN(QStringLiteral("cannot start %1 detached").arg(request.program));
            result.error = processError(FailedToStart, QStringLiteral("cannot start %1").arg(request.program));
            finish(result);
            return 0;
        }
        // Reports only that the child started. The exit code 0 is set here and says nothing about
        // how the child ends.
        result.pid = pid;
        result.exitCode = 0;
        finish(result);
        return pid;
    }

    qint64 startOnQueue(const ProcessRequest &request, Completion completion, QPointer<QObject> context, bool hasContext)
    {
        // Delivers a result to the caller, after success and failed starts alike. It holds its own
        // copy of the completion because it usually runs after start() has returned.
        auto finish = [completion, context, hasContext](ProcessResult result) {
            if (!completion)
                return;
            // A null QPointer alone could mean "no context given" or "context destroyed since".
            // `hasContext` separates them: the first goes to the main thread, the second drops the
            // result.
            if (hasContext) {
                if (context)
                    dispatchTo(context.data(), [completion, result] { completion(result); });
            } else {
                dispatchMain([completion, result] { completion(result); });
            }
        };

        if (request.detached)
            return startDetached(request, finish);

        // Made on the queue's thread as a child of its context, so its signals are handled there
        // and it goes when the context goes.
        auto *process = new QProcess(queue.context());
        process->setProgram(request.program);
        process->setArguments(request.arguments);
        if (!request.workingDirectory.isEmpty())
            process->setWorkingDirectory(request.workingDirectory);
        if (!request.environment.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (auto it = request.environment.cbegin(); it != request.environment.cend(); ++it)
                environment.insert(it.key(), it.value());
            process->setProcessEnvironment(environment);
        }
        // Output nobody will collect goes to the null device instead of piling up in QProcess's
        // buffers.
        if (!request.captureOutput) {
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
        }
        if (request.endsWithParent) {
            // Runs in the child between fork and exec: only async-signal-safe calls. A parent
            // that died before the signal was armed is caught by the parent-PID check.
            const pid_t parent = ::getpid();
            process->setChildProcessModifier([parent] {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                if (::getppid() != parent)
                    ::_exit(127);
            });
        }

        // Connected before the start so that even a child that ends at once is reported.
        auto pidHolder = std::make_shared<qint64>(0);
        const bool capture = request.captureOutput;
        // The pid is not known until the child has started, hence the holder that is filled in
        // further down; processId() cannot be asked here because it is 0 once the child has ended.
        QObject::connect(process, &QProcess::finished, process,
                         [this, process, pidHolder, finish, capture](int exitCode, QProcess::ExitStatus status) {
                             ProcessResult result;
                             result.pid = *pidHolder;
                             result.exitCode = exitCode;
                             result.crashed = status == QProcess::CrashExit;
                             if (capture) {
                                 result.standardOutput = process->readAllStandardOutput();
                                 result.standardError = process->readAllStandardError();
                             }
                             {
                                 // Taken out before finish(), so isRunning() is already false for
                                 // this pid when the completion runs.
                                 std::lock_guard lock(mutex);
                                 running.remove(*pidHolder);
                             }
                             // The process is still emitting its own signal here, so it must not
                             // be deleted directly.
                             process->deleteLater();
                             finish(result);
                         });

        process->start();
        // Holds up the queue for as long as 30 seconds, and other calls that need the queue wait
        // behind it.
        if (!process->waitForStarted(30000)) {
            const QString message = process->errorString();
            TLOG_WARN(QStringLiteral("cannot start %1: %2").arg(request.program, message));
            ProcessResult result;
            result.error = processError(FailedToStart, message);
            // Disconnected before the kill so that a late finished signal cannot deliver a second
            // result.
            process->disconnect();
            process->kill();
            process->deleteLater();
            finish(result);
            return 0;
        }

        const qint64 pid = process->processId();
        *pidHolder = pid;
        {
            std::lock_guard lock(mutex);
            running.insert(pid, process);
        }
        if (request.standardInput)
            process->write(*request.standardInput);
        // The channel closes once the pending input is written, so the child sees the end of its
        // input. Without standard input it sees the end at once instead of waiting.
        process->closeWriteChannel();
        return pid;
    }

    // The lock covers only the lookup. Use the returned pointer on the queue alone, where the
    // process is also deleted; elsewhere only compare it with null, as isRunning() does.
    QProcess *find(qint64 pid) const
    {
        std::lock_guard lock(mutex);
        return running.value(pid, nullptr);
    }
};

QtProcessLauncher::QtProcessLauncher()
    : d(std::make_unique<Private>())
{
}

QtProcessLauncher::~QtProcessLauncher()
{
    // The processes are children of the queue's context, which the queue deletes on its own
    // thread; QProcess kills a child that still runs.
    d->queue.sync([this] {
        std::lock_guard lock(d->mutex);
        for (QProcess *process : std::as_const(d->running)) {
            // Must come first: waitForFinished() would otherwise run the finished handler on this
            // thread, which locks the mutex already held here. It also means that children still
            // running at this point get no completion.
            process->disconnect();
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
        d->running.clear();
    });
}

qint64 QtProcessLauncher::start(const ProcessRequest &request, Completion completion, QObject *context)
{
    qint64 pid = 0;
    // Guards against the context being destroyed while the child runs.
    QPointer<QObject> guardedContext(context);
    const bool hasContext = context != nullptr;
    // Capturing by reference is sound because sync() returns only after the block has run; that is
    // also how the pid gets back to the caller.
    d->queue.sync([&] { pid = d->startOnQueue(request, std::move(completion), guardedContext, hasContext); });
    return pid;
}

ProcessResult QtProcessLauncher::run(const ProcessRequest &request, std::chrono::milliseconds timeout)
{
    if (d->queue.isCurrent())
        qFatal("QtProcessLauncher::run() called from a completion: it would wait for itself");
    // Shared because the completion that holds it is copied on its way through startOnQueue(), and
    // a promise cannot be copied.
    auto promise = std::make_shared<std::promise<ProcessResult>>();
    std::future<ProcessResult> future = promise->get_future();
    // Completed on the launcher's own queue, so that a caller on the main thread can wait.
    const qint64 pid = start(request, [promise](const ProcessResult &r) { promise->set_value(r); }, d->queue.context());
    if (future.wait_for(timeout) == std::future_status::ready)
        return future.get();
    TLOG_WARN(QStringLiteral("%1 did not end in time; killing it").arg(request.program));
    // The child may have ended by itself just now; kill() then does nothing and the result still
    // arrives.
    kill(pid);
    // Waits without a limit for the finished handler. The result keeps the pid, exit code and any
    // captured output, and gains the TimedOut error.
    ProcessResult result = future.get();
    result.error = processError(TimedOut, QStringLiteral("%1 did not end in time").arg(request.program));
    return result;
}

bool QtProcessLauncher::terminate(qint64 pid)
{
    // True means the request to end was sent, not that the child has ended; it may take its time
    // or ignore it.
    bool sent = false;
    d->queue.sync([&] {
        if (QProcess *process = d->find(pid); process && process->state() != QProcess::NotRunning) {
            process->terminate();
            sent = true;
        }
    });
    return sent;
}

bool QtProcessLauncher::kill(qint64 pid)
{
    bool sent = false;
    d->queue.sync([&] {
        if (QProcess *process = d->find(pid); process && process->state() != QProcess::NotRunning) {
            process->kill();
            sent = true;
        }
    });
    return sent;
}

bool QtProcessLauncher::isRunning(qint64 pid) const
{
    // Stays true until the finished handler has run on the queue, which can be slightly after the
    // child's real end.
    return pid > 0 && d->find(pid) != nullptr;
}

} // namespace ferrow
