// Downloads from the local service into a domain's temporary folder: whole, continued after an
// interruption (or started over when the file changed), and refused when the size is wrong.

#include "common/CommonError.h"
#include "common/MultiPartUploadParameter.h"
#include "common/ObjectStorageError.h"
#include "common/WebConnection.h"
#include "extension/DownloadResumption.h"
#include "extension/MultipartUpload.h"
#include "extension/StorageDownload.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Task.h"

#include "ProviderFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <future>
#include <sys/mount.h>

using namespace ferrow;
using namespace ferrow::common;
using namespace ferrow::provider;
using common::KVTItem;
using fileprovider::Result;
using fileprovider::Task;

namespace {

// Fixture for downloads of one known file. SetUp() uploads a pattern and keeps its id in m_item;
// fetch() then asks for a download URL, runs StorageDownload::fetch() in a task and waits for the
// result. What an interrupted call leaves in the ResumeStore and in m_folder is what the next
// fetch() continues from, so tests of a continuation call fetch() twice on the same store, or on
// two stores over the same folder.
class DownloadTest : public test::ProviderFixture
{
protected:
    void SetUp() override
    {
        test::ProviderFixture::SetUp();
        // 3145745 bytes: several megabytes, so that a cut in the body falls well inside the file,
        // and 17 more so that the length is no round block size. Left uninitialized because the
        // loop below fills it to the end.
        m_bytes = QByteArray(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        // The bytes run 0, 31, 62 and so on, wrapping at 253 (index 8 gives 248, index 9 gives
        // 26), and repeat after 253 bytes. As 253 shares no factor with a power of two, a
        // continued part written at an offset wrong by a block shows up when the contents are
        // compared.
        for (qsizetype i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = char(i * 31 % 253);
        m_item = upload(QStringLiteral("x.bin"), m_bytes);
    }

    // Asks the service for the item's download URL with the bearer header. This request goes to
    // /files/, so the faults the tests set on /download/ leave it alone and hit the transfer
    // itself.
    QUrl downloadURL(const QString &id)
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto answer = client.Get(("/files/" + id + "/token").toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}});
        EXPECT_TRUE(answer && answer->status == 200);
        return QUrl(QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object().value(QStringLiteral("url")).toString());
    }

    // Works on the fixture's own store, so two calls in one test share the record of an
    // interruption.
    fileprovider::Result<QString> fetch(std::optional<quint64> size) { return fetch(size, m_resumes); }
    // Runs the download in a task while the test's thread waits. The lambda writes to locals of
    // this function by reference, so the result is read after the task has finished. A size of
    // nullopt is passed on as it is, to test its refusal.
    fileprovider::Result<QString> fetch(std::optional<quint64> size, ResumeStore &resumes, std::optional<QString> sha1 = std::nullopt)
    {
        // The suggested name holds a path separator on purpose: taken literally, "../x" would put
        // the file outside m_folder.
        StorageDownload::Request request{m_item, downloadURL(m_item), m_folder.path(), QStringLiteral("../x"), size, sha1};
        std::optional<fileprovider::Result<QString>> result;
        const auto task = Task::run([&] { result.emplace(StorageDownload::fetch(request, resumes, fileprovider::Progress::make(100))); });
        EXPECT_TRUE(test::waitUntil([&] { return task->isFinished(); }));
        // With no result from the task, the caller gets an error of the domain "test", so its
        // check of ok() fails instead of an empty optional being read.
        return result.value_or(fileprovider::Result<QString>(Error(QStringLiteral("test"), 0)));
    }

