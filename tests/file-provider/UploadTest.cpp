// Uploads to the local service: one part streamed from a file to a presigned storage URL, and
// whole multipart uploads with their faults, aborts and cancellations.

#include "common/ObjectStorageError.h"
#include "common/CommonError.h"
#include "common/MultiPartUploadParameter.h"
#include "common/WebConnection.h"
#include "extension/MultipartUpload.h"
#include "extension/PartDigests.h"
#include "extension/PartTransfer.h"
#include "extension/TemporaryFolder.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "ProviderFixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace ferrow;
using namespace ferrow::common;
using namespace ferrow::provider;
using common::KVTItem;
using fileprovider::Result;
using fileprovider::FileProviderError;
using fileprovider::Task;
using namespace std::chrono_literals;

namespace {

class PartSendTest : public test::ProviderFixture
{
protected:
    // A presigned URL of part 1 of a new upload into the demo user's folder.
    QUrl partURL()
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const httplib::Headers headers{{"Authorization", m_service.bearerHeader().toStdString()}};
        const auto started = client.Post("/files/s3/multipartupload", headers, R"({"parent_id":"0"})", "application/json");
        EXPECT_TRUE(started && started->status == 200);
        const QString key = QJsonDocument::fromJson(QByteArray::fromStdString(started->body)).object().value(QStringLiteral("s3key")).toString();
        const std::string query = "/files/s3/multipartupload/url?parent_id=0&part_number=1&s3key="
                                  + QUrl::toPercentEncoding(key).toStdString();
        const auto presigned = client.Get(query, headers);
        EXPECT_TRUE(presigned && presigned->status == 200);
        return QUrl(QJsonDocument::fromJson(QByteArray::fromStdString(presigned->body)).object().value(QStringLiteral("url")).toString());
    }

