// Folder upload jobs against the local service: the tree on the service, pauses in every
// working state, a failing file, folders that exist already, and ends that leave nothing open.

#include "UploadTestSupport.h"

#include "transfer/upload/job/FolderUploadJob.h"

#include "KVTRestClient.h"

#include "core/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSemaphore>

#include <map>

using namespace ferrow;
using ferrow::dev::Fault;
using ferrow::test::waitUntil;

namespace {

// One path serves the whole life of an upload, and the method tells the steps apart: POST opens
// it, PUT completes it, DELETE aborts it.
const QString CompletionPath = QStringLiteral("/files/s3/multipartupload");

// Each test builds a local tree with makeTree, a top folder on the service with remoteFolder and a
// job with folderJob, then compares what the service holds (remoteTree) and what it was asked (the
// request log). Remote folders have to be made before the job starts, because createdFolderNames
// drops every folder request up to the last one remoteFolder made.
class FolderUploadJobTest : public ferrow::test::UploadFixture
{
protected:
    // A folder in the user's own folder, as the chooser makes the top folder.
    QString remoteFolder(const QString &name, const QString &parentID = QStringLiteral("0"))
    {
        // The answer comes through a callback that writes into this local, so the wait below has
        // to come before the return.
        std::optional<QString> id;
        m_callbacks.createFolder(parentID, name, [&](const QString &folderID) { id = folderID; },
                                 [](const Error &error) { ADD_FAILURE() << qPrintable(error.debugDescription()); });
        EXPECT_TRUE(waitUntil([&] { return id.has_value(); }));
        // The POST just answered is the newest in the log. Its sequence number becomes the border
        // between the test's own folder requests and the job's.
        m_testFoldersUntil = m_service.log().last(QStringLiteral("POST"), QStringLiteral("/folders"))->sequence;
        return id.value_or(QString());
    }

    // Makes the files (relative path → size) and folders (ending in "/") below `root`.
    QString makeTree(const QString &root, const std::vector<std::pair<QString, qint64>> &entries)
    {
        // One scratch folder is made on first use and shared by the later trees of the same test,
        // so each tree needs a root name of its own.
        if (m_trees.isEmpty())
            m_trees = ferrow::test::scratchDir(QStringLiteral("trees"));
        const QString base = m_trees + QLatin1Char('/') + root;
        EXPECT_TRUE(QDir().mkpath(base));
        for (const auto &[path, size] : entries) {
            if (path.endsWith(QLatin1Char('/'))) {
                EXPECT_TRUE(QDir().mkpath(base + QLatin1Char('/') + path));
                continue;
            }
            const QString full = base + QLatin1Char('/') + path;
            // Opening a file for writing does not create missing folders, so its parents are made
            // first.
            EXPECT_TRUE(QDir().mkpath(QFileInfo(full).path()));
            QFile file(full);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            QByteArray bytes(size, Qt::Uninitialized);
            // The bytes depend on the position and on the length of the relative path, cut to
            // eight bits: "1.txt" starts 5, 18, 31. Files whose paths differ in length thus differ
            // in content, while paths of equal length share one pattern.
            for (qint64 i = 0; i < size; ++i)
                bytes[i] = char(i * 13 + path.size());
            file.write(bytes);
        }
        return base;
    }

    // Returns the job without starting it, so a test can add faults or look at the initial state
    // before resume().
    std::shared_ptr<FolderUploadJob> folderJob(const QString &folderID, const QString &local, const QString &name)
    {
        FolderUploadJob::Options options;
        options.client = &m_callbacks;
        options.restClient = &m_client;
        // The file jobs run on the test's clock, which driveUntil moves forward, so a test that
        // may meet a retry or a timed wait has to wait with driveUntil rather than waitUntil.
        options.fileOptions.clock = m_clock;
        options.fileOptions.partSize = PartSize;
        // A constant jitter keeps the timing the same from run to run.
        options.fileOptions.jitter = [] { return 0; };
        options.fileOptions.openUploadsFolder = recordsFolder();
        return FolderUploadJob::create(folderID, local, name, options);
    }

