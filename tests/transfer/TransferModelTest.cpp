// The upload engine's vocabulary: states, errors, the retry counter, file records, parts and
// the folder-identifier cache.

#include "transfer/retry/MaximumRetriesError.h"
#include "transfer/retry/RetryCounter.h"
#include "transfer/upload/job/FileUploadJob.h"
#include "transfer/upload/model/File.h"
#include "transfer/upload/model/FolderIDsCache.h"
#include "transfer/upload/model/TransferState.h"
#include "transfer/upload/model/UploadError.h"

#include "FerrowError.h"
#include "support/localization/L10n.h"
#include "support/utility/FileManager.h"

#include "core/Error.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ferrow;

namespace {

// The sizes in the tables below are written as multiples of this, so they keep testing the same
// boundaries if the default changes.
constexpr quint64 PartSize = FileUploadJob::DefaultPartSize;

// Writes size bytes of 'x' and returns the path. An existing file of that name is truncated first.
// The file is closed on return, so its content has reached the file system before a caller reads
// its size. The check is an EXPECT because a fatal assertion cannot be used in a function that
// returns a value; after a failed open the caller still gets the path.
QString writeFile(const QString &name, qint64 size)
{
    const QString path = QDir(test::scratchDir(QStringLiteral("model"))).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
    return path;
}

} // namespace

// Walks both state machines by comparing next() with the address of the expected successor.
TEST(TransferStateTest, EveryStateHasItsNameAndSuccessor)
{
    struct Case
    {
        const TransferState *state;
        const char *name;
        // Null where a state has no fixed successor.
        const TransferState *next;
    };
    // Each machine has a main chain from INITIAL to TERMINATED and a short one from SUSPENDING to
    // SUSPENDED. Terminated, suspended and resuming states lead nowhere by themselves, so whoever
    // moves a job on from a suspended or resuming state has to name the target. A file passes
    // through STOPPING after RUNNING, while a folder goes straight to TERMINATING.
    const Case cases[] = {
        {&FileUploadInitialState::shared(), "INITIAL", &FileUploadPrecheckingState::shared()},
        {&FileUploadPrecheckingState::shared(), "PRECHECKING", &FileUploadPartitioningState::shared()},
        {&FileUploadPartitioningState::shared(), "PARTITIONING", &FileUploadStartingState::shared()},
        {&FileUploadStartingState::shared(), "STARTING", &FileUploadRunningState::shared()},
        {&FileUploadRunningState::shared(), "RUNNING", &FileUploadStoppingState::shared()},
        {&FileUploadStoppingState::shared(), "STOPPING", &FileUploadTerminatingState::shared()},
        {&FileUploadTerminatingState::shared(), "TERMINATING", &FileUploadTerminatedState::shared()},
        {&FileUploadTerminatedState::shared(), "TERMINATED", nullptr},
        {&FileUploadSuspendingState::shared(), "SUSPENDING", &FileUploadSuspendedState::shared()},
        {&FileUploadSuspendedState::shared(), "SUSPENDED", nullptr},
        {&FileUploadResumingState::shared(), "RESUMING", nullptr},
        {&FolderUploadInitialState::shared(), "INITIAL", &FolderUploadScanningState::shared()},
        {&FolderUploadScanningState::shared(), "SCANNING", &FolderUploadPrecheckingState::shared()},
        {&FolderUploadPrecheckingState::shared(), "PRECHECKING", &FolderUploadCreatingState::shared()},
        {&FolderUploadCreatingState::shared(), "CREATING", &FolderUploadRunningState::shared()},
        {&FolderUploadRunningState::shared(), "RUNNING", &FolderUploadTerminatingState::shared()},
        {&FolderUploadTerminatingState::shared(), "TERMINATING", &FolderUploadTerminatedState::shared()},
        {&FolderUploadTerminatedState::shared(), "TERMINATED", nullptr},
        {&FolderUploadSuspendingState::shared(), "SUSPENDING", &FolderUploadSuspendedState::shared()},
        {&FolderUploadSuspendedState::shared(), "SUSPENDED", nullptr},
        {&FolderUploadResumingState::shared(), "RESUMING", nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.state->name(), QLatin1String(c.name));
        EXPECT_EQ(c.state->next(), c.next) << c.name;
        // A state belongs to exactly one machine.
        EXPECT_NE(dynamic_cast<const FileUploadState *>(c.state) != nullptr,
                  dynamic_cast<const FolderUploadState *>(c.state) != nullptr) << c.name;
    }
    // Both are named "RUNNING", so a name does not identify a state; its address does.
    EXPECT_NE(static_cast<const TransferState *>(&FileUploadRunningState::shared()),
              static_cast<const TransferState *>(&FolderUploadRunningState::shared()));
}

