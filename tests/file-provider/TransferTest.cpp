// The transfer machinery below the extension's upload and download entries: the part plan, the
// meaning of a storage's answer to a part, and the group that runs an upload's parts.

#include "common/ByteRange.h"
#include "common/ObjectStorageError.h"
#include "extension/DownloadResumption.h"
#include "extension/MultipartUpload.h"
#include "extension/PartTransfer.h"
#include "extension/PartUploadGroup.h"

#include "fileprovider/Task.h"

#include "TimeScale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

using namespace ferrow;
using namespace ferrow::common;
using namespace ferrow::provider;
using fileprovider::Result;
using fileprovider::Task;
using namespace std::chrono_literals;

namespace {

// 300 * 1024 * 1024 bytes. It only feeds the range arithmetic below, so no buffer of that size is
// ever made.
constexpr quint64 PartSize = 314572800;

TEST(ByteRangeTest, SplitsIntoConsecutivePartsOfAtMostThePartLength)
{
    struct Case
    {
        quint64 size;
        quint64 part;
        std::vector<ByteRange> expected;
    };
    // Ranges are half-open: 10 bytes in parts of 3 give [0,3), [3,6), [6,9) and a last part [9,10)
    // of one byte. A size that is an exact multiple must not add an empty part at the end. A size
    // of 0 and a part length of 0 both give an empty plan, so a caller that needs one empty part
    // has to make it itself.
    const Case cases[] = {
        {0, PartSize, {}},
        {1, PartSize, {{0, 1}}},
        {PartSize, PartSize, {{0, PartSize}}},
        {PartSize + 1, PartSize, {{0, PartSize}, {PartSize, PartSize + 1}}},
        {10, 3, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {10, 0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ByteRange::split(c.size, c.part), c.expected) << c.size << " / " << c.part;
}

TEST(PartTransferTest, AnswersTheETagAsSentOrTheStorageError)
{
    struct Case
    {
        const char *name;
        std::optional<StorageAnswer> answer;
        // When this is set the answer counts as a success, and the loop looks at neither `code`
        // nor `status` for that row.
        std::optional<QString> etag;
        ObjectStorageError::Code code;
        std::optional<int> status;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // The 403 row carries an ETag on purpose: the status is judged before the headers, so a
    // refused part can't pass as stored. A status of 700 is no HTTP status and is reported like a
    // missing answer, without a number. In the success rows the quotes stay part of the ETag, and
    // the header name matches in any of the three spellings.
    const Case cases[] = {
        {"no answer", std::nullopt, {}, ObjectStorageError::UnexpectedResponse, {}},
        {"unknown status", StorageAnswer{700, {}}, {}, ObjectStorageError::UnexpectedResponse, {}},
        {"forbidden", StorageAnswer{403, Headers{{"ETag", "\"x\""}}}, {}, ObjectStorageError::HTTPStatus, 403},
        {"server error", StorageAnswer{500, {}}, {}, ObjectStorageError::HTTPStatus, 500},
        {"quoted ETag", StorageAnswer{200, Headers{{"ETag", "\"d41d8\""}}}, QStringLiteral("\"d41d8\""), {}, {}},
        {"lower-case name", StorageAnswer{200, Headers{{"etag", "abc"}}}, QStringLiteral("abc"), {}, {}},
        {"Etag spelling", StorageAnswer{200, Headers{{"Etag", "abc"}}}, QStringLiteral("abc"), {}, {}},
        {"no ETag", StorageAnswer{200, Headers{{"Content-Length", "0"}}}, {}, ObjectStorageError::MissingETag, {}},
        {"empty ETag", StorageAnswer{200, Headers{{"ETag", ""}}}, {}, ObjectStorageError::MissingETag, {}},
    };
    for (const Case &c : cases) {
        const fileprovider::Result<QString> result = PartTransfer::etag(c.answer);
        if (c.etag) {
            ASSERT_TRUE(result.ok()) << c.name;
            EXPECT_EQ(*result, *c.etag) << c.name;
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_TRUE(ObjectStorageError::is(result.error(), c.code)) << c.name << ": " << result.error().debugDescription().toStdString();
        EXPECT_EQ(ObjectStorageError::status(result.error()), c.status) << c.name;
    }
}

TEST(PartTransferTest, ContentMD5IsThePaddedBase64OfTheDigest)
{
    // The Base64 is taken over the 16 raw digest bytes, not over their hex text, which gives 24
    // characters ending in "==".
    EXPECT_EQ(PartTransfer::contentMD5(""), QByteArray("1B2M2Y8AsgTpgAmY7PhCfg=="));
    EXPECT_EQ(PartTransfer::contentMD5("The quick brown fox jumps over the lazy dog"), QByteArray("nhB9nTcrtoJr2B01QqQZ1g=="));
}

// Parts that run until the test releases them (or their task is cancelled), counting how many
// run at once.
class PartGate
{
public:
    // The returned function holds a pointer to this gate, so the gate must outlive every part sent
    // through it.
    PartUploadGroup::SendPart sender()
    {
        return [this](quint32 number, const ByteRange &) -> fileprovider::Result<QString> {
            // Registered before the mutex is taken, because the hook locks the same non-recursive
            // mutex. On return the lock, declared later, is released first, so the hook is also
            // taken down without the mutex held.
            const fileprovider::CancellationHook hook = Task::current()->onCancel([this, number] {
                const std::lock_guard lock(m_mutex);
                m_cancelled.insert(number);
                m_changed.notify_all();
            });
            std::unique_lock lock(m_mutex);
            m_started.insert(number);
            // The increment happens inside the comparison, so the part that is just starting
            // counts itself.
            m_maximumInFlight = std::max(m_maximumInFlight, ++m_inFlight);
            m_changed.notify_all();
            // The condition reads the stored sets rather than relying on the wake-up, so a release
            // or cancellation that came before this wait is not lost.
            m_changed.wait(lock, [&] { return m_outcomes.count(number) || m_cancelled.count(number); });
            --m_inFlight;
            // A released outcome wins over a cancellation. A part that was only cancelled answers
            // UnexpectedResponse, which tells it apart from a failure the test handed in.
            if (!m_outcomes.count(number))
                return ObjectStorageError::unexpectedResponse();
            return m_outcomes.at(number);
        };
    }

    void release(quint32 number, fileprovider::Result<QString> outcome)
    {
        const std::lock_guard lock(m_mutex);
        // emplace keeps the first outcome of a part; a second release of the same number changes
        // nothing.
        m_outcomes.emplace(number, std::move(outcome));
        m_changed.notify_all();
    }
    void release(quint32 number) { release(number, QStringLiteral("e%1").arg(number)); }

    // Waits until exactly these parts have started (and no other).
    bool startedAre(const std::set<quint32> &expected)
    {
        std::unique_lock lock(m_mutex);
        // The set only grows, so once an unexpected part has started this can't become true again
        // and the wait runs out. The time limit therefore costs time only in a failing test.
        m_changed.wait_for(lock, ferrow::test::scaled(10s), [&] { return m_started == expected; });
        return m_started == expected;
    }
    std::set<quint32> cancelled()
    {
        const std::lock_guard lock(m_mutex);
        return m_cancelled;
    }
    int maximumInFlight()
    {
        const std::lock_guard lock(m_mutex);
        return m_maximumInFlight;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Parts stay in here after they end; m_inFlight is what tells how many are running now.
    std::set<quint32> m_started;
    std::set<quint32> m_cancelled;
    std::map<quint32, fileprovider::Result<QString>> m_outcomes;
    int m_inFlight = 0;
    int m_maximumInFlight = 0;
};

// Runs the group in a task of its own, because PartUploadGroup::run blocks while the test's thread
// works the gate.
struct GroupRun
{
    std::optional<fileprovider::Result<QStringList>> result;
    std::shared_ptr<Task> task;

    GroupRun(const std::vector<ByteRange> &plan, const PartUploadGroup::SendPart &send)
    {
        // The plan and the sender are copied, since the constructor's arguments are usually
        // temporaries. `this` is captured as well, so the object must stay where it is until the
        // task has ended.
        task = Task::run([this, plan, send] { result.emplace(PartUploadGroup::run(plan, send)); });
    }
    // The order matters: the task writes `result`, so it is read only once the wait has said that
    // the task is over.
    bool finished() { return task->waitForFinished(ferrow::test::scaled(10s)) && result.has_value(); }
};

TEST(PartUploadGroupTest, KeepsThreePartsInFlightAndAnswersETagsInPartOrder)
{
    PartGate gate;
    // Five ranges of one byte each, numbered from 1 in the gate.
    GroupRun run(ByteRange::split(5, 1), gate.sender());

    ASSERT_TRUE(gate.startedAre({1, 2, 3}));
    gate.release(2); // the next part starts as soon as any one ends
    ASSERT_TRUE(gate.startedAre({1, 2, 3, 4}));
    gate.release(4);
    ASSERT_TRUE(gate.startedAre({1, 2, 3, 4, 5}));
    // Together with the releases above, the parts end in the order 2, 4, 5, 3, 1, so an answer
    // collected in order of completion would fail the comparison below.
    for (quint32 number : {5u, 3u, 1u})
        gate.release(number);

    ASSERT_TRUE(run.finished());
    ASSERT_TRUE(run.result->ok());
    EXPECT_EQ(run.result->value(), QStringList({"e1", "e2", "e3", "e4", "e5"}));
    EXPECT_EQ(gate.maximumInFlight(), 3);
}

TEST(PartUploadGroupTest, FirstFailureCancelsTheRunningPartsAndStartsNoOther)
{
    PartGate gate;
    GroupRun run(ByteRange::split(5, 1), gate.sender());

    ASSERT_TRUE(gate.startedAre({1, 2, 3}));
    // Parts 1 and 3 are never released. Only a cancellation can end them, so the run finishing at
    // all already depends on it.
    gate.release(2, ObjectStorageError::httpStatus(500));

    ASSERT_TRUE(run.finished());
    ASSERT_FALSE(run.result->ok());
    // The cancelled parts end with UnexpectedResponse; the error that started the cancellation
    // must not be replaced by theirs.
    EXPECT_EQ(ObjectStorageError::status(run.result->error()), 500);
    EXPECT_EQ(gate.cancelled(), std::set<quint32>({1, 3}));
    // Checked after the run has ended, when a late start of part 4 or 5 would already show.
    EXPECT_TRUE(gate.startedAre({1, 2, 3}));
}

TEST(PartUploadGroupTest, CancellingTheCallerEndsTheRunningParts)
{
    PartGate gate;
    GroupRun run(ByteRange::split(4, 1), gate.sender());

    ASSERT_TRUE(gate.startedAre({1, 2, 3}));
    // No part gets an outcome here, so the cancellation has to reach all three running parts from
    // the task that called the group.
    run.task->cancel();

    ASSERT_TRUE(run.finished());
    ASSERT_FALSE(run.result->ok());
    EXPECT_TRUE(ObjectStorageError::is(run.result->error(), ObjectStorageError::UnexpectedResponse));
    EXPECT_EQ(gate.cancelled(), std::set<quint32>({1, 2, 3}));
    EXPECT_TRUE(gate.startedAre({1, 2, 3}));
}

TEST(PartUploadGroupTest, AnEmptyPlanSendsNothingAndAnswersNoETags)
{
    PartGate gate;
    // The same plan that ByteRange::split gives for a size of 0.
    GroupRun run({}, gate.sender());
    ASSERT_TRUE(run.finished());
    ASSERT_TRUE(run.result->ok());
    EXPECT_TRUE(run.result->value().isEmpty());
    EXPECT_TRUE(gate.startedAre({}));
}

TEST(FreeNameTest, NumbersTheNameWithoutReadingItsOwnPercentSigns)
{
    struct Case {
        QString name;
        QSet<QString> taken;
        // Counting starts at 2 and goes on past taken numbers, and the number stands before the
        // extension. The dot that opens ".profile" starts no extension. The percent rows guard
        // against chained QString::arg calls: in "%1 (%2)", a name "50%2" put in first would have
        // its own "%2" replaced by the number too, giving "502 (2)".
        QString free;
    } const cases[] = {
        {QStringLiteral("w.bin"), {QStringLiteral("w.bin")}, QStringLiteral("w (2).bin")},
        {QStringLiteral("w.bin"), {QStringLiteral("w.bin"), QStringLiteral("w (2).bin")}, QStringLiteral("w (3).bin")},
        {QStringLiteral(".profile"), {QStringLiteral(".profile")}, QStringLiteral(".profile (2)")},
        {QStringLiteral("a%3.txt"), {QStringLiteral("a%3.txt")}, QStringLiteral("a%3 (2).txt")},
        {QStringLiteral("50%2"), {QStringLiteral("50%2")}, QStringLiteral("50%2 (2)")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MultipartUpload::freeName(c.name, c.taken), c.free) << c.name.toStdString();
}

TEST(TemporaryNameTest, KeepsEveryServiceNameInsideTheTemporaryFolder)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    const QString suffix = QStringLiteral("-0F8FAD5B-D9CB-469F-A165-70867728950E");
    const QString longName = QString(255, QLatin1Char('n'));
    const QString wideName = QString(100, QChar(u'\u3042')); // 300 bytes of UTF-8
    struct Case
    {
        QString name;
        std::optional<QString> expected; // none: refused
    };
    // A slash would leave the folder and a NUL would end the path early in C calls, so both become
    // "_". The limit of 200 counts UTF-8 bytes: 66 characters of 3 bytes make 198, and a 67th
    // would make 201. "." and ".." are refused although the suffix would make them ordinary names.
    const Case cases[] = {
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("../x"), QStringLiteral(".._x")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral("/"), QStringLiteral("_")},
        {QString::fromUtf16(u"a\0b", 3), QStringLiteral("a_b")},
        {longName, longName.left(200)},
        {wideName, wideName.left(66)}, // cut before the character that would pass 200 bytes
        {QStringLiteral("."), std::nullopt},
        {QStringLiteral(".."), std::nullopt},
        {QString(), std::nullopt},
    };
    const QDir folder(QStringLiteral("/tmp/domain"));
    for (const Case &c : cases) {
        const fileprovider::Result<QString> name = TemporaryName::make(c.name, uuid);
        if (!c.expected) {
            ASSERT_FALSE(name.ok()) << c.name.toStdString();
            EXPECT_TRUE(ObjectStorageError::is(name.error(), ObjectStorageError::UnusableName));
            continue;
        }
        ASSERT_TRUE(name.ok()) << c.name.toStdString();
        EXPECT_EQ(*name, *c.expected + suffix) << c.name.toStdString();
        // The suffix is plain ASCII, so its length in characters is also its length in bytes: 200
        // + 37 = 237 at most.
        EXPECT_LE(name->toUtf8().size(), 200 + suffix.size());
        // Path arithmetic only; the folder need not exist.
        EXPECT_EQ(QFileInfo(folder.filePath(*name)).absolutePath(), folder.absolutePath()) << c.name.toStdString();
    }
}

TEST(ResumeRecordTest, TakesOnlyAStrongValidatorAndResumesOnlyRightAfterThePartialFile)
{
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    const QByteArray date = "Sat, 12 Dec 2026 10:00:00 GMT";
    EXPECT_EQ(ResumeRecord::validatorOf(Headers{{"etag", "\"v1\""}, {"Last-Modified", date}}), QByteArray("\"v1\""));
    // A weak ETag does not promise identical bytes, so joining two downloads on it could mix two
    // versions. The date is used in its place, and without a date there is no validator.
    EXPECT_EQ(ResumeRecord::validatorOf(Headers{{"ETag", "W/\"v1\""}, {"Last-Modified", date}}), date);
    EXPECT_EQ(ResumeRecord::validatorOf(Headers{{"ETag", "W/\"v1\""}}), std::nullopt);
    EXPECT_EQ(ResumeRecord::validatorOf(Headers{}), std::nullopt);

    // 100 bytes are held, offsets 0 to 99, so the request asks from offset 100 on.
    const ResumeRecord record{QStringLiteral("/tmp/partial"), "\"v1\"", 100};
    EXPECT_EQ(record.requestHeaders(), Headers({{"Range", "bytes=100-"}, {"If-Range", "\"v1\""}}));

    struct Case
    {
        int status;
        std::optional<QByteArray> contentRange;
        ResumeAnswer expected;
    };
    // Appending needs a 206 whose range starts exactly at 100; the total may be unknown ("*"). A
    // range from 0 would put the first 100 bytes in twice. A 200 carries the whole file, as
    // If-Range asks for when the validator no longer matches, so the download starts over.
    const Case cases[] = {
        {206, QByteArray("bytes 100-199/200"), ResumeAnswer::Append},
        {206, QByteArray("bytes 100-199/*"), ResumeAnswer::Append},
        {200, std::nullopt, ResumeAnswer::StartOver},
        {206, QByteArray("bytes 0-199/200"), ResumeAnswer::Refused},
        {206, std::nullopt, ResumeAnswer::Refused},
        {206, QByteArray("bytes 100-/200"), ResumeAnswer::Refused},
        {416, QByteArray("bytes */100"), ResumeAnswer::Refused},
        {500, std::nullopt, ResumeAnswer::Refused},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ResumeStore::answer(record, c.status, c.contentRange), c.expected) << c.status << " " << c.contentRange.value_or("-").toStdString();
}

TEST(ResumeStoreTest, UsesARecordOnceAndRemovesThePartialFilesItDrops)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto partial = [&](const QString &name) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
        return file.fileName();
    };
    const QString first = partial(QStringLiteral("a1"));
    const QString second = partial(QStringLiteral("a2"));
    const QString other = partial(QStringLiteral("b1"));
    {
        ResumeStore store;
        store.keep(QStringLiteral("a"), {first, "\"v1\"", 7});
        store.keep(QStringLiteral("a"), {second, "\"v2\"", 7}); // a later failure replaces the record
        store.keep(QStringLiteral("b"), {other, "\"w\"", 7});
        EXPECT_FALSE(QFile::exists(first));

        const std::optional<ResumeRecord> taken = store.take(QStringLiteral("a"));
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->validator, QByteArray("\"v2\""));
        // Taking a record removes it, so two downloads can't both append to one partial file.
        EXPECT_FALSE(store.take(QStringLiteral("a")).has_value());
        EXPECT_TRUE(QFile::exists(second)); // the taker owns it now
        EXPECT_TRUE(store.contains(QStringLiteral("b")));
    }
    EXPECT_FALSE(QFile::exists(other));
}

} // namespace