    struct RemoteItem
    {
        bool folder = false;
        QString id;
    };
    // Everything below the remote folder by relative path (composed form).
    std::map<QString, RemoteItem> remoteTree(const QString &folderID, const QString &prefix = QString())
    {
        // Asks the service for the folder, records its entries and calls itself for each
        // subfolder, with the path so far as the prefix. It sees just the entries that the
        // folder's own answer carries, which is enough for small trees.
        std::map<QString, RemoteItem> tree;
        std::optional<QJsonValue> body;
        m_client.itemWithID(folderID, true, {}, {}, [&](const QJsonValue &value) { body = value; },
                            [](const Error &error) { ADD_FAILURE() << qPrintable(error.debugDescription()); });
        EXPECT_TRUE(waitUntil([&] { return body.has_value(); }));
        const QJsonArray entries =
            body.value_or(QJsonValue()).toObject().value(QStringLiteral("item_collection")).toObject().value(QStringLiteral("entries")).toArray();
        for (const QJsonValue &value : entries) {
            const QJsonObject entry = value.toObject();
            // Names may have been sent in decomposed form. Composing them here lets tests compare
            // the keys with ordinary string literals.
            const QString path = prefix + entry.value(QStringLiteral("name")).toString().normalized(QString::NormalizationForm_C);
            const bool folder = entry.value(QStringLiteral("type")).toString() == QLatin1String("folder");
            // Going through QVariant gives the same text whether the service writes the id as a
            // string or as a number; QJsonValue::toString() would return an empty string for a
            // number.
            const QString id = entry.value(QStringLiteral("id")).toVariant().toString();
            tree[path] = RemoteItem{folder, id};
            if (folder)
                tree.merge(remoteTree(id, path + QLatin1Char('/')));
        }
        return tree;
    }

    // Unlike the helper of the same name in the file job tests, this one does not start the job:
    // resume() has to be called first.
    bool runToEnd(const std::shared_ptr<FolderUploadJob> &job)
    {
        return driveUntil([&] { return job->isTerminated(); });
    }

    // The names of the folders the job asked for, in order (the test's own are left aside).
    QStringList createdFolderNames()
    {
        QStringList names;
        for (const auto &request : m_service.log().findAll(QStringLiteral("POST"), QStringLiteral("/folders"))) {
            // The border itself belongs to the test, hence the strict comparison.
            if (request.sequence > m_testFoldersUntil)
                names << request.json().value(QStringLiteral("name")).toString();
        }
        return names;
    }

    // The names of the knocks, in order (the folder job's own comes first).
    QStringList knockNames()
    {
        QStringList names;
        for (const auto &request : m_service.log().findAll(QStringLiteral("GET"), QStringLiteral("/items/knock")))
            names << request.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        return names;
    }

    // Counts completion requests, refused ones included, so a file completed twice or tried again
    // shows up in the number.
    int completions() { return m_service.log().count(QStringLiteral("PUT"), CompletionPath); }

