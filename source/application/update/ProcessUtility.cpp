/*
 * Searches the process table for command lines containing a given text and can repeat that search
 * until nothing matches. waitUntilExit hands findProcessID to a Retry as its probe: no match ends
 * the retry with success, a match is returned as an error that asks for another try. Closures held
 * by the retry own the object, so a caller may drop its own pointer once the wait has started.
 */
#include "application/update/ProcessUtility.h"

#include "support/utility/Retry.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

FERROW_LOG_TAG("ProcessUtility");

namespace ferrow {

const QString ProcessUtility::TerminationErrorDomain = QStringLiteral("ProcessUtility.TerminationError");

// The constructor is private, which rules out make_shared. Going through here guarantees the
// shared owner that shared_from_this needs in waitUntilExit.
std::shared_ptr<ProcessUtility> ProcessUtility::create(std::shared_ptr<Clock> clock, double delaySeconds, QString procRoot)
{
    return std::shared_ptr<ProcessUtility>(new ProcessUtility(std::move(clock), delaySeconds, std::move(procRoot)));
}

ProcessUtility::ProcessUtility(std::shared_ptr<Clock> clock, double delaySeconds, QString procRoot)
    : m_clock(std::move(clock))
    , m_delaySeconds(delaySeconds)
    , m_procRoot(std::move(procRoot))
{
}

std::optional<QString> ProcessUtility::findProcessID(const QString &path) const
{
    // An empty pattern would match every process.
    if (path.isEmpty())
        return std::nullopt;
    // This process is left out because its own command line may contain the path too, and a wait
    // would then never see it gone.
    const QString self = QString::number(QCoreApplication::applicationPid());
    QString output;
    const QStringList entries = QDir(m_procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        // Process folders are named by number: "412" is kept, "sys" is not.
        entry.toLongLong(&numeric);
        if (!numeric || entry == self)
            continue;
        QFile cmdline(m_procRoot + QLatin1Char('/') + entry + QStringLiteral("/cmdline"));
        // A process may end while the table is read; kernel threads have no command line.
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QByteArray bytes = cmdline.readAll();
        if (bytes.isEmpty())
            continue;
        // The arguments are separated by zero bytes. With spaces instead, "/opt/a\0-x" becomes
        // "/opt/a -x", so a pattern may span arguments; a match anywhere in the line counts, not
        // just in the executable's name.
        bytes.replace('\0', ' ');
        if (QString::fromUtf8(bytes).contains(path))
            output += entry + QLatin1Char('\n');
    }
    if (output.isEmpty())
        return std::nullopt;
    TLOG_DEBUG(QStringLiteral("Found procces. pid: ") + output);
    return output;
}

void ProcessUtility::waitUntilExit(const QString &path, std::function<void(bool)> completion)
{
    auto self = shared_from_this();
    auto count = std::make_shared<int>(1);
    // Holding the completion in a shared slot lets the success and the final failure each run it
    // exactly once, whichever comes.
    auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
    // The slot is emptied before the call, so a second call, even one made from inside the
    // completion, finds nothing to run.
    auto finish = [done](bool result) {
        if (*done) {
            auto fn = std::move(*done);
            *done = nullptr;
            fn(result);
        }
    };
    // With the default values, 30 probes have 29 pauses of 2 seconds between them, so the wait
    // gives up after about 58 seconds. `count` serves the log only; the limit is kept by Retry.
    auto retry = Retry::create(
        MaxTries, Retry::Strategy::delay(m_delaySeconds),
        [self, path, count, finish]() -> std::optional<Error> {
            TLOG_DEBUG(QStringLiteral("retry count: ") + QString::number(*count));
            if (!self->findProcessID(path)) {
                finish(true);
                return std::nullopt;
            }
            ++*count;
            return Error(TerminationErrorDomain, int(TerminationError::stillRunning));
        },
        m_clock);
    retry->finalCatch([self, finish](const Error &error) {
        TLOG_DEBUG(QStringLiteral("retry | finalCatch error: ") + error.debugDescription());
        finish(false);
    });
}

} // namespace ferrow