// Follows an error through classify(), its description, and the trip into a plain Error and back.
TEST(UploadErrorTest, DescriptionsAndClassification)
{
    // The description joins the status, the service's code, its message and the localized text, in
    // that order and with spaces between.
    const Error withCodes(kvt::FerrowErrorDomain, 403,
                          {{Error::LocalizedDescriptionKey, QStringLiteral("You may not upload here.")},
                           {QStringLiteral("code"), QStringLiteral("forbidden_403")},
                           {QStringLiteral("message"), QStringLiteral("Forbidden")}});
    // The code is a number here, not a string, and is left out of the description: "503 Try
    // later." has no 12 in it.
    const Error numericCode(kvt::FerrowErrorDomain, 503,
                            {{Error::LocalizedDescriptionKey, QStringLiteral("Try later.")}, {QStringLiteral("code"), 12}});
    // A failure of the connection has no HTTP status to show, so its text stands alone.
    const Error transport(Error::NetworkDomain, Error::NetworkConnectionLost,
                          {{Error::LocalizedDescriptionKey, QStringLiteral("The network connection was lost.")}});

    struct Case
    {
        UploadError error;
        UploadError::Kind kind;
        QString description;
    };
    // 403 is classed as a client error and 503 as a server error. The 304 is neither, and like the
    // transport error it becomes "other" and keeps its own description with no number put in
    // front.
    const Case cases[] = {
        {UploadError::classify(withCodes), UploadError::Kind::httpClientError,
         QStringLiteral("403 forbidden_403 Forbidden You may not upload here.")},
        {UploadError::classify(numericCode), UploadError::Kind::httpServerError, QStringLiteral("503 Try later.")},
        {UploadError::classify(transport), UploadError::Kind::other, QStringLiteral("The network connection was lost.")},
        {UploadError::classify(Error(QStringLiteral("x"), 304)), UploadError::Kind::other,
         Error(QStringLiteral("x"), 304).localizedDescription()},
        {UploadError::unexpected(QStringLiteral("url is empty")), UploadError::Kind::unexpected, QStringLiteral("url is empty")},
        {UploadError::cancelByUser(), UploadError::Kind::cancelByUser, L10n::transferCancel()},
        {UploadError::cannotReadFile(), UploadError::Kind::cannotReadFile, QStringLiteral("cannot read file")},
        {UploadError::fileModified(), UploadError::Kind::fileModified, QStringLiteral("file has been modified")},
        {UploadError::fileSizeExceeded(), UploadError::Kind::fileSizeExceeded,
         QStringLiteral("uploadable file size has been exceeded")},
        {UploadError::partNumberExceeded(), UploadError::Kind::partNumberExceeded, QStringLiteral("number of parts exceeded")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << qPrintable(c.description);
        EXPECT_EQ(c.error.localizedDescription(), c.description);
        // Carried as an Error value, it comes back as itself.
        const Error carried = c.error.toError();
        EXPECT_EQ(carried.localizedDescription(), c.description);
        // Must hold before the next line reads through the optional.
        ASSERT_TRUE(UploadError::from(carried));
        EXPECT_TRUE(*UploadError::from(carried) == c.error) << qPrintable(c.description);
    }
    EXPECT_TRUE(UploadError::isCancelByUser(UploadError::cancelByUser().toError()));
    EXPECT_FALSE(UploadError::isCancelByUser(UploadError::fileModified().toError()));
    // No error at all is not a cancellation, so callers can pass a job's error() without checking
    // it first.
    EXPECT_FALSE(UploadError::isCancelByUser(std::nullopt));
    // from() only recovers an error that toError() made. A foreign one gives nothing and has to go
    // through classify().
    EXPECT_FALSE(UploadError::from(transport));
}

// increment() returns nothing while a retry is allowed and an error once the limit is passed.
TEST(RetryCounterTest, AcceptsItsLimitThenRefusesWithTheLastError)
{
    RetryCounter counter(100);
    const Error cause(QStringLiteral("test"), 503);
    for (int i = 1; i <= 100; ++i)
        ASSERT_FALSE(counter.increment(cause)) << i;
    // The 101st call is the first refusal: a limit of 100 allows 100 retries, not 99. The refusal
    // carries the error passed in with this call.
    const auto exhausted = counter.increment(cause);
    ASSERT_TRUE(exhausted);
    EXPECT_EQ(exhausted->limit(), 100);
    EXPECT_EQ(exhausted->error(), cause);
    // The refused attempt is counted too, so count() can stand above the limit.
    EXPECT_EQ(counter.count(), 101);

    // Starts again from zero, so the next increment is accepted and counts as 1.
    counter.reset();
    EXPECT_FALSE(counter.increment(std::nullopt));
    EXPECT_EQ(counter.count(), 1);

    // With a limit of 0 the first attempt is already refused. No cause was given, so the refusal
    // has none.
    RetryCounter none(0);
    const auto bare = none.increment(std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->error());
}

// The delay in seconds is 1.1 to the power of the count, plus the jitter in thousandths, and the
// sum is cut off at 180.
TEST(RetryCounterTest, DelayGrowsByATenthUpToThreeMinutes)
{
    struct Case
    {
        int count;
        int jitter;
        double low;
        double high;
    };
    // One retry gives 1.1, or 2.1 with a jitter of 1000. At 54 the power is about 171.87, and a
    // full second of jitter still fits under the limit. At 55 it would be about 189, so 180 is
    // used. At 100 the jitter no longer shows, because the limit applies after it is added.
    const Case cases[] = {
        {1, 0, 1.1, 1.1},     {1, 1000, 2.1, 2.1},          {54, 0, 171.87, 171.88},
        {54, 1000, 172.87, 172.88}, {55, 0, 180.0, 180.0}, {100, 1000, 180.0, 180.0},
    };
    for (const Case &c : cases) {
        // Replaces the jitter source with a fixed value, without which the delay could not be
        // compared with exact bounds. The lambda refers to c, which outlives the counter.
        RetryCounter counter(100, [&c] { return c.jitter; });
        for (int i = 0; i < c.count; ++i)
            counter.increment(std::nullopt);
        // The small allowance is for rounding: where low and high are equal, a computed power may
        // miss the written decimal by a last digit.
        EXPECT_GE(counter.retryDelay(), c.low - 1e-9) << c.count;
        EXPECT_LE(counter.retryDelay(), c.high + 1e-9) << c.count;
    }
    RetryCounter counter(100, [] { return 0; });
    for (int i = 0; i < 55; ++i)
        counter.increment(std::nullopt);
    // The text shows the delay after the cut-off, 180.0 and not 189.
    EXPECT_EQ(counter.retryDescription(), QStringLiteral("55 / 100 retry after 180.0 seconds"));
    // Thousandths are kept when they are there, while a whole number of seconds reads as 180.0
    // above.
    EXPECT_EQ(RetryCounter::secondsText(1.634), QStringLiteral("1.634"));
}

// The limit is part of the text in both forms; the last error is added only if there was one.
TEST(MaximumRetriesErrorTest, DescribesTheLimitAndTheLastError)
{
    EXPECT_EQ(MaximumRetriesError(std::nullopt, 100).localizedDescription(), QStringLiteral("maximum retries exceeded (100)"));
    const MaximumRetriesError withCause(Error(QStringLiteral("t"), 1, {{Error::LocalizedDescriptionKey, QStringLiteral("gone")}}), 100);
    EXPECT_EQ(withCause.localizedDescription(), QStringLiteral("maximum retries exceeded (100) last error: gone"));
    // Both the limit and the nested error have to come back from the plain Error.
    const auto back = MaximumRetriesError::from(withCause.toError());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->limit(), 100);
    EXPECT_EQ(back->error()->localizedDescription(), QStringLiteral("gone"));
    // An Error made from another type is not taken for this one.
    EXPECT_FALSE(MaximumRetriesError::from(UploadError::fileModified().toError()));
}

