// Moving 1 GiB through the file provider's core against curl, same run, same local service (a
// process of its own), same disk:
// - fetching: the extension's content fetch (download URL, streamed into the domain's temporary
//   folder, size checked) against `curl -o` of a download URL of the same file;
// - uploading: the extension's creation of the file (announcement, multipart upload in parts of
//   300 MiB, three at a time, each with its MD5, and completion) against `openssl md5` of the
//   same parts (three at a time) and one `curl --parallel --parallel-max 3` sending them with
//   their Content-MD5 to presigned URLs of an upload of its own (split beforehand and presigned,
//   not timed), then the same completion, so that both include the service's joining of the parts;
// - the peak resident memory of this process while the core uploads: parts stream from the file,
//   so it stays within the bound of any one transfer, 64 MiB, whatever the file's size.
// Runs alternate (--runs, 3 by default); the best of each kind counts.
//
//   build/bench/file-provider/provider_transfer_benchmark [--runs N] [--mib N]

#include "ProviderSession.h"

#include "common/APIParameters.h"
#include "common/ByteRange.h"
#include "common/FerrowBackend.h"
#include "common/MultiPartUploadParameter.h"
#include "common/WebConnection.h"
#include "extension/FerrowItem.h"
#include "extension/MultipartUpload.h"
#include "extension/PartUploadGroup.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace ferrow;
using namespace ferrow::bench;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;

template <class T>
T checked(const fileprovider::Result<T> &result, const QString &what)
{
    if (!result)
        fail(QStringLiteral("%1: %2").arg(what, result.error().debugDescription()));
    return *result;
}