    QString m_trees;
    // Zero, until remoteFolder is first called, leaves no request out.
    quint64 m_testFoldersUntil = 0;
};

// Splits characters into base and mark: "ド" (U+30C9) becomes "ト" (U+30C8) followed by U+3099. The
// text looks the same but compares unequal to the composed literal.
QString nfd(const QString &text)
{
    return text.normalized(QString::NormalizationForm_D);
}

TEST_F(FolderUploadJobTest, TreeArrivesMirroredParentsFirstFilesInPathOrderAndLinksAreNamed)
{
    const QString japaneseFolder = nfd(QStringLiteral("ドキュメント"));
    const QString japaneseFile = nfd(QStringLiteral("プレゼン データ.txt"));
    // Eight nested folders around one file: each has to exist on the service before the next can
    // name it as its parent.
    const QString deep = QStringLiteral("a/b/c/d/e/f/g/h/deep.txt");
    const QString local = makeTree(QStringLiteral("Tree"), {{QStringLiteral(".hidden"), 100},
                                                            {QStringLiteral("empty/"), 0},
                                                            {QStringLiteral("zero.bin"), 0},
                                                            {japaneseFolder + QLatin1Char('/') + japaneseFile, 70000},
                                                            {deep, 1234}});
    // The second tree lies beside the first. It is reached just through the link made below, so
    // secret.txt on the service would mean that the job had followed the link.
    const QString outside = makeTree(QStringLiteral("Outside"), {{QStringLiteral("secret.txt"), 10}});
    ASSERT_TRUE(QFile::link(local + QStringLiteral("/zero.bin"), local + QStringLiteral("/link.txt")));
    ASSERT_TRUE(QFile::link(outside, local + QStringLiteral("/a/outside")));

    const QString top = remoteFolder(QStringLiteral("Tree"));
    const auto job = folderJob(top, local, QStringLiteral("Tree"));
    // Creating the job starts nothing; the work begins with resume().
    EXPECT_FALSE(job->isReady());
    EXPECT_FALSE(job->isExecuting());
    job->resume();
    ASSERT_TRUE(runToEnd(job));

    // The service's tree mirrors the local one, links aside.
    const auto tree = remoteTree(top);
    QStringList remotePaths;
    // Folders get a trailing slash, so a folder that arrived as a file, or the other way round,
    // fails the comparison.
    for (const auto &[path, item] : tree)
        remotePaths << path + (item.folder ? QStringLiteral("/") : QString());
    remotePaths.sort();
    QStringList expected{QStringLiteral(".hidden"), QStringLiteral("empty/"), QStringLiteral("zero.bin"),
                         QStringLiteral("ドキュメント/"), QStringLiteral("ドキュメント/プレゼン データ.txt")};
    QString folder;
    // Builds the path step by step and adds each stage: "a/", "a/b/" and so on down to "h/", then
    // the file itself without a slash. That makes nine entries, fourteen with the five above.
    for (const QString &component : deep.split(QLatin1Char('/'))) {
        folder += (folder.isEmpty() ? QString() : QStringLiteral("/")) + component;
        expected << folder + (component.endsWith(QLatin1String(".txt")) ? QString() : QStringLiteral("/"));
    }
    // Both lists are sorted after the slashes were added, since a slash can change where a name
    // falls.
    expected.sort();
    EXPECT_EQ(remotePaths, expected);
    for (const auto &[path, item] : tree) {
        if (!item.folder) {
            // The keys are composed but the files on disk were made with decomposed names, so the
            // path is converted back before the local file is opened.
            EXPECT_EQ(downloadedSha1OfItem(item.id), sha1Of(local + QLatin1Char('/') + nfd(path))) << qPrintable(path);
        }
    }

    // Folders went out parents first, each once; files in path order, each once.
    EXPECT_EQ(createdFolderNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                                 QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"),
                                                 QStringLiteral("g"), QStringLiteral("h"), QStringLiteral("empty"),
                                                 japaneseFolder}));
    // The order follows the whole relative path, not the file name: deep.txt comes second among
    // the files because its path begins with "a/". The first name is the folder job's own
    // announcement.
    EXPECT_EQ(knockNames(), (QStringList{QStringLiteral("Tree"), QStringLiteral(".hidden"), QStringLiteral("deep.txt"),
                                         QStringLiteral("zero.bin"), japaneseFile}));
    EXPECT_EQ(m_service.log().last(QStringLiteral("GET"), QStringLiteral("/items/knock"))->queryValue(QStringLiteral("size")),
              QStringLiteral("70000"));
    // The folder is announced with the sum of its files, here 71334 bytes. The empty file adds
    // nothing, and neither do the links or what they point to.
    EXPECT_EQ(m_service.log().findAll(QStringLiteral("GET"), QStringLiteral("/items/knock")).front().queryValue(QStringLiteral("size")),
              QString::number(100 + 70000 + 1234));

    // Everything that could go went; the job still says what did not.
    EXPECT_EQ(job->totalCounts(), 4u);
    // Four regular files count: .hidden, zero.bin, deep.txt and the Japanese one. Folders and
    // links do not.
    EXPECT_EQ(job->totalCountsExpected(), 4u);
    EXPECT_EQ(job->progress().completed, job->progress().total);
    // The linked folder is listed once, as itself; nothing inside it is mentioned.
    EXPECT_EQ(job->leftOut().size(), 2);
    EXPECT_TRUE(job->leftOut().contains(QStringLiteral("link.txt")));
    EXPECT_TRUE(job->leftOut().contains(QStringLiteral("a/outside")));
    // Links left out make the job end with an error although every regular file arrived. The
    // message starts with their number and names them, and isCancelled() is true although nobody
    // called cancel().
    ASSERT_TRUE(job->error());
    const QString description = job->error()->localizedDescription();
    EXPECT_TRUE(description.contains(QStringLiteral("link.txt"))) << qPrintable(description);
    EXPECT_TRUE(description.contains(QStringLiteral("a/outside"))) << qPrintable(description);
    EXPECT_TRUE(description.startsWith(QStringLiteral("2 "))) << qPrintable(description);
    EXPECT_TRUE(job->isCancelled());
}