    QString writeFile(const QByteArray &bytes)
    {
        const QString path = m_folder.filePath(QStringLiteral("part-source"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Runs the send in a task, as the upload does; `whileRunning` acts on the running task.
    fileprovider::Result<QString> send(const QUrl &url, const QString &path, const ByteRange &range,
                         const std::shared_ptr<fileprovider::Progress> &progress, std::chrono::milliseconds idle = 10s,
                         const std::function<void(Task &)> &whileRunning = {})
    {
        std::optional<fileprovider::Result<QString>> result;
        const auto task = Task::run([&] { result.emplace(PartTransfer::send(url, path, range, progress, idle)); });
        if (whileRunning)
            whileRunning(*task);
        EXPECT_TRUE(test::waitUntil([&] { return task->isFinished(); }));
        return result.value_or(fileprovider::Result<QString>(Error(QStringLiteral("test"), 0)));
    }

    QTemporaryDir m_folder;
};

TEST_F(PartSendTest, StreamsTheRangeWithItsMD5AndAnswersTheStoragesETag)
{
    QByteArray bytes(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 251);
    const QString path = writeFile(bytes);
    const ByteRange range{1024 * 1024, quint64(bytes.size())};
    const auto progress = fileprovider::Progress::make();

    const fileprovider::Result<QString> etag = send(partURL(), path, range, progress);

    ASSERT_TRUE(etag.ok()) << etag.error().debugDescription().toStdString();
    const QByteArray part = bytes.mid(qsizetype(range.begin));
    EXPECT_EQ(*etag, QLatin1Char('"') + QString::fromLatin1(QCryptographicHash::hash(part, QCryptographicHash::Md5).toHex()) + QLatin1Char('"'));
    EXPECT_EQ(progress->completedUnitCount(), qint64(range.length()));
}

TEST_F(PartSendTest, AFileThatEndsInsideThePartFailsWithoutSending)
{
    const QString path = writeFile(QByteArray(100, 'x'));
    const fileprovider::Result<QString> etag = send(QUrl(QStringLiteral("http://127.0.0.1:9/never")), path, {50, 200}, nullptr);
    ASSERT_FALSE(etag.ok());
    EXPECT_TRUE(ObjectStorageError::is(etag.error(), ObjectStorageError::FileChanged));
}

TEST_F(PartSendTest, SilenceAndCancellationEndThePartAsAnUnexpectedResponse)
{
    // A storage that takes the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/bucket/part").arg(silent.serverPort()));
    const QString path = writeFile(QByteArray(1000, 'x'));

    const fileprovider::Result<QString> idle = send(url, path, {0, 1000}, nullptr, 200ms);
    ASSERT_FALSE(idle.ok());
    EXPECT_TRUE(ObjectStorageError::is(idle.error(), ObjectStorageError::UnexpectedResponse));

    const auto progress = fileprovider::Progress::make();
    const fileprovider::Result<QString> cancelledByProgress = send(url, path, {0, 1000}, progress, 60s, [&](Task &) { progress->cancel(); });
    ASSERT_FALSE(cancelledByProgress.ok());
    EXPECT_TRUE(ObjectStorageError::is(cancelledByProgress.error(), ObjectStorageError::UnexpectedResponse));

    const fileprovider::Result<QString> cancelledTask = send(url, path, {0, 1000}, nullptr, 60s, [](Task &task) { task.cancel(); });
    ASSERT_FALSE(cancelledTask.ok());
    EXPECT_TRUE(ObjectStorageError::is(cancelledTask.error(), ObjectStorageError::UnexpectedResponse));
}

TEST_F(PartSendTest, ADigestMadeWhileTheFileWasWrittenIsSentWhileTheFileStaysAsItWas)
{
    const QByteArray bytes(2000, 'x');
    const QString path = writeFile(bytes);
    // A digest that is not the file's shows whether the send took it: the storage refuses it.
    KnownPartDigests::remember(path, {{ByteRange{0, 2000}, PartTransfer::contentMD5("other bytes")}});
    const fileprovider::Result<QString> taken = send(partURL(), path, {0, 2000}, nullptr);
    ASSERT_FALSE(taken.ok());
    EXPECT_TRUE(ObjectStorageError::is(taken.error(), ObjectStorageError::HTTPStatus)) << taken.error().debugDescription().toStdString();

    // Another range, and the same range once the file changed, are hashed from the file.
    const fileprovider::Result<QString> otherRange = send(partURL(), path, {0, 1000}, nullptr);
    EXPECT_TRUE(otherRange.ok());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("y");
    }
    const fileprovider::Result<QString> changed = send(partURL(), path, {0, 2000}, nullptr);
    EXPECT_TRUE(changed.ok());
    KnownPartDigests::forget(path);
}

TEST(PartHasherTest, CutsThePartsAsTheUploadDoesWhateverThePiecesAdded)
{
    constexpr quint64 PartSize = 10;
    QByteArray bytes;
    for (int i = 0; i < 35; ++i)
        bytes.append(char('a' + i % 26));
    for (const quint64 size : {0, 1, 9, 10, 11, 20, 35}) {
        for (const size_t piece : {1, 3, 10, 64}) {
            SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << piece);
            PartHasher hasher(PartSize);
            for (quint64 at = 0; at < size; at += piece)
                hasher.add(bytes.constData() + at, size_t(std::min<quint64>(piece, size - at)));
            EXPECT_EQ(hasher.size(), size);
            const auto parts = hasher.parts();
            ASSERT_TRUE(parts);
            std::vector<ByteRange> expected = size == 0 ? std::vector<ByteRange>{ByteRange{0, 0}} : ByteRange::split(size, PartSize);
            ASSERT_EQ(parts->size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(parts->at(i).first, expected[i]);
                EXPECT_EQ(parts->at(i).second,
                          PartTransfer::contentMD5(bytes.mid(qsizetype(expected[i].begin), qsizetype(expected[i].length()))));
            }
        }
    }
}

TEST(ReadableSizeTest, TellsTheSizeOfAFileAndRefusesWhatIsNoFileWithoutWaiting)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("file"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(1234, 'x'));
    out.close();
    const QString pipe = folder.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    const auto size = MultipartUpload::readableSize(file);
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, 1234u);
    const struct
    {
        const char *what;
        QString path;
        int code;
    } refused[] = {
        {"missing", folder.filePath(QStringLiteral("missing")), FileProviderError::FileReadNoSuchFile},
        {"below a file", file + QStringLiteral("/below"), FileProviderError::FileReadNoSuchFile},
        {"a folder", folder.path(), FileProviderError::FileReadUnknown},
        {"a pipe nobody writes", pipe, FileProviderError::FileReadUnknown},
    };
    for (const auto &[what, path, code] : refused) {
        const auto answer = MultipartUpload::readableSize(path);
        ASSERT_FALSE(answer.ok()) << what;
        EXPECT_EQ(answer.error().code(), code) << what;
    }
}