// The resident memory of this process now, and the most it reached while sampling.
class ResidentMemory
{
public:
    static double currentMiB()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        }
        return 0;
    }
    void start()
    {
        m_running = true;
        m_sampler = std::thread([this] {
            while (m_running) {
                const double now = currentMiB();
                double peak = m_peak.load();
                while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stop()
    {
        m_running = false;
        if (m_sampler.joinable())
            m_sampler.join();
    }
    double peakMiB() const { return m_peak; }

private:
    std::atomic<bool> m_running{false};
    std::atomic<double> m_peak{0};
    std::thread m_sampler;
};

// What curl wrote to its output.
QByteArray runCurl(const QStringList &arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForStarted(10000) || !curl.waitForFinished(1800000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        fail(QStringLiteral("curl failed: %1").arg(QString::fromUtf8(curl.readAllStandardError())));
    return curl.readAllStandardOutput();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int runs = bench::countArgument(arguments, QStringLiteral("--runs"), 3);
    const qint64 size = bench::countArgument(arguments, QStringLiteral("--mib"), 1024) * MiB;

    bench::ProviderSession session;
    const auto host = session.startDomain();
    const auto extension = host->extension();
    const common::WebConnection connection(*common::FerrowBackend(common::FerrowBackend::Domain::local).baseURL());
    // The system knows the user's folder from the root listing.
    std::atomic<bool> listed{false};
    host->list(ItemIdentifier::rootContainer(), std::nullopt, [&](const std::vector<ItemPtr> &, const std::optional<Error> &error) {
        if (error)
            fail(QStringLiteral("cannot list the root: %1").arg(error->debugDescription()));
        listed = true;
        wake();
    });
    spinUntil([&] { return listed.load(); }, 60);

    const QString source = session.home() + QStringLiteral("/source.bin");
    const QString sourceSHA1 = bench::writePatternFile(source, size);
    // curl's parts: the same ranges as the core's, each a file of its own.
    struct Part
    {
        QString path;
        QString md5; // as curl's run took it
    };
    std::vector<Part> parts;
    {
        QFile file(source);
        file.open(QIODevice::ReadOnly);
        for (const common::ByteRange &range : common::ByteRange::split(quint64(size), provider::MultipartUpload::PartSize)) {
            file.seek(qint64(range.begin));
            const QByteArray bytes = file.read(qint64(range.length()));
            Part part{session.home() + QStringLiteral("/part-%1").arg(parts.size() + 1), QString()};
            QFile out(part.path);
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            parts.push_back(part);
        }
    }
    // `openssl md5` of each part, three at a time as the core takes them.
    const auto digestParts = [&] {
        const size_t width = size_t(provider::PartUploadGroup::MaximumInFlight);
        std::vector<std::unique_ptr<QProcess>> running(parts.size());
        const auto collect = [&](size_t index) {
            QProcess &md5 = *running[index];
            if (!md5.waitForFinished(600000) || md5.exitStatus() != QProcess::NormalExit || md5.exitCode() != 0)
                fail(QStringLiteral("openssl md5 failed"));
            parts[index].md5 = QString::fromLatin1(md5.readAllStandardOutput().toBase64());
        };
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i >= width)
                collect(i - width);
            running[i] = std::make_unique<QProcess>();
            running[i]->start(QStringLiteral("openssl"), {QStringLiteral("md5"), QStringLiteral("-binary"), parts[i].path});
        }
        for (size_t i = parts.size() > width ? parts.size() - width : 0; i < parts.size(); ++i)
            collect(i);
    };
    const auto uploadThroughCore = [&](ResidentMemory &memory) -> ItemIdentifier {
        const ItemPtr itemTemplate = newFileTemplate(ItemIdentifier(MyFolder), QStringLiteral("big.bin"));
        std::atomic<bool> done{false};
        ItemPtr created;
        memory.start();
        extension->createItem(itemTemplate, fileprovider::ItemField::Contents, source, {}, {},
                              [&](const ItemPtr &item, fileprovider::ItemFields, bool, const std::optional<Error> &error) {
                                  if (error || !item)
                                      fail(QStringLiteral("the core's upload failed: %1").arg(error ? error->debugDescription() : QString()));
                                  created = item;
                                  done = true;
                                  wake();
                              });
        spinUntil([&] { return done.load(); }, 1800);
        memory.stop();
        return created->itemIdentifier();
    };

    const auto uploadWithCurl = [&] {
        const auto requests = common::MultiPartUploadParameter::newFile(MyFolder, QStringLiteral("curl.bin"));
        struct Prepared
        {
            QString s3Key;
            QStringList urls;
        };
        const Prepared prepared = offMain<Prepared>([&] {
            const auto start = checked(requests.start(), QStringLiteral("upload start"));
            Prepared made;
            made.s3Key = checked(common::MultiPartUploadParameter::decodeS3Key(checked(connection.send(start.request, start.body, true), QStringLiteral("start"))),
                                 QStringLiteral("storage key"));
            for (size_t i = 0; i < parts.size(); ++i) {
                const auto call = checked(requests.presignedURL(made.s3Key, quint32(i + 1)), QStringLiteral("part URL"));
                made.urls.append(checked(common::MultiPartUploadParameter::decodePresignedURL(
                                             checked(connection.send(call.request, call.body, true), QStringLiteral("part URL"))),
                                         QStringLiteral("part URL"))
                                     .toString(QUrl::FullyEncoded));
            }
            return made;
        });
        QElapsedTimer timer;
        timer.start();
        digestParts();
        // Each transfer writes "<url> <ETag>" as it ends.
        QStringList arguments{QStringLiteral("-sf"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("3")};
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0)
                arguments << QStringLiteral("--next");
            arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w") << QStringLiteral("%{url_effective} %header{etag}\\n")
                      << QStringLiteral("-H") << QStringLiteral("Content-MD5: ") + parts[i].md5 << QStringLiteral("-T") << parts[i].path
                      << prepared.urls.at(qsizetype(i));
        }
        const QByteArray written = runCurl(arguments);
        // Completed as the core completes, so that both include the service's joining of the parts.
        QStringList etags;
        for (const QString &url : prepared.urls) {
            for (const QByteArray &line : written.split('\n')) {
                if (line.startsWith(url.toLatin1() + ' '))
                    etags.append(QString::fromLatin1(line.mid(url.size() + 1)).trimmed());
            }
        }
        if (etags.size() != prepared.urls.size())
            fail(QStringLiteral("curl named %1 ETags of %2 parts").arg(etags.size()).arg(prepared.urls.size()));
        offMain<bool>([&] {
            const auto complete = checked(requests.complete(prepared.s3Key, etags, std::nullopt), QStringLiteral("completion"));
            checked(connection.send(complete.request, complete.body, true), QStringLiteral("curl's completion"));
            return true;
        });
        return timer.nsecsElapsed() / 1e9;
    };

    const auto fetchThroughCore = [&](const ItemIdentifier &item) {
        std::atomic<bool> done{false};
        QString path;
        extension->fetchContents(item, std::nullopt, {}, [&](const std::optional<QString> &file, const ItemPtr &, const std::optional<Error> &error) {
            if (error || !file)
                fail(QStringLiteral("the core's fetch failed: %1").arg(error ? error->debugDescription() : QString()));
            path = *file;
            done = true;
            wake();
        });
        spinUntil([&] { return done.load(); }, 1800);
        QFile::remove(path);
    };

    const auto fetchWithCurl = [&](const ItemIdentifier &item) {
        const QUrl url = offMain<QUrl>([&] {
            return checked(connection.makeAPICall(common::DownloadParameter(item.rawValue()), std::nullopt, true), QStringLiteral("download URL"));
        });
        const QString target = session.home() + QStringLiteral("/curl-download.bin");
        QElapsedTimer timer;
        timer.start();
        runCurl({QStringLiteral("-sf"), QStringLiteral("-o"), target, url.toString(QUrl::FullyEncoded)});
        const double seconds = timer.nsecsElapsed() / 1e9;
        QFile::remove(target);
        return seconds;
    };

    std::vector<double> oursUp, curlUp, oursDown, curlDown;
    double peakMiB = 0;
    // Each step starts with what the one before left to write on disk written out, so that no
    // side pays for the other's writeback.
    for (int run = 0; run < runs; ++run) {
        ::sync();
        curlUp.push_back(uploadWithCurl());
        ResidentMemory memory;
        ::sync();
        QElapsedTimer timer;
        timer.start();
        const ItemIdentifier item = uploadThroughCore(memory);
        oursUp.push_back(timer.nsecsElapsed() / 1e9);
        // What the service joined must be the file.
        const QString stored = offMain<QString>([&] {
            const auto hash = connection.send({"GET", QStringLiteral("/files/%1/hash").arg(item.rawValue()), {}}, std::nullopt, true);
            return hash ? hash->toObject().value(QStringLiteral("hash")).toString() : QString();
        });
        if (stored != sourceSHA1)
            fail(QStringLiteral("the service holds SHA-1 %1, the file has %2").arg(stored, sourceSHA1));
        peakMiB = std::max(peakMiB, memory.peakMiB());

        ::sync();
        curlDown.push_back(fetchWithCurl(item));
        ::sync();
        timer.restart();
        fetchThroughCore(item);
        oursDown.push_back(timer.nsecsElapsed() / 1e9);
        std::printf("round %d: upload ours %.3f s, md5+curl %.3f s; fetch ours %.3f s, curl %.3f s\n", run + 1, oursUp.back(),
                    curlUp.back(), oursDown.back(), curlDown.back());
        std::fflush(stdout);
    }

    const double mib = double(size) / MiB;
    const auto rate = [mib](const std::vector<double> &seconds) { return mib / best(seconds); };
    std::printf("figure file-provider-fetch-%.0fMiB-vs-curl: ours %.1f MiB/s, yardstick %.1f MiB/s, ratio %.2f, target >=0.8\n", mib,
                rate(oursDown), rate(curlDown), rate(oursDown) / rate(curlDown));
    std::printf("figure file-provider-upload-%.0fMiB-vs-curl: ours %.1f MiB/s, yardstick %.1f MiB/s, ratio %.2f, target >=0.8\n", mib,
                rate(oursUp), rate(curlUp), rate(oursUp) / rate(curlUp));
    std::printf("figure file-provider-upload-resident-memory: ours %.0f MiB, target <=64\n", peakMiB);
    return 0;
}