TEST_F(FolderUploadJobTest, PausesInCreatingAndRunningContinueWithoutRepeatingAnything)
{
    const qint64 size = 128 * 1024;
    const QString local = makeTree(QStringLiteral("Paused"), {{QStringLiteral("one/1.bin"), size},
                                                              {QStringLiteral("two/2.bin"), size},
                                                              {QStringLiteral("two/three/3.bin"), size}});
    const QString top = remoteFolder(QStringLiteral("Paused"));
    const auto job = folderJob(top, local, QStringLiteral("Paused"));

    // A pause while the first folder is being made waits for its answer and keeps it.
    m_service.faults().add(Fault::on(QStringLiteral("POST"), QStringLiteral("/folders")).after(std::chrono::milliseconds(400)).times(1));
    job->resume();
    // The delayed answer keeps the job in this state long enough for the pause to meet the open
    // request.
    ASSERT_TRUE(waitForState(*job, FolderUploadCreatingState::shared()));
    job->pause();
    job->pause(); // a second pause is ignored
    ASSERT_TRUE(waitForState(*job, FolderUploadSuspendedState::shared()));
    // The cancelled state is the one the job was taken out of, and where the next resume() carries
    // on.
    EXPECT_EQ(job->cancelledState(), &FolderUploadCreatingState::shared());
    // The pause let the open request finish but kept "two" from being asked for.
    EXPECT_EQ(createdFolderNames(), QStringList{QStringLiteral("one")});
    // Folder ids are kept under the canonical local path. The scratch folder may itself be reached
    // through a symbolic link, so the key has to be resolved in the same way.
    const QString oneID = job->folderIDs()->get(QDir(local).canonicalPath() + QStringLiteral("/one")).value_or(QString());
    EXPECT_FALSE(oneID.isEmpty());

    // Every part goes slowly, so that the second file can be caught while it is sent.
    m_service.faults().add(Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(256 * 1024));
    job->resume();
    // A total of one says that 1.bin is finished. At 256 KiB a second the 128 KiB of 2.bin take
    // about half a second, which is the time there is to catch it running.
    ASSERT_TRUE(driveUntil([&] {
        const auto current = job->currentFileUploadJob();
        return job->totalCounts() == 1 && current && current->name() == QLatin1String("2.bin")
               && isState<FileUploadRunningState>(&current->state());
    }));
    job->pause();
    ASSERT_TRUE(waitForState(*job, FolderUploadSuspendedState::shared()));
    EXPECT_EQ(job->cancelledState(), &FolderUploadRunningState::shared());
    // The file job is suspended along with the folder job and kept, so its announcement and its
    // upload can be carried on.
    EXPECT_TRUE(job->currentFileUploadJob()->isSuspended());

    job->resume();
    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
    // "one" appears once: its id from before the first pause was used again. In the same way 2.bin
    // is announced once below, though it was paused halfway.
    EXPECT_EQ(createdFolderNames(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_EQ(knockNames(), (QStringList{QStringLiteral("Paused"), QStringLiteral("1.bin"), QStringLiteral("2.bin"),
                                         QStringLiteral("3.bin")}));
    EXPECT_EQ(completions(), 3);
    // This run's totals: the two files after the pause; the progress counts all three.
    EXPECT_EQ(job->totalCounts(), 2u);
    EXPECT_EQ(job->totalBytes(), quint64(2 * size));
    EXPECT_EQ(job->totalCountsExpected(), 3u);
    EXPECT_EQ(job->totalBytesExpected(), quint64(3 * size));
    EXPECT_EQ(job->progress().completed, quint64(3 * size));
    // Three folders and three files.
    EXPECT_EQ(remoteTree(top).size(), 6u);
}

TEST_F(FolderUploadJobTest, PauseDuringTheScanStartsItOverWithoutListingFilesTwice)
{
    std::vector<std::pair<QString, qint64>> entries;
    // The number is padded to four digits, so 7 gives "0007.txt" and the order by name is also the
    // order by number.
    for (int i = 0; i < FolderUploadJob::ScanBatch + 10; ++i)
        entries.emplace_back(QStringLiteral("many/%1.txt").arg(i, 4, 10, QLatin1Char('0')), 1);
    const QString local = makeTree(QStringLiteral("Many"), entries);
    const auto job = folderJob(remoteFolder(QStringLiteral("Many")), local, QStringLiteral("Many"));
    // Controls act in call order: with the job's queue held, the pause is asked for right after
    // the start and so comes before the scan's first batch.
    QSemaphore held, release;
    // The block occupies the queue until `release` is given, and held.acquire() returns once it is
    // running. resume() and pause() therefore both wait behind it. Releasing has to come before
    // the wait for a state, or neither would ever act.
    FolderUploadJob::queue().async([&] {
        held.release();
        release.acquire();
    });
    held.acquire();
    job->resume();
    job->pause();
    release.release();
    ASSERT_TRUE(waitForState(*job, FolderUploadSuspendedState::shared()));
    EXPECT_EQ(job->cancelledState(), &FolderUploadScanningState::shared());
    // The folder is announced only after its scan, so a pause this early leaves no request behind.
    EXPECT_TRUE(m_service.log().findAll(QStringLiteral("GET"), QStringLiteral("/items/knock")).empty());

    job->resume();
    // The scan is done once the job creates folders or sends files; a poll can miss the short
    // creating state, but never the long run over a thousand files.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The state is read once and compared twice. Reading it anew for each comparison could
            // miss a change that falls between them. States are shared single objects, so
            // comparing addresses is enough.
            const TransferState *state = &job->state();
            return state == &FolderUploadCreatingState::shared() || state == &FolderUploadRunningState::shared();
        },
        std::chrono::seconds(60)));
    // The scan's result is all this test needs; cancelling saves sending more than a thousand
    // files.
    job->cancel();
    ASSERT_TRUE(runToEnd(job));
    // The exact number matters: files kept from the interrupted scan and listed again by the
    // second would make it larger.
    EXPECT_EQ(job->filesInUpdateFolder().size(), entries.size());
    EXPECT_TRUE(UploadError::isCancelByUser(job->error()));
}

