#include "SanitizerReports.h"

#include <QDir>
#include <QFile>

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <csignal>
#endif

namespace ferrow::testing {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif

QString &childReportFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void collectChildSanitizerReports(const QString &reportRoot)
{
    if (!SanitizerBuild || reportRoot.isEmpty())
        return;
    const QString folder = reportRoot + QStringLiteral("/sanitizer-reports");
    if (!QDir().mkpath(folder))
        return;
    childReportFolder() = folder;
    // This process read its own options at start and keeps reporting on its standard error;
    // only the processes it starts inherit the report files (one per process: <path>.<pid>).
    const QByteArray logPath = ":log_path=" + QFile::encodeName(folder) + "/report";
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        qputenv(name, qgetenv(name) + logPath);
}

QString childSanitizerReports()
{
    const QString &folder = childReportFolder();
    if (folder.isEmpty())
        return {};
    QString reports;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        if (text.trimmed().isEmpty())
            continue;
        reports += QStringLiteral("==== sanitizer report of a started program (%1) ====\n").arg(name);
        reports += QString::fromLocal8Bit(text);
    }
    return reports;
}

} // namespace ferrow::testing

#if defined(__SANITIZE_THREAD__)
// QProcess (Qt 6.4) starts a program with clone(CLONE_VM | CLONE_VFORK): until it executes the
// program, the child runs in this process's memory, on the stack and thread state of the thread
// that started it. ThreadSanitizer follows fork() but not such a clone, so the child's calls into
// it (closing and duplicating descriptors, signal dispositions, the exec) land in the parent's
// state: descriptors and locks it no longer knows, and races reported by every later case. In a
// ThreadSanitizer build the test programs therefore start such children with fork(), which it
// intercepts; Qt's child function runs unchanged, and a pidfd asked for is opened on the child.
extern "C" int clone(int (*function)(void *), void *stack, int flags, void *argument, ...)
{
    va_list rest;
    va_start(rest, argument);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);
    constexpr int VforkFlags = CLONE_VM | CLONE_VFORK;
    if ((flags & VforkFlags) != VforkFlags || (flags & CLONE_THREAD)) {
        using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
        static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
        return next(function, stack, flags, argument, parentTid, tls, childTid);
    }
    const pid_t child = fork();
    if (child == 0)
        _exit(function(argument));
    if (child > 0 && (flags & CLONE_PIDFD)) {
        const int pidfd = int(syscall(SYS_pidfd_open, child, 0));
        if (pidfd < 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        *reinterpret_cast<int *>(parentTid) = pidfd;
    }
    return child;
}
#endif