// What stands at the path decides the error: nothing, a folder (with or without its closing
// slash), a FIFO, or a path through a file.
TEST(FileTest, TheErrorSaysWhatIsThereInstead)
{
    const QString folder = test::scratchDir(QStringLiteral("model-kinds"));
    const QString fifo = folder + QStringLiteral("/pipe");
    // mkfifo() fails if the path already exists, as it would with a pipe left by an earlier run.
    QFile::remove(fifo);
    // No process ever opens the other end, and a blocking open for reading would wait for one.
    // File::create() therefore has to recognise the pipe without such an open, or the test would
    // hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString file = writeFile(QStringLiteral("plain.txt"), 1);
    // The description names the last component of the path, and a closing slash does not make that
    // name empty. A path that leads through a plain file reports the same code as a missing file,
    // since nothing can exist there.
    const struct
    {
        QString path;
        int code;
        QString description;
    } cases[] = {
        {folder + QStringLiteral("/missing.txt"), FileManager::FileReadNoSuchFile,
         QStringLiteral("The file \u201Cmissing.txt\u201D couldn\u2019t be opened because there is no such file.")},
        {file + QStringLiteral("/inner"), FileManager::FileReadNoSuchFile,
         QStringLiteral("The file \u201Cinner\u201D couldn\u2019t be opened because there is no such file.")},
        {folder, FileManager::FileReadUnknown,
         QStringLiteral("The file \u201Cmodel-kinds\u201D couldn\u2019t be opened because it is a folder.")},
        {folder + QStringLiteral("/"), FileManager::FileReadUnknown,
         QStringLiteral("The file \u201Cmodel-kinds\u201D couldn\u2019t be opened because it is a folder.")},
        {fifo, FileManager::FileReadUnknown,
         QStringLiteral("The file \u201Cpipe\u201D couldn\u2019t be opened because it is not a regular file.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // New in each round, so an error left from the case before cannot pass for this one.
        std::optional<Error> error;
        EXPECT_FALSE(File::create(c.path, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), FileManager::ErrorDomain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->localizedDescription(), c.description);
    }
}

// A File remembers the size and date it had when created, and isModified() compares them with what
// is on disk now.
TEST(FileTest, ReadsItsAttributesAndNoticesChanges)
{
    std::optional<Error> error;
    EXPECT_FALSE(File::create(QStringLiteral("/nonexistent/file"), &error));
    ASSERT_TRUE(error);

    const QString path = writeFile(QStringLiteral("a.txt"), 10);
    // The error argument may be left out when the caller only needs to know whether it worked.
    const auto file = File::create(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 10u);
    EXPECT_EQ(file->name(), QStringLiteral("a.txt"));
    // The date to the millisecond, as the file system's other readers see it.
    EXPECT_EQ(file->date(), QFileInfo(path).lastModified());
    EXPECT_FALSE(file->isModified());
    EXPECT_FALSE(File::create(QFileInfo(path).absolutePath())); // a folder is no file

    // A change that restores the date is still seen when the size changed.
    QFile handle(path);
    // Read before the append, which moves the modification date, so that it can be put back
    // afterwards.
    const QDateTime date = QFileInfo(path).lastModified();
    ASSERT_TRUE(handle.open(QIODevice::Append));
    handle.write("y");
    handle.close();
    // Opened again because buffered bytes may reach the disk as late as close(), and that write
    // would move the date once more. ReadWrite leaves the content alone, where WriteOnly would
    // truncate it.
    ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
    ASSERT_TRUE(handle.setFileTime(date, QFileDevice::FileModificationTime));
    handle.close();
    // The date matches again, but the size is now 11 and the record says 10.
    EXPECT_TRUE(file->isModified());

    // Same content size, new date.
    const auto second = File::create(path);
    ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
    // A whole minute, so that the step shows even on a file system with coarse dates.
    ASSERT_TRUE(handle.setFileTime(date.addSecs(60), QFileDevice::FileModificationTime));
    handle.close();
    EXPECT_TRUE(second->isModified());

    const auto third = File::create(path);
    QFile::remove(path);
    // A file that has disappeared counts as modified, so callers need no separate check for it.
    EXPECT_TRUE(third->isModified());
}

TEST(FileTest, PartCountsAndParts)
{
    struct Case
    {
        quint64 size;
        // First the whole parts, then what is left over, which is 0 when the size divides evenly.
        // No value means that the file would need more than 10000 parts.
        std::optional<std::pair<quint64, quint64>> count;
    };
    // The last two cases sit on either side of the limit: 10000 full parts are accepted, and one
    // byte more would need part 10001.
    const Case cases[] = {
        {0, std::pair<quint64, quint64>{0, 0}},
        {1, std::pair<quint64, quint64>{0, 1}},
        {PartSize, std::pair<quint64, quint64>{1, 0}},
        {PartSize + 1, std::pair<quint64, quint64>{1, 1}},
        {10000 * PartSize, std::pair<quint64, quint64>{10000, 0}},
        {10000 * PartSize + 1, std::nullopt},
    };
    // One file is resized for every case. Growing it writes no data, so on a file system with
    // sparse files the largest size takes hardly any space.
    const QString path = writeFile(QStringLiteral("sparse"), 0);
    for (const Case &c : cases) {
        QFile handle(path);
        ASSERT_TRUE(handle.resize(qint64(c.size)));
        // Made anew after each resize, because a File keeps the size it was created with.
        const auto file = File::create(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->partCount(PartSize), c.count) << c.size;
    }
    // Leaves no file of enormous apparent size in the scratch folder.
    QFile(path).resize(0);

    // Parts as the job cuts them: whole parts from 1, then the rest; an empty file one empty part.
    const auto partsOf = [&](quint64 size, quint64 partSize) {
        QFile(path).resize(qint64(size));
        return FileUploadJob::partition(*File::create(path), partSize);
    };
    // Each part is an offset, a size and a number counted from 1. An empty file has a part count
    // of zero but is still cut into one part, so that there is something to send.
    EXPECT_EQ(*partsOf(0, 5), (std::vector<UploadPart>{{0, 0, 1}}));
    EXPECT_EQ(*partsOf(3, 5), (std::vector<UploadPart>{{0, 3, 1}}));
    EXPECT_EQ(*partsOf(10, 5), (std::vector<UploadPart>{{0, 5, 1}, {5, 5, 2}}));
    // 11 bytes in parts of 5: two full ones at 0 and 5, then the last byte at offset 10 as part 3.
    EXPECT_EQ(*partsOf(11, 5), (std::vector<UploadPart>{{0, 5, 1}, {5, 5, 2}, {10, 1, 3}}));
    // One byte per part would take 10001 parts, so partition() refuses as partCount() does.
    EXPECT_FALSE(partsOf(10001, 1));
}

// Parts grow with the file once it is large, which keeps their number within 10000.
TEST(FileUploadJobTest, PartSizeRuleAndSizeLimit)
{
    struct Case
    {
        quint64 size;
        quint64 partSize;
    };
    // The two larger results are the size divided by 10000 in whole numbers, plus 1. 3145728000000
    // gives 314572800 and so 314572801; one byte less stays with the default. The added 1 makes up
    // for the fraction lost: 5497558138880 in parts of 549755813 would leave a rest and need part
    // 10001.
    const Case cases[] = {
        {0, PartSize},
        {3145727999999ULL, PartSize},
        {3145728000000ULL, 314572801},
        {5497558138880ULL, 549755814},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FileUploadJob::partSizeFor(c.size), c.partSize) << c.size;

    const QString path = writeFile(QStringLiteral("huge"), 0);
    // The limit itself is still allowed and one byte more is not.
    for (const quint64 size : {FileUploadJob::MaximumFileSize, FileUploadJob::MaximumFileSize + 1}) {
        // Needs a file system that can hold a file of this size; the test stops here on one that
        // cannot.
        ASSERT_TRUE(QFile(path).resize(qint64(size)));
        std::optional<UploadError> refusal;
        // create() answers in one of two ways: a job and no refusal, or a refusal and no job.
        const auto job = FileUploadJob::create(File::create(path), QStringLiteral("01"), &refusal);
        EXPECT_EQ(job != nullptr, size == FileUploadJob::MaximumFileSize) << size;
        EXPECT_EQ(refusal.has_value(), size != FileUploadJob::MaximumFileSize) << size;
        if (job) {
            EXPECT_EQ(job->defaultPartSize(), 549755814u);
            // At the largest size the parts come to exactly 10000, so the size limit and the part
            // rule fit together with nothing to spare.
            const auto parts = FileUploadJob::partition(job->file(), job->defaultPartSize());
            ASSERT_TRUE(parts);
            EXPECT_EQ(parts->size(), 10000u);
            // Creating a job starts nothing. It is not even ready, and other code has to move it
            // out of the initial state.
            EXPECT_EQ(job->state().name(), QStringLiteral("INITIAL"));
            EXPECT_FALSE(job->isReady());
            EXPECT_FALSE(job->isExecuting());
            EXPECT_FALSE(job->isFinished());
            EXPECT_FALSE(job->isUploading());
        }
    }
    QFile(path).resize(0);
    // The whole identifier has to be "01" to become "0". The second check guards against matching
    // a prefix, which would alter "010".
    EXPECT_EQ(FileUploadJob::serviceFolderID(QStringLiteral("01")), QStringLiteral("0"));
    EXPECT_EQ(FileUploadJob::serviceFolderID(QStringLiteral("010")), QStringLiteral("010"));
}

TEST(FolderIDsCacheTest, PathsSortParentsFirstByScalarValues)
{
    // Filled out of order, with a child before its parent, so that the order of paths() must come
    // from sorting.
    FolderIDsCache cache;
    EXPECT_TRUE(cache.paths().isEmpty());
    cache.set(QStringLiteral("/a/b"), QStringLiteral("2"));
    cache.set(QStringLiteral("/a b"), QStringLiteral("3"));
    cache.set(QStringLiteral("/a"), QStringLiteral("1"));
    // Together with the next entry this tells scalar values from UTF-16 code units. U+FF21 is
    // below U+1F600, but the emoji's first code unit, U+D83D, is below U+FF21, so a plain QString
    // comparison would swap them.
    cache.set(QStringLiteral("/a/\uFF21"), QString());                 // U+FF21, one code unit
    cache.set(QStringLiteral("/a/") + QString::fromUcs4(U"\U0001F600"), QString()); // a surrogate pair
    // Compared as the single character U+00E9 it comes after "f", U+0066. By its raw first letter,
    // U+0065, it would come before.
    cache.set(QStringLiteral("/e\u0301"), QString());                 // decomposed é sorts as é
    cache.set(QStringLiteral("/f"), QString());
    // A path sorts before the longer ones that begin with it, so a parent comes ahead of its
    // children and can be dealt with first. "/a b" stands between "/a" and "/a/b" because a space
    // is lower than a slash. The decomposed path comes back as it was put in; only the comparison
    // composes it.
    EXPECT_EQ(cache.paths(), (QStringList{QStringLiteral("/a"), QStringLiteral("/a b"), QStringLiteral("/a/b"),
                                          QStringLiteral("/a/\uFF21"), QStringLiteral("/a/") + QString::fromUcs4(U"\U0001F600"),
                                          QStringLiteral("/f"), QStringLiteral("/e\u0301")}));
    // A path stored with an empty identifier is known to the cache, which is different from the
    // missing path on the next line.
    EXPECT_EQ(cache.get(QStringLiteral("/a/\uFF21")), QString());
    EXPECT_FALSE(cache.get(QStringLiteral("/missing")));
    // Setting a path again replaces its identifier.
    cache.set(QStringLiteral("/a"), QStringLiteral("9"));
    EXPECT_EQ(cache.get(QStringLiteral("/a")), QStringLiteral("9"));
    cache.reset();
    EXPECT_TRUE(cache.paths().isEmpty());
}