TEST_F(FolderUploadJobTest, ThirdFileRefusedEndsTheJobWithItsErrorAndAbortsItsUpload)
{
    const QString local = makeTree(QStringLiteral("Four"), {{QStringLiteral("1.txt"), 10},
                                                            {QStringLiteral("2.txt"), 20},
                                                            {QStringLiteral("3.txt"), 30},
                                                            {QStringLiteral("4.txt"), 40}});
    const QString top = remoteFolder(QStringLiteral("Four"));
    // Two completions go through; the third is refused.
    m_service.faults().add(Fault::on(QStringLiteral("PUT"), CompletionPath).times(2));
    // The rule above carries no answer of its own, so its two matches pass through. This one gets
    // its turn once that rule is used up, so it has to be added second.
    m_service.faults().add(Fault::on(QStringLiteral("PUT"), CompletionPath)
                               .respondWithJson(403, {{QStringLiteral("code"), QStringLiteral("forbidden_403")},
                                                      {QStringLiteral("message"), QStringLiteral("No.")}})
                               .times(1));
    const auto job = folderJob(top, local, QStringLiteral("Four"));
    job->resume();
    ASSERT_TRUE(runToEnd(job));

    // There is a job for each file found, started or not, in path order: index 2 is 3.txt.
    const auto jobs = job->fileUploadJobs();
    ASSERT_EQ(jobs.size(), 4u);
    ASSERT_TRUE(job->error());
    ASSERT_TRUE(jobs[2]->error());
    EXPECT_EQ(*job->error(), *jobs[2]->error());
    EXPECT_TRUE(jobs[2]->isTerminated());
    // A failed file ends the whole run, so the fourth job never leaves its initial state and its
    // file is never announced.
    EXPECT_EQ(&jobs[3]->state(), &FileUploadInitialState::shared());
    EXPECT_FALSE(knockNames().contains(QStringLiteral("4.txt")));
    // The file job waits for the abort's answer only so long on the driven clock; on a busy
    // machine the request may still be on its way when the job has ended.
    EXPECT_TRUE(driveUntil([this] { return aborts() >= 1; }, std::chrono::seconds(10)));
    // The wait above accepts one or more; this asks for exactly one, as the first two uploads were
    // completed and the fourth never opened.
    EXPECT_EQ(aborts(), 1);
    const auto tree = remoteTree(top);
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_TRUE(tree.count(QStringLiteral("1.txt")) && tree.count(QStringLiteral("2.txt")));
    // The refused file is not counted, although its bytes had been sent.
    EXPECT_EQ(job->totalCounts(), 2u);
}

