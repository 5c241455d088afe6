// A program that quits while its uploads run: it appends a file job per file to the program's
// upload queue, as the chooser does, and returns from main while the first job sends its bytes,
// with the others waiting behind it. Nothing of the jobs may run once the application object is
// gone (an event delivered then reads the application that was); checked after main has
// returned and the application is destroyed. Exit codes: 0; 2 for missing input; 3 when the
// upload queue's thread still ran after the application; 5 when the first job never sent
// anything.
//   upload_exit_helper <open-uploads folder> <file>...
// Standard input, a line each: the service's host ("127.0.0.1:port"), the client id, the
// client secret, the access token, the login. Once the first job sends, the helper returns
// from main at the next line (or the end) of its input: the test lets it
// go once the service has the request, since a process that ends before the service read its
// request resets the connection, and the request is lost with it.

#include "transfer/upload/job/FileUploadJob.h"
#include "transfer/upload/queue/UploadJobQueue.h"

#include "FerrowRestClient.h"
#include "KVTOAuthCredential.h"
#include "KVTRestClient.h"
#include "KVTRestClientSettings.h"

#include "core/Keychain.h"
#include "core/SerialQueue.h"
#include "testing/MemoryKeychainBackend.h"

#include "ThreadEndCheck.h"
#include "TimeScale.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace ferrow;

namespace {

test::ThreadEndCheck g_check("the upload queue's thread still runs after the application\n");

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QStringList lines;
    for (int i = 0; i < 5; ++i)
        lines << QString::fromUtf8(input.readLine().trimmed());
    if (arguments.size() < 2 || lines.contains(QString()))
        return 2;

    // Kept for the process, as the program's own client is.
    Keychain::shared().setBackend(std::make_shared<test::MemoryKeychainBackend>());
    static kvt::KVTRestClient client;
    client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), lines[0], lines[1], lines[2]));
    client.setCredential(kvt::KVTOAuthCredential(lines[3], QStringLiteral("bearer"), QString(),
                                                 QDateTime::currentDateTimeUtc().addSecs(3600), lines[4]));
    static kvt::FerrowRestClient callbacks(client);

    FileUploadJob::Options options;
    options.client = &callbacks;
    options.openUploadsFolder = arguments[0];
    std::shared_ptr<FileUploadJob> first;
    for (const QString &path : arguments.mid(1)) {
        const auto job = FileUploadJob::create(File::create(path), QStringLiteral("01"), nullptr, options);
        if (!job)
            return 2;
        if (!first)
            first = job;
        UploadJobQueue::shared().append(job);
    }
    g_check.watch(FileUploadJob::queue().context()->thread());

    const auto isSending = [&] { return first->isUploading() && first->progress().completed > 0; };
    QEventLoop sending;
    QObject::connect(first.get(), &TransferJob::progressChanged, &sending, [&] {
        if (isSending())
            sending.quit();
    });
    QObject::connect(first.get(), &TransferJob::stateChanged, &sending, [&] {
        if (first->isFinished())
            sending.quit();
    });
    QTimer::singleShot(ferrow::test::scaled(std::chrono::seconds(60)), &sending, &QEventLoop::quit);
    if (!isSending())
        sending.exec();
    if (isSending()) {
        input.readLine();
        return 0;
    }
    std::fprintf(stderr, "the first upload did not send (%s%s)\n", qPrintable(first->state().name()),
                 first->error() ? qPrintable(QStringLiteral(": ") + first->error()->localizedDescription()) : "");
    return 5;
}