    // Hidden entries are included because the partial files and the finished "../x" download have
    // names that start with a dot; without the flag a leftover would go unseen and the checks for
    // an empty folder would prove nothing.
    QStringList folderEntries() const
    {
        return QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QByteArray contentsOf(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QTemporaryDir m_folder;
    // Made without a folder, unlike the stores of the tests about other processes, which find each
    // other's records through m_folder.
    ResumeStore m_resumes;
    QByteArray m_bytes;
    QString m_item;
};

TEST_F(DownloadTest, FetchesTheWholeFileUnderASafeNameInTheFolder)
{
    const fileprovider::Result<QString> path = fetch(quint64(m_bytes.size()));
    ASSERT_TRUE(path.ok()) << path.error().debugDescription().toStdString();
    EXPECT_EQ(QFileInfo(*path).absolutePath(), QDir(m_folder.path()).absolutePath());
    // The slash of "../x" has become an underscore, and more follows the hyphen, so the name stays
    // a single component inside the folder.
    EXPECT_TRUE(QFileInfo(*path).fileName().startsWith(QStringLiteral(".._x-")));
    EXPECT_EQ(contentsOf(*path), m_bytes);
    EXPECT_EQ(folderEntries(), QStringList{QFileInfo(*path).fileName()});
}

TEST_F(DownloadTest, AWrongOrMissingSizeLeavesNothingBehind)
{
    // One byte too many (3145746), one too few (3145744) and no size at all. The first two must
    // fail as a mismatch, the last as a missing size.
    for (const std::optional<quint64> size : {std::optional<quint64>(m_bytes.size() + 1), std::optional<quint64>(m_bytes.size() - 1),
                                              std::optional<quint64>()}) {
        const fileprovider::Result<QString> path = fetch(size);
        ASSERT_FALSE(path.ok());
        EXPECT_TRUE(ObjectStorageError::is(path.error(), size ? ObjectStorageError::SizeMismatch : ObjectStorageError::MissingSize));
        // A wrong size is not an interruption: the bytes received are deleted, not kept for a
        // later continuation.
        EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(' ').toStdString();
    }
}

TEST_F(DownloadTest, AFullDiskSaysSoAndLeavesNothingBehind)
{
    // The folder becomes a file system of 1 MiB, a third of the file.
    if (::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
    // Unmounts when the test's scope ends, also when an ASSERT returns early. That comes before
    // the fixture's QTemporaryDir is destroyed, which could not remove a folder that is still a
    // mount point.
    struct Unmount
    {
        QString path;
        // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open;
        // a plain unmount would fail as busy.
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{m_folder.path()};

    const fileprovider::Result<QString> path = fetch(quint64(m_bytes.size()));
    ASSERT_FALSE(path.ok());
    // The message must carry both the plain sentence and the system's own text for ENOSPC, so the
    // cause has to survive from the failed write up to the description.
    const QString said = describeFailure(path.error());
    EXPECT_TRUE(said.contains(QStringLiteral("The disk is full"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << said.toStdString();
    // Unlike a dropped connection, a full disk keeps no partial file, which would go on occupying
    // the space that is lacking.
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(' ').toStdString();
}

TEST_F(DownloadTest, ADownloadStillWrittenByAnotherProcessIsNeverContinued)
{
    // What a process writing the item leaves in the folder while it runs.
    const QString partial = QDir(m_folder.path()).filePath(QStringLiteral(".partial-writer"));
    // Written and closed before the record is made, so the 1000 bytes are out of QFile's buffer
    // and on disk when another store looks at the file.
    QFile file(partial);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(m_bytes.left(1000));
    file.close();
    ResumeStore writer(m_folder.path());
    writer.markOpen(m_item, partial, "\"v1\"");
    {
        // The lock stands for the running writer and is released at the end of this block. Writer
        // and rival share one process here, so the lock has to exclude a second holder within a
        // process as well.
        const PartialFileLock held(partial);
        ASSERT_TRUE(held.isHeld());
        // Another process fetches the same item meanwhile: on its own, from the first byte.
        ResumeStore other(m_folder.path());
        // The record is in the folder, but take() refuses it while the partial file is locked.
        EXPECT_FALSE(other.take(m_item));
        const fileprovider::Result<QString> path = fetch(quint64(m_bytes.size()), other);
        ASSERT_TRUE(path.ok()) << path.error().debugDescription().toStdString();
        EXPECT_EQ(contentsOf(*path), m_bytes);
        const auto sent = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/download/.*"));
        ASSERT_TRUE(sent.has_value());
        // No Range header means the rival asked for the file from its first byte.
        for (const auto &[name, value] : sent->headers)
            EXPECT_NE(name.toLower(), "range");
        // The rival must neither append to the writer's partial file nor truncate or delete it.
        EXPECT_EQ(QFileInfo(partial).size(), 1000);
    }
    // Once the writer is gone, its bytes are the next process's to continue.
    ResumeStore next(m_folder.path());
    // The store named writer still exists at this point; what makes the record available is that
    // the lock is gone.
    const auto record = next.take(m_item);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->partialPath, partial);
    // markOpen() was given no length, so the 1000 comes from the partial file itself.
    EXPECT_EQ(record->length, 1000u);
}

TEST_F(DownloadTest, AStoreWithAFolderLeavesTheInterruptionToTheNextProcess)
{
    {
        // Destroyed at the end of the block, so the next store knows of the interruption just what
        // the folder holds.
        ResumeStore first(m_folder.path());
        // Cuts the connection partway through the body, once, so that the following attempt meets
        // an undisturbed service.
        const int drop = m_service.faults().add(dev::Fault::on("GET", "/download/.*").dropMidBody().times(1));
        const fileprovider::Result<QString> interrupted = fetch(quint64(m_bytes.size()), first);
        m_service.faults().remove(drop);
        ASSERT_FALSE(interrupted.ok());
    }
    ResumeStore next(m_folder.path());
    ASSERT_TRUE(next.contains(m_item));
    const fileprovider::Result<QString> path = fetch(quint64(m_bytes.size()), next);
    ASSERT_TRUE(path.ok()) << path.error().debugDescription().toStdString();
    EXPECT_EQ(contentsOf(*path), m_bytes);
    const auto resumed = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/download/.*"));
    ASSERT_TRUE(resumed.has_value());
    bool ranged = false;
    // A non-empty If-Range shows that the validator was carried over through the folder along with
    // the bytes.
    for (const auto &[name, value] : resumed->headers)
        ranged = ranged || (name.toLower() == "if-range" && !value.isEmpty());
    EXPECT_TRUE(ranged);
    // Used once: nothing but the finished file is left.
    EXPECT_FALSE(next.contains(m_item));
    // The listing covers hidden files too, so neither the partial file nor a file with its record
    // remains beside the download.
    EXPECT_EQ(folderEntries(), QStringList{QFileInfo(*path).fileName()});

    // A record whose partial file is gone is dropped, not followed.
    ResumeStore stale(m_folder.path());
    stale.keep(QStringLiteral("77"), {m_folder.filePath(QStringLiteral(".partial-gone")), "\"v\"", 10});
    // Read through a fresh store, so the answer rests on what keep() wrote to the folder.
    // Continuing from byte 10 of a file that is gone would yield contents without their beginning.
    EXPECT_FALSE(ResumeStore(m_folder.path()).take(QStringLiteral("77")).has_value());
    EXPECT_EQ(folderEntries(), QStringList{QFileInfo(*path).fileName()});
}

TEST_F(DownloadTest, AnInterruptedDownloadContinuesWithRangeAndIfRange)
{
    const int drop = m_service.faults().add(dev::Fault::on("GET", "/download/.*").dropMidBody().times(1));
    const fileprovider::Result<QString> interrupted = fetch(quint64(m_bytes.size()));
    m_service.faults().remove(drop);
    ASSERT_FALSE(interrupted.ok());
    // A body that ends early is reported as an unexpected response, not as a size mismatch; the
    // latter would leave nothing to continue.
    EXPECT_TRUE(ObjectStorageError::is(interrupted.error(), ObjectStorageError::UnexpectedResponse))
        << interrupted.error().debugDescription().toStdString();
    ASSERT_TRUE(m_resumes.contains(m_item));

    const fileprovider::Result<QString> path = fetch(quint64(m_bytes.size()));
    ASSERT_TRUE(path.ok()) << path.error().debugDescription().toStdString();
    EXPECT_EQ(contentsOf(*path), m_bytes);
    EXPECT_EQ(folderEntries(), QStringList{QFileInfo(*path).fileName()});
    EXPECT_FALSE(m_resumes.contains(m_item)); // used once

    const auto resumed = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/download/.*"));
    ASSERT_TRUE(resumed.has_value());
    QMap<QByteArray, QByteArray> headers;
    for (const auto &[name, value] : resumed->headers)
        headers.insert(name.toLower(), value);
    EXPECT_TRUE(headers.value("range").startsWith("bytes=")) << headers.value("range").toStdString();
    // A range from byte 0 would fetch the whole file again while looking like a continuation.
    EXPECT_NE(headers.value("range"), QByteArray("bytes=0-"));
    EXPECT_FALSE(headers.value("if-range").isEmpty());
    // 206 shows that the service accepted the validator and sent the rest; with a validator that
    // no longer matches it would answer 200 and the whole file.
    EXPECT_EQ(resumed->status, 206);
}

TEST_F(DownloadTest, AFileChangedSinceTheInterruptionComesWhole)
{
    const int drop = m_service.faults().add(dev::Fault::on("GET", "/download/.*").dropMidBody().times(1));
    ASSERT_FALSE(fetch(quint64(m_bytes.size())).ok());
    m_service.faults().remove(drop);
    // take() removes the record, so it has to be put back with keep() once altered. Changing the
    // validator on this side has the same effect on If-Range as a file changed on the service. The
    // inner quotes belong to the value, as in an ETag.
    std::optional<ResumeRecord> record = m_resumes.take(m_item);
    ASSERT_TRUE(record.has_value());
    record->validator = "\"another version\"";
    m_resumes.keep(m_item, *record);

    const fileprovider::Result<QString> path = fetch(quint64(m_bytes.size()));
    ASSERT_TRUE(path.ok()) << path.error().debugDescription().toStdString();
    // The bytes kept from the interruption must be discarded when the answer is 200; with the
    // whole body appended to them the file would be too long and start twice.
    EXPECT_EQ(contentsOf(*path), m_bytes);
    EXPECT_EQ(m_service.log().last(QStringLiteral("GET"), QStringLiteral("/download/.*"))->status, 200);
    EXPECT_EQ(folderEntries(), QStringList{QFileInfo(*path).fileName()});
}

TEST_F(DownloadTest, ADownloadWhoseSha1IsNotTheServicesIsRefused)
{
    // toHex() gives lowercase digits. The first fetch below passes them in uppercase, so the
    // comparison must ignore case.
    const QString sha1 = QString::fromLatin1(QCryptographicHash::hash(m_bytes, QCryptographicHash::Sha1).toHex());
    // Checked over what an interruption kept and the rest, as over a whole file.
    const int drop = m_service.faults().add(dev::Fault::on("GET", "/download/.*").dropMidBody().times(1));
    ASSERT_FALSE(fetch(quint64(m_bytes.size())).ok());
    m_service.faults().remove(drop);
    // Makes sure that the next fetch is a continuation, so that the hash has to cover the kept
    // bytes and the new ones together.
    ASSERT_TRUE(m_resumes.contains(m_item));
    const fileprovider::Result<QString> path = fetch(quint64(m_bytes.size()), m_resumes, sha1.toUpper());
    ASSERT_TRUE(path.ok()) << path.error().debugDescription().toStdString();
    EXPECT_EQ(contentsOf(*path), m_bytes);
    // Removed so that the empty folder expected at the end speaks of the refused download alone.
    ASSERT_TRUE(QFile::remove(*path));

    QString other = sha1;
    // Changes one digit and keeps the hash well formed: a leading 0 becomes 1, any other digit
    // becomes 0. The refusal is therefore for the value, not for the format.
    other[0] = other[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    const fileprovider::Result<QString> refused = fetch(quint64(m_bytes.size()), m_resumes, other);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(ObjectStorageError::is(refused.error(), ObjectStorageError::HashMismatch)) << refused.error().debugDescription().toStdString();
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(' ').toStdString();
}

// Collects what a completion handler delivers. The tests wait on calls and then read the other
// fields, and the handler holds a reference, so an answer must outlive its fetch.
struct ContentsAnswer
{
    // Atomic because the waiting test reads it while the handler may run elsewhere. The handler
    // raises it last, so a count above zero means that path, item and error are already set.
    std::atomic<int> calls{0};
    std::optional<QString> path;
    fileprovider::ItemPtr item;
    std::optional<Error> error;
};

TEST_F(DownloadTest, FetchContentsAnswersTheFileTheRefusalOrTheCancellationOnce)
{
    const auto extension = makeExtension();
    ASSERT_TRUE(extension);
    const auto fetchContents = [&](const QString &identifier, ContentsAnswer &answer) {
        return extension->fetchContents(fileprovider::ItemIdentifier(identifier), std::nullopt, {},
                                        [&answer](const std::optional<QString> &path, const fileprovider::ItemPtr &item, const std::optional<Error> &error) {
                                            answer.path = path;
                                            answer.item = item;
                                            answer.error = error;
                                            ++answer.calls;
                                        });
    };

    for (const auto &container : {fileprovider::ItemIdentifier::rootContainer(), fileprovider::ItemIdentifier::trashContainer()}) {
        ContentsAnswer answer;
        fetchContents(container.rawValue(), answer);
        // Checked without waiting: a container is refused before fetchContents() returns.
        ASSERT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.error->code(), fileprovider::FileProviderError::FeatureUnsupported);
    }

    ContentsAnswer fetched;
    fetchContents(m_item, fetched);
    ASSERT_TRUE(test::waitUntil([&] { return fetched.calls > 0; }));
    ASSERT_FALSE(fetched.error) << fetched.error->debugDescription().toStdString();
    EXPECT_EQ(contentsOf(*fetched.path), m_bytes);
    EXPECT_EQ(QFileInfo(*fetched.path).absolutePath(), QFileInfo(extension->tempDir()).absoluteFilePath());
    // The item reports its real name, whatever the file in the temporary folder is called.
    EXPECT_EQ(fetched.item->filename(), QStringLiteral("x.bin"));

    // A file served with other bytes of its size is not handed over: the service's SHA-1 says so.
    const QString one = upload(QStringLiteral("one.bin"), "A");
    // "Z" is one byte long, as "A" is, so the size check passes and the SHA-1 alone can tell them
    // apart.
    const int wrong = m_service.faults().add(dev::Fault::on("GET", "/download/.*").respondWith(200, "Z", "application/octet-stream").times(1));
    ContentsAnswer forged;
    fetchContents(one, forged);
    ASSERT_TRUE(test::waitUntil([&] { return forged.calls > 0; }));
    EXPECT_EQ(m_service.faults().appliedCount(wrong), 1);
    ASSERT_TRUE(forged.error.has_value());
    EXPECT_FALSE(forged.path);
    ASSERT_TRUE(forged.error->hasUnderlyingError()) << forged.error->debugDescription().toStdString();
    // The caller sees an error of the provider's own kind; the hash mismatch is wrapped in it as
    // the cause.
    EXPECT_TRUE(ObjectStorageError::is(forged.error->underlyingError(), ObjectStorageError::HashMismatch))
        << forged.error->underlyingError().debugDescription().toStdString();
    // Filtered by name, because the download of x.bin from earlier in this test still lies in the
    // same folder.
    EXPECT_EQ(QDir(extension->tempDir()).entryList({QStringLiteral("*one.bin*")}, QDir::Files | QDir::Hidden), QStringList());
    // The fault was good for one answer, so the same item now arrives with its true byte; the
    // refusal left nothing behind that spoils a later fetch.
    ContentsAnswer genuine;
    fetchContents(one, genuine);
    ASSERT_TRUE(test::waitUntil([&] { return genuine.calls > 0; }));
    ASSERT_FALSE(genuine.error) << genuine.error->debugDescription().toStdString();
    EXPECT_EQ(contentsOf(*genuine.path), QByteArray("A"));

    ContentsAnswer missing;
    fetchContents(QStringLiteral("999999"), missing);
    ASSERT_TRUE(test::waitUntil([&] { return missing.calls > 0; }));
    ASSERT_TRUE(missing.error.has_value());
    EXPECT_EQ(missing.error->code(), fileprovider::FileProviderError::NoSuchItem);

    // Five seconds without an answer leave time to cancel while the download is still waiting.
    const auto slow = m_service.faults().add(dev::Fault::on("GET", "/download/.*").after(std::chrono::seconds(5)));
    ContentsAnswer cancelled;
    const auto progress = fetchContents(m_item, cancelled);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/.*/token")) >= 2; }));
    progress->cancel();
    ASSERT_TRUE(test::waitUntil([&] { return cancelled.calls > 0; }));
    m_service.faults().remove(slow);
    // A grace period: a second answer would come unannounced, so nothing can be awaited.
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_EQ(cancelled.error->code(), fileprovider::FileProviderError::UserCancelled);
}

} // namespace

namespace {

// The storage's refusal that may pass goes again, as the service's own requests do, and so do
// contents stored anew between the item's size and hash and the download; neither reaches the
// caller.
TEST_F(DownloadTest, FetchContentsGoesAgainAfterAPassingRefusalOrNewContents)
{
    const auto extension = makeExtension();
    ASSERT_TRUE(extension);
    const auto fetchContents = [&](fileprovider::Request request, ContentsAnswer &answer) {
        return extension->fetchContents(fileprovider::ItemIdentifier(m_item), std::nullopt, request,
                                        [&answer](const std::optional<QString> &path, const fileprovider::ItemPtr &item, const std::optional<Error> &error) {
                                            answer.path = path;
                                            answer.item = item;
                                            answer.error = error;
                                            ++answer.calls;
                                        });
    };
    // Two server errors and a dropped connection, one occurrence apiece: the first attempt fails
    // and the repeated one reaches the working service.
    for (dev::Fault fault : {dev::Fault::on("GET", "/download/.*").respondWith(500), dev::Fault::on("GET", "/download/.*").respondWith(503),
                             dev::Fault::on("GET", "/download/.*").dropConnection()}) {
        const int refused = m_service.faults().add(fault.times(1));
        ContentsAnswer answer;
        fetchContents({}, answer);
        ASSERT_TRUE(test::waitUntil([&] { return answer.calls > 0; }));
        // Proves that the download did meet the fault; otherwise the success below would say
        // nothing about repeating.
        EXPECT_EQ(m_service.faults().appliedCount(refused), 1);
        ASSERT_FALSE(answer.error) << answer.error->debugDescription().toStdString();
        EXPECT_EQ(contentsOf(*answer.path), m_bytes);
    }

    // New contents are stored while the download URL is asked for: the size and SHA-1 asked
    // before are the old ones, the download brings the new.
    const QByteArray newer("newer, shorter contents");
    // Holds the token request until the test fulfils the promise, which fixes the order: old size
    // and hash read, new contents stored, download URL handed out.
    std::promise<void> stored;
    const int held = m_service.faults().add(dev::Fault::on("GET", "/files/[^/]+/token").heldUntil(stored.get_future().share()).times(1));
    ContentsAnswer changed;
    fetchContents({}, changed);
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) == 1; }));
    // Stored under the same item id while the request is held. Releasing the request first could
    // let the old contents be downloaded, which match the old size and hash, and nothing would
    // have to be repeated.
    ASSERT_FALSE(upload(common::MultiPartUploadParameter::newContents(m_item), newer).isEmpty());
    stored.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return changed.calls > 0; }));
    ASSERT_FALSE(changed.error) << changed.error->debugDescription().toStdString();
    EXPECT_EQ(contentsOf(*changed.path), newer);
    // The item handed over must describe the new contents too: 23 bytes, not 3145745. A missing
    // size turns into -1 and fails the comparison.
    EXPECT_EQ(changed.item->documentSize().value_or(-1), newer.size());
}

} // namespace