// An open upload's record is written in place: a kill during the write leaves it cut short
// anywhere, and the next start reads such a record as none (its upload sent no part yet) and
// removes it; the whole one is handed back, with the placeholder's name.
TEST(TemporaryFolderTest, ARecordCutShortByAKillIsNoneAtTheNextStart)
{
    QTemporaryDir folder;
    const QString path = TemporaryFolder::recordUpload(folder.path(), MultiPartUploadParameter::newFile(QStringLiteral("7"), QStringLiteral("cut.bin")),
                                                       QStringLiteral("uploads/cut"), QStringLiteral(".ferrow-upload-0123456789abcdef0123456789abcdef.bin"));
    ASSERT_FALSE(path.isEmpty());
    const auto forget = qScopeGuard([&] { TemporaryFolder::forgetUpload(path); });
    const QDir records(QFileInfo(path).path());
    EXPECT_EQ(records.entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray whole = written.readAll();
    written.close();
    ASSERT_FALSE(whole.isEmpty());

    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        QFile left(path);
        ASSERT_TRUE(left.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(left.write(whole.left(cut)), cut);
        left.close();
        std::vector<TemporaryFolder::OpenUpload> open;
        ASSERT_TRUE(TemporaryFolder::claim(folder.path(), &open));
        if (cut < whole.size()) {
            EXPECT_TRUE(open.empty());
            EXPECT_TRUE(records.entryList(QDir::Files | QDir::Hidden).isEmpty());
            continue;
        }
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open.front().recordPath, path);
        EXPECT_EQ(open.front().s3Key, QStringLiteral("uploads/cut"));
        EXPECT_EQ(open.front().requests.targetIdentifier(), QStringLiteral("7"));
        EXPECT_EQ(open.front().placeholder, QStringLiteral(".ferrow-upload-0123456789abcdef0123456789abcdef.bin"));
        EXPECT_EQ(open.front().name, QStringLiteral("cut.bin"));
    }
}

class MultipartUploadTest : public PartSendTest
{
protected:
    static constexpr quint64 SmallPart = 5 * 1024 * 1024; // the storage's smallest part

    QByteArray contents(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(i * 13 % 241);
        return bytes;
    }