TEST_F(FolderUploadJobTest, FolderThatExistsAlreadyReceivesItsFiles)
{
    const QString local = makeTree(QStringLiteral("Existing"), {{QStringLiteral("sub/x.txt"), 5},
                                                                {QStringLiteral("sub/inner/y.txt"), 6}});
    const QString top = remoteFolder(QStringLiteral("Existing"));
    // Made on the service before the job runs, so the job's own request for "sub" meets a clash.
    const QString sub = remoteFolder(QStringLiteral("sub"), top);
    const auto job = folderJob(top, local, QStringLiteral("Existing"));
    job->resume();
    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
    const auto tree = remoteTree(top);
    ASSERT_TRUE(tree.count(QStringLiteral("sub/inner/y.txt")));
    // The same id shows that the files went into the folder that was there, not into a second one
    // under another name.
    EXPECT_EQ(tree.at(QStringLiteral("sub")).id, sub);
    EXPECT_TRUE(tree.count(QStringLiteral("sub/x.txt")));
    // Two folders, "sub" and "sub/inner", and a file in each.
    EXPECT_EQ(tree.size(), 4u);

    // No request named an empty parent.
    for (const auto &request : m_service.log().findAll(QStringLiteral("POST"), QStringLiteral("/folders")))
        EXPECT_FALSE(request.json().value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")).toString().isEmpty());
    for (const auto &request : m_service.log().findAll(QStringLiteral("GET"), QStringLiteral("/items/knock")))
        EXPECT_FALSE(request.queryValue(QStringLiteral("knock_id")).isEmpty());
    for (const auto &request : m_service.log().findAll(QStringLiteral(""), QStringLiteral("/files/s3/multipartupload.*"))) {
        // An empty value can stand in the middle of the query, followed by "&", or at its end, so
        // both places are checked.
        EXPECT_FALSE(request.target.contains("parent_id=&")) << request.target.constData();
        EXPECT_FALSE(request.target.endsWith("parent_id=")) << request.target.constData();
    }
}

// A parent with many children shows only the first of them in its item: the existing folder is
// found on a later page of its listing.
TEST_F(FolderUploadJobTest, AnExistingFolderIsFoundBeyondTheFirstPageOfItsParent)
{
    const QString local = makeTree(QStringLiteral("Crowded"), {{QStringLiteral("sub/x.txt"), 5}});
    const QString top = remoteFolder(QStringLiteral("Crowded"));
    // A sibling made first, so that "sub" is not the first child of its parent.
    remoteFolder(QStringLiteral("another"), top);
    const QString sub = remoteFolder(QStringLiteral("sub"), top);
    // The answer claims two children but shows none, which forces the job to go on to the listing.
    // It is given once: the job uses it up, and remoteTree below gets the real answer.
    m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/") + top)
                               .respondWithJson(200, {{QStringLiteral("id"), top},
                                                      {QStringLiteral("type"), QStringLiteral("folder")},
                                                      {QStringLiteral("name"), QStringLiteral("Crowded")},
                                                      {QStringLiteral("item_collection"),
                                                       QJsonObject{{QStringLiteral("total_count"), 2},
                                                                   {QStringLiteral("entries"), QJsonArray{}}}}})
                               .times(1));
    const auto job = folderJob(top, local, QStringLiteral("Crowded"));
    job->resume();
    ASSERT_TRUE(runToEnd(job));
    EXPECT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
    const auto tree = remoteTree(top);
    ASSERT_TRUE(tree.count(QStringLiteral("sub/x.txt")));
    EXPECT_EQ(tree.at(QStringLiteral("sub")).id, sub);
    // The one request for the children proves that the folder was found through the listing, not
    // in the parent's item.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/folders/") + top + QStringLiteral("/children")), 1);
}

