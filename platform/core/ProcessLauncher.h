#pragma once

#include "Error.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ferrow {

struct ProcessRequest
{
    QString program;   // a path, or a name looked up in PATH
    QStringList arguments; // passed as they are: no shell sees them
    // Written to the child's standard input, which is then closed. Secrets (a mount password)
    // travel here, never in the arguments. Without it, standard input is closed at once.
    std::optional<QByteArray> standardInput;
    QString workingDirectory;
    QMap<QString, QString> environment; // added to (or replacing in) the inherited environment
    // False for long-running children whose output nobody reads (it is discarded).
    bool captureOutput = true;
    // A child that must outlive this program (a URL handed to the desktop, say). It is not
    // waited for: the completion only says whether it started (exit code 0, no output), and
    // terminate()/kill() do not reach it. It cannot take standard input.
    bool detached = false;
    // A helper that must not outlive this program (the relay, say): it is sent SIGTERM when
    // the thread that started it ends, which for QtProcessLauncher is the launcher's own
    // thread, and so at the latest when the program dies, however it dies.
    bool endsWithParent = false;
};

struct ProcessResult
{
    qint64 pid = 0;
    int exitCode = -1;
    bool crashed = false; // ended by a signal, terminate() and kill() included
    QByteArray standardOutput;
    QByteArray standardError;
    std::optional<Error> error; // set when the child could not be started or timed out

    bool succeeded() const { return !error && !crashed && exitCode == 0; }
};

// Starts child processes and stops the ones it started. Every child process of the programs
// goes through the shared launcher, so tests can replace it with RecordingProcessLauncher
// (platform_testing).
class ProcessLauncher
{
public:
    using Completion = std::function<void(const ProcessResult &)>;

    static const QString ErrorDomain; // "ferrow.ProcessErrorDomain"
    enum ErrorCode : int { FailedToStart = 1, TimedOut = 2 };

    virtual ~ProcessLauncher() = default;

    static std::shared_ptr<ProcessLauncher> shared();
    static void setShared(std::shared_ptr<ProcessLauncher> launcher);

    // Starts the child and answers its PID, or 0 when it could not start. The completion runs
    // once, when the child has ended or failed to start: on the thread of `context` when one
    // is given (dropped if it is gone), else on the main thread.
    virtual qint64 start(const ProcessRequest &request, Completion completion = {}, QObject *context = nullptr) = 0;
    // Starts the child and blocks until it ends. After `timeout` the child is killed and the
    // result carries a TimedOut error.
    virtual ProcessResult run(const ProcessRequest &request,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60)) = 0;
    // Ask a child that this launcher started, and that still runs, to end (SIGTERM) or end it
    // now (SIGKILL). False for any other PID: nothing is ever sent to a process we did not
    // start.
    virtual bool terminate(qint64 pid) = 0;
    virtual bool kill(qint64 pid) = 0;
    virtual bool isRunning(qint64 pid) const = 0;
};

// The real launcher: QProcess objects on a worker thread of its own.
class QtProcessLauncher : public ProcessLauncher
{
public:
    QtProcessLauncher();
    // Children still running are killed.
    ~QtProcessLauncher() override;

    qint64 start(const ProcessRequest &request, Completion completion = {}, QObject *context = nullptr) override;
    ProcessResult run(const ProcessRequest &request, std::chrono::milliseconds timeout = std::chrono::seconds(60)) override;
    bool terminate(qint64 pid) override;
    bool kill(qint64 pid) override;
    bool isRunning(qint64 pid) const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ferrow