    static QString quotedMD5(const QByteArray &bytes)
    {
        return QLatin1Char('"') + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()) + QLatin1Char('"');
    }

    fileprovider::Result<KVTItem> upload(const QString &path, const std::shared_ptr<fileprovider::Progress> &progress,
                           const std::function<void()> &whileRunning = {})
    {
        const WebConnection connection(QUrl(m_service.apiBaseUrl()));
        const auto requests = MultiPartUploadParameter::newFile(QStringLiteral("0"), QStringLiteral("upload.bin"));
        std::optional<fileprovider::Result<KVTItem>> result;
        const auto task = Task::run([&] {
            result.emplace(MultipartUpload::upload(connection, requests, path, QDateTime::fromSecsSinceEpoch(1700000000), progress, SmallPart));
        });
        m_running = task;
        if (whileRunning)
            whileRunning();
        EXPECT_TRUE(test::waitUntil([&] { return task->isFinished(); }, std::chrono::seconds(60)));
        return result.value_or(fileprovider::Result<KVTItem>(Error(QStringLiteral("test"), 0)));
    }

    int aborts() { return m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/files/s3/multipartupload")); }
    int completions() { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload")); }

    std::shared_ptr<Task> m_running; // the task of the current upload()
};

TEST_F(MultipartUploadTest, SendsThePartsAndCompletesWithTheirETagsInOrder)
{
    const QByteArray bytes = contents(qsizetype(2 * SmallPart + 1234));
    const auto progress = fileprovider::Progress::make();

    const fileprovider::Result<KVTItem> item = upload(writeFile(bytes), progress);

    ASSERT_TRUE(item.ok()) << item.error().debugDescription().toStdString();
    EXPECT_EQ(item->name, QStringLiteral("upload.bin"));
    EXPECT_EQ(item->size, qint64(bytes.size()));
    EXPECT_EQ(progress->totalUnitCount(), qint64(bytes.size()));
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 1.0);
    const auto complete = m_service.log().last(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload"));
    ASSERT_TRUE(complete.has_value());
    const QJsonObject body = QJsonDocument::fromJson(complete->body).object();
    EXPECT_EQ(body.value(QStringLiteral("etags")).toArray().toVariantList(),
              QVariantList({quotedMD5(bytes.left(qsizetype(SmallPart))), quotedMD5(bytes.mid(qsizetype(SmallPart), qsizetype(SmallPart))),
                            quotedMD5(bytes.mid(qsizetype(2 * SmallPart)))}));
    EXPECT_EQ(body.value(QStringLiteral("name")).toString(), QStringLiteral("upload.bin"));
    EXPECT_EQ(aborts(), 0);

    progress->cancel(); // a late cancellation leaves the finished upload alone
    // A grace period: an abort would come unannounced, so nothing can be awaited.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(aborts(), 0);
}

TEST_F(MultipartUploadTest, AnEmptyFileGoesAsOneEmptyPart)
{
    const fileprovider::Result<KVTItem> item = upload(writeFile(QByteArray()), fileprovider::Progress::make());

    ASSERT_TRUE(item.ok()) << item.error().debugDescription().toStdString();
    EXPECT_EQ(item->size, 0);
    const auto complete = m_service.log().last(QStringLiteral("PUT"), QStringLiteral("/files/s3/multipartupload"));
    ASSERT_TRUE(complete.has_value());
    EXPECT_EQ(QJsonDocument::fromJson(complete->body).object().value(QStringLiteral("etags")).toArray().toVariantList(),
              QVariantList{quotedMD5(QByteArray())});
}

TEST_F(MultipartUploadTest, UploadsOneAfterAnotherGoOnTheConnectionsTheFirstMade)
{
    // A burst of small files (a tar into the mount) is a few requests each: none of them may
    // cost a new connection, at a real distance with TLS each would cost round trips. The
    // uploads go from one task, as a thread of the extension's takes one upload after another.
    const WebConnection connection(QUrl(m_service.apiBaseUrl()));
    std::vector<QString> paths;
    for (int n = 0; n < 6; ++n) {
        paths.push_back(m_folder.filePath(QStringLiteral("small-%1").arg(n)));
        QFile file(paths.back());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents(100 + n));
    }
    std::vector<fileprovider::Result<KVTItem>> results;
    std::vector<quint64> accepted;
    const auto task = Task::run([&] {
        for (size_t n = 0; n < paths.size(); ++n) {
            const auto requests = MultiPartUploadParameter::newFile(QStringLiteral("0"), QStringLiteral("small-%1.bin").arg(n));
            results.push_back(MultipartUpload::upload(connection, requests, paths[n], QDateTime::fromSecsSinceEpoch(1700000000),
                                                      fileprovider::Progress::make(), SmallPart));
            accepted.push_back(m_service.service().connectionsAccepted());
        }
    });
    ASSERT_TRUE(test::waitUntil([&] { return task->isFinished(); }, std::chrono::seconds(60)));

    ASSERT_EQ(results.size(), paths.size());
    for (const auto &result : results)
        ASSERT_TRUE(result.ok()) << result.error().debugDescription().toStdString();
    // Each upload after the first made one of its own before. The service ends a connection
    // idle for 2 s, so a machine slow enough to leave one that long between two uploads makes
    // one again now and then: fewer than one an upload is what must hold.
    EXPECT_LT(accepted.back() - accepted.front(), quint64(paths.size() - 1));
}

TEST_F(MultipartUploadTest, FaultsAnswerTheirErrorAndAbortOnceAfterTheStart)
{
    struct Case
    {
        const char *name;
        QString method;
        QString path;
        int status;
        int aborts;
        std::optional<ObjectStorageError::Code> storageError; // none: the service's refusal with `status`
    };
    const Case cases[] = {
        // (A 5xx of a service request may pass: the request goes again.)
        {"start refused", "POST", "/files/s3/multipartupload", 400, 0, {}},
        {"part URL refused", "GET", "/files/s3/multipartupload/url", 403, 1, {}},
        // (A 5xx may pass: the part is sent again, see MountChangesTest.APartThatFailsOnceIsSentAgain.)
        {"part refused", "PUT", "/storage/.*/2", 403, 1, ObjectStorageError::HTTPStatus},
        // A storage that lost the upload: no new upload and no second try, the lost one aborted.
        {"part forgotten", "PUT", "/storage/.*/2", 404, 1, ObjectStorageError::HTTPStatus},
        {"completion refused", "PUT", "/files/s3/multipartupload", 401, 1, {}},
    };
    const QString path = writeFile(contents(qsizetype(2 * SmallPart)));
    for (const Case &c : cases) {
        const int before = aborts();
        const int fault = m_service.faults().add(dev::Fault::on(c.method, c.path).respondWith(c.status).times(1));
        const fileprovider::Result<KVTItem> item = upload(path, fileprovider::Progress::make());
        m_service.faults().remove(fault);

        ASSERT_FALSE(item.ok()) << c.name;
        if (c.storageError)
            EXPECT_TRUE(ObjectStorageError::is(item.error(), *c.storageError)) << c.name;
        else
            EXPECT_EQ(RailsError::status(item.error()), c.status) << c.name << ": " << item.error().debugDescription().toStdString();
        EXPECT_EQ(aborts() - before, c.aborts) << c.name;
    }
}