TEST_F(FolderUploadJobTest, FailuresBeforeTheFilesEndTheJobWithTheirError)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &local)> arrange;
        std::function<void(const Error &)> check;
    };
    const std::vector<Case> cases{
        {"a clash whose folder the listing does not show",
         [&](const QString &) {
             // The folder does not really exist on the service, so the job's search after the
             // clash finds nothing. It then has to end with the clash itself, its code intact, and
             // not with an error about the search.
             m_service.faults().add(Fault::on(QStringLiteral("POST"), QStringLiteral("/folders"))
                                        .respondWithJson(409, {{QStringLiteral("type"), QStringLiteral("error")},
                                                               {QStringLiteral("status"), 409},
                                                               {QStringLiteral("code"), QStringLiteral("item_exists_error")},
                                                               {QStringLiteral("message"), QStringLiteral("Exists.")},
                                                               {QStringLiteral("info"), QJsonObject{{QStringLiteral("new_name"), QStringLiteral("sub (1)")}}}})
                                        .times(1));
         },
         [](const Error &error) { EXPECT_EQ(error.userInfo().value(QStringLiteral("code")).toString(), QStringLiteral("item_exists_error")); }},
        {"a folder removed before the job starts",
         [](const QString &local) { ASSERT_TRUE(QDir(local).removeRecursively()); },
         [](const Error &error) { EXPECT_EQ(error.code(), 260); }},
        {"a refused knock",
         [&](const QString &) {
             // One such answer to the folder's announcement ends the job, whereas a file job tries
             // again after a 503 to its request for a part URL.
             m_service.faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/items/knock"))
                                        .respondWithJson(503, {{QStringLiteral("type"), QStringLiteral("error")},
                                                               {QStringLiteral("status"), 503},
                                                               {QStringLiteral("code"), QStringLiteral("service_unavailable")},
                                                               {QStringLiteral("message"), QStringLiteral("Down for a moment.")}})
                                        .times(1));
         },
         [](const Error &error) {
             // The assertion leaves just this lambda, which is enough to keep the next line from
             // reading an empty optional.
             ASSERT_TRUE(UploadError::from(error));
             EXPECT_EQ(UploadError::from(error)->kind(), UploadError::Kind::httpServerError);
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The service and the scratch folder last through all the cases, so each gets a name of
        // its own: Failing1, Failing2, Failing3.
        const QString name = QStringLiteral("Failing%1").arg(++n);
        const QString local = makeTree(name, {{QStringLiteral("sub/x.txt"), 5}});
        const QString top = remoteFolder(name);
        // Comes after remoteFolder, whose own POST would otherwise use up the single 409 of the
        // first case.
        c.arrange(local);
        // The log is not cleared between cases, so the check below works with the difference: one
        // more knock at most, the folder's own.
        const int knocks = knockNames().size();
        const auto job = folderJob(top, local, name);
        job->resume();
        ASSERT_TRUE(runToEnd(job));
        ASSERT_TRUE(job->error());
        SCOPED_TRACE(qPrintable(job->error()->debugDescription()));
        c.check(*job->error());
        EXPECT_LE(knockNames().size(), knocks + 1); // no file was announced
        EXPECT_TRUE(remoteTree(top).count(QStringLiteral("sub/x.txt")) == 0);
        m_service.faults().clear();
    }
}

TEST_F(FolderUploadJobTest, EndingTheJobEndsItsCurrentFileJobToo)
{
    for (const bool pausedFirst : {false, true}) {
        SCOPED_TRACE(pausedFirst ? "from Suspended" : "while running");
        const QString name = pausedFirst ? QStringLiteral("EndPaused") : QStringLiteral("EndRunning");
        // Six MiB at one MiB a second keep the file going for about six seconds, long enough for
        // the pause and the cancel to meet it while it is unfinished.
        const QString local = makeTree(name, {{QStringLiteral("big.bin"), 6 * 1024 * 1024}});
        m_service.faults().add(Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).slowBody(1024 * 1024));
        // Aborts add up over both passes, so each pass compares with the count it started from.
        const int abortsBefore = aborts();
        const auto job = folderJob(remoteFolder(name), local, name);
        job->resume();
        ASSERT_TRUE(driveUntil([&] {
            const auto current = job->currentFileUploadJob();
            return current && isState<FileUploadRunningState>(&current->state());
        }));
        if (pausedFirst) {
            job->pause();
            ASSERT_TRUE(waitForState(*job, FolderUploadSuspendedState::shared()));
        }
        job->cancel();
        ASSERT_TRUE(runToEnd(job));
        EXPECT_TRUE(UploadError::isCancelByUser(job->error()));
        // The current file job can still be asked for after the end, and it has to have ended as
        // well, even when it was suspended at the time of the cancel.
        EXPECT_TRUE(job->currentFileUploadJob()->isTerminated());
        // The abort may reach the service after the job has ended, so the test waits for it and
        // keeps the clock moving.
        EXPECT_TRUE(driveUntil([&] { return aborts() == abortsBefore + 1; }));
        m_service.faults().clear();
    }
}

} // namespace
