#include "TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include <sys/stat.h>

namespace ferrow::test {

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeout.count())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

QString scratchDir(const QString &name)
{
    // Test cases run as separate processes side by side: each process gets its own scratch
    // folders (inside its private folder, removed when it ends), so two cases that pick the same
    // name never wipe each other's files.
    QString base = qEnvironmentVariable("FERROW_TEST_PRIVATE_DIR");
    if (base.isEmpty())
        base = qEnvironmentVariable("FERROW_BINARY_DIR");
    if (base.isEmpty())
        base = QDir::currentPath();
    const QString path = base + QStringLiteral("/scratch/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString sourcePath(const QString &relative)
{
    QString base = qEnvironmentVariable("FERROW_SOURCE_DIR");
    if (base.isEmpty())
        base = QStringLiteral(FERROW_TEST_SOURCE_DIR);
    return base + QLatin1Char('/') + relative;
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

QMessageBox *visibleMessageBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QStringList entriesOpenToOthers(const QString &root)
{
    QStringList open;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || S_ISLNK(status.st_mode))
            continue;
        if ((status.st_mode & 077) != 0)
            open << QStringLiteral("%1 %2").arg(path).arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return open;
}

bool missingToolFails()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace ferrow::test