TEST_F(MultipartUploadTest, ACompletionWhoseAnswerWasLostCountsWhenTheServiceHoldsTheFile)
{
    // The completion runs, its answer is cut: the file the service now holds is the answer.
    const QByteArray bytes = contents(qsizetype(SmallPart + 77));
    const int cut = m_service.faults().add(dev::Fault::on("PUT", "/files/s3/multipartupload").dropMidBody().times(1));
    const fileprovider::Result<KVTItem> item = upload(writeFile(bytes), fileprovider::Progress::make());
    m_service.faults().remove(cut);
    ASSERT_TRUE(item.ok()) << item.error().debugDescription().toStdString();
    EXPECT_EQ(item->name, QStringLiteral("upload.bin"));
    EXPECT_EQ(item->size, qint64(bytes.size()));
    EXPECT_EQ(aborts(), 0);

    // The same name and size with other bytes is not this upload: the failure stands.
    QByteArray other = bytes;
    other[0] = char(other[0] + 1);
    const int refused = m_service.faults().add(dev::Fault::on("PUT", "/files/s3/multipartupload")
                                                   .respondWithJson(404, QJsonObject{{QStringLiteral("message"), QStringLiteral("No such upload.")}})
                                                   .times(1));
    const fileprovider::Result<KVTItem> failed = upload(writeFile(other), fileprovider::Progress::make());
    m_service.faults().remove(refused);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(RailsError::status(failed.error()), 404);
    EXPECT_EQ(aborts(), 1);
}

TEST_F(MultipartUploadTest, AFileEditedWhileItIsSentIsNotStored)
{
    // Four bytes changed in place while the parts go out: same size, other contents.
    const QString path = writeFile(contents(qsizetype(2 * SmallPart)));
    const int slow = m_service.faults().add(dev::Fault::on("PUT", "/storage/.*").slowBody(4 * 1024 * 1024));
    const fileprovider::Result<KVTItem> item = upload(path, fileprovider::Progress::make(), [&] {
        ASSERT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) > 0; }));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(qint64(SmallPart) + 100));
        file.write("edit");
    });
    m_service.faults().remove(slow);

    ASSERT_FALSE(item.ok());
    EXPECT_TRUE(ObjectStorageError::is(item.error(), ObjectStorageError::FileChanged)) << item.error().debugDescription().toStdString();
    EXPECT_EQ(completions(), 0);
    EXPECT_EQ(aborts(), 1);
}

// Cancelled through its progress, or through the task that runs it (as a request's cancellation
// does, before the progress below it hears of it): either way the service's upload is aborted.
// Each way with a service of its own, so that no request of the other one is taken for this one's.
class MultipartCancellationTest : public MultipartUploadTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(MultipartCancellationTest, CancellingDuringThePartsAbortsOnce)
{
    const bool throughTask = GetParam();
    const auto fault = m_service.faults().add(dev::Fault::on("PUT", "/storage/.*").slowBody(1024 * 1024));
    const auto progress = fileprovider::Progress::make();

    const fileprovider::Result<KVTItem> item = upload(writeFile(contents(qsizetype(2 * SmallPart))), progress, [&] {
        // Both parts on their way, so that the cancellation meets two transfers.
        ASSERT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) >= 2; }));
        if (throughTask)
            m_running->cancel();
        else
            progress->cancel();
    });
    m_service.faults().remove(fault);

    ASSERT_FALSE(item.ok());
    EXPECT_TRUE(ObjectStorageError::is(item.error(), ObjectStorageError::UnexpectedResponse)) << item.error().debugDescription().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return aborts() == 1; }));
    EXPECT_EQ(completions(), 0);
}

INSTANTIATE_TEST_SUITE_P(ProgressOrTask, MultipartCancellationTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "ThroughTheTask" : "ThroughTheProgress"; });

// A new file that replaces nothing is stored under a placeholder and then takes its name by a
// rename. Where no name can be given, nothing stays under the placeholder and the upload fails;
// where a killed run left one, the next run's start gives it its name (beside a file of the name
// another client stored meanwhile). The upload's record goes once nothing is left to finish.
class PlaceholderTest : public MultipartUploadTest
{
protected:
    // The user's own folder on the service: name → identifier.
    QMap<QString, QString> ownFiles()
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto answer = client.Get("/folders/0/children?offset=0&limit=1000", {{"Authorization", m_service.bearerHeader().toStdString()}});
        QMap<QString, QString> files;
        const QJsonArray entries = answer && answer->status == 200
            ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object().value(QStringLiteral("entries")).toArray()
            : QJsonArray();
        for (const QJsonValue &entry : entries)
            files.insert(entry[QStringLiteral("name")].toString(), entry[QStringLiteral("id")].toString());
        return files;
    }
    static bool placeholderIn(const QMap<QString, QString> &files)
    {
        return std::any_of(files.keyBegin(), files.keyEnd(), [](const QString &name) { return name.startsWith(QLatin1String(".ferrow-upload-")); });
    }
    QStringList records() const { return QDir(m_records.path() + QStringLiteral("/.uploads")).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_records;
};

TEST_F(PlaceholderTest, AFileThatCannotTakeItsNameLeavesNothingAndFails)
{
    const int refused = m_service.faults().add(dev::Fault::on("PATCH", "/files/.*").respondWith(403));
    const WebConnection connection(QUrl(m_service.apiBaseUrl()));
    const auto requests = MultiPartUploadParameter::newFile(QStringLiteral("0"), QStringLiteral("named.bin")).replacingNothing(true);
    const QString path = writeFile(contents(4096));
    std::optional<fileprovider::Result<KVTItem>> result;
    const auto task = Task::run([&] {
        result.emplace(MultipartUpload::upload(connection, requests, path, std::nullopt, fileprovider::Progress::make(), SmallPart, m_records.path()));
    });
    ASSERT_TRUE(test::waitUntil([&] { return task->isFinished(); }, 60s));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok());
    EXPECT_EQ(m_service.faults().appliedCount(refused), 1);
    EXPECT_TRUE(test::waitUntil([&] { return !placeholderIn(ownFiles()); }));
    EXPECT_FALSE(ownFiles().contains(QStringLiteral("named.bin")));
    EXPECT_TRUE(test::waitUntil([&] { return records().isEmpty(); }));
}

TEST_F(PlaceholderTest, AFileAKilledRunLeftUnderItsPlaceholderTakesItsNameAtTheNextStart)
{
    const QByteArray theirs = contents(100);
    const QByteArray mine = contents(4096);
    const QString other = test::ProviderFixture::upload(QStringLiteral("left.bin"), theirs);
    const QString left = test::ProviderFixture::upload(QStringLiteral(".ferrow-upload-0123456789abcdef.bin"), mine);
    ASSERT_FALSE(other.isEmpty());
    ASSERT_FALSE(left.isEmpty());
    const auto temporary = fileprovider::Manager::forDomain(domain())->temporaryDirectory();
    ASSERT_TRUE(temporary.ok());
    // What the killed run recorded: its upload, completed under the placeholder.
    const QString record = TemporaryFolder::recordUpload(*temporary, MultiPartUploadParameter::newFile(QStringLiteral("0"), QStringLiteral("left.bin")),
                                                         QStringLiteral("completed-upload"), QStringLiteral(".ferrow-upload-0123456789abcdef.bin"));
    ASSERT_FALSE(record.isEmpty());
    // The user's alone, and nothing beside it.
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(QFileInfo(record).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(record).fileName()});

    const auto extension = makeExtension();
    ASSERT_TRUE(extension);
    EXPECT_TRUE(test::waitUntil([&] { return ownFiles().value(QStringLiteral("left (2).bin")) == left; }));
    EXPECT_EQ(ownFiles().value(QStringLiteral("left.bin")), other);
    EXPECT_FALSE(placeholderIn(ownFiles()));
    EXPECT_TRUE(test::waitUntil([&] { return QDir(*temporary + QStringLiteral("/.uploads")).entryList(QDir::Files | QDir::Hidden).isEmpty(); }));
}

} // namespace
