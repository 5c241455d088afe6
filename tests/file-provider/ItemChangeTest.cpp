// Creations, modifications and deletions through the extension against the local service: what
// the service holds afterwards, what the system is told, and what each fault turns into.

#include "common/CommonError.h"
#include "extension/FerrowItemIdentifier.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/ItemTemplate.h"

#include "ProviderFixture.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

using namespace ferrow;
using namespace ferrow::provider;
using fileprovider::ContentType;
using fileprovider::FileProviderError;
using fileprovider::ItemField;
using fileprovider::ItemFields;
using fileprovider::ItemIdentifier;
using fileprovider::ItemPtr;
using namespace std::chrono_literals;

namespace {

// Builds what the system would hand to the extension. Items yet to be created get an empty id,
// since the service assigns one. The date is fixed so that the upload test can compare it with the
// time the service stores.
ItemPtr item(const QString &id, const QString &parent, const QString &name, ContentType type = ContentType::item())
{
    return std::make_shared<fileprovider::ItemTemplate>(ItemIdentifier(id), ItemIdentifier(parent), name, std::move(type),
                                                        QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
}

// Every answer a request gave.
struct ChangeAnswers
{
    // One answer as it came in. A default Call, with neither item nor error, is also what wait()
    // returns when no answer arrived.
    struct Call
    {
        ItemPtr item;
        ItemFields pending;
        std::optional<Error> error;
    };
    std::mutex mutex;
    std::vector<Call> calls;

    // The returned function keeps a pointer to this object, so the object has to outlive the
    // request. It appends instead of overwriting, so that a second answer to the same request can
    // be noticed through count().
    fileprovider::ReplicatedExtension::ItemChangeCompletion completion()
    {
        return [this](const ItemPtr &item, ItemFields pending, bool, const std::optional<Error> &error) {
            std::lock_guard lock(mutex);
            calls.push_back({item, pending, error});
        };
    }
    Call wait()
    {
        // The lock is taken anew on each poll and not held between polls, because the completion
        // needs the same mutex to deliver its answer.
        EXPECT_TRUE(test::waitUntil([this] { std::lock_guard lock(mutex); return !calls.empty(); }, 60s));
        std::lock_guard lock(mutex);
        // The first answer is returned even if more have come. After a time-out the failure is
        // already recorded and an empty Call comes back, so the caller does not read from an empty
        // list.
        return calls.empty() ? Call{} : calls.front();
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(calls.size());
    }
};

std::string describe(const std::optional<Error> &error)
{
    return error ? error->debugDescription().toStdString() : "no error";
}

class ItemChangeTest : public test::ProviderFixture
{
protected:
    // The base fixture has to be set up first, as the extension and the host are made through it.
    // The folders listed here are the ones in which the tests below expect changes to work; parent
    // 999999, which is not listed, is answered with NoSuchItem in the creation faults.
    void SetUp() override
    {
        test::ProviderFixture::SetUp();
        m_extension = makeExtension();
        ASSERT_TRUE(m_extension);
        // The system knows the folders it changes things in from having listed them.
        const auto host = startHost();
        ASSERT_TRUE(host);
        for (const char *folder : {"0", "01", "200", "201", "400", "401"})
            listAll(*host, FerrowItemIdentifier(folder).systemIdentifier());
        // The host served just for the listing; the tests talk to m_extension directly.
        host->invalidate();
    }
    void TearDown() override
    {
        // The pointer can still be null when SetUp stopped at an assertion. The extension is ended
        // before the base fixture takes down what it was made from.
        if (m_extension)
            m_extension->invalidate();
        test::ProviderFixture::TearDown();
    }

    // Opening for writing truncates, so a second call with the same name replaces the earlier
    // file. A test that needs two contents side by side passes a name of its own. The file is
    // closed on return, so the whole content is on disk when the path is used.
    QString writeFile(const QByteArray &bytes, const QString &name = QStringLiteral("contents"))
    {
        const QString path = m_sources.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Turns the asynchronous request into a blocking call: the answers live on this stack frame,
    // and wait() holds the frame until the first one is in. The progress is kept in m_lastProgress
    // so that a test can look at it afterwards. A test that has to act while the upload runs calls
    // createItem() itself.
    ChangeAnswers::Call create(const ItemPtr &itemTemplate, const std::optional<QString> &contents,
                               fileprovider::CreateItemOptions options = {}, ItemFields fields = ItemField::Contents)
    {
        ChangeAnswers answers;
        const auto progress = m_extension->createItem(itemTemplate, fields, contents, options, {}, answers.completion());
        const auto call = answers.wait();
        m_lastProgress = progress;
        return call;
    }

    // Blocks for the answer in the same way as create(). The fields say what the system considers
    // changed; differences in the template that no field names are not meant to count.
    ChangeAnswers::Call modify(const ItemPtr &changed, ItemFields fields, const std::optional<QString> &contents = std::nullopt)
    {
        ChangeAnswers answers;
        m_lastProgress = m_extension->modifyItem(changed, {}, fields, contents, {}, {}, answers.completion());
        return answers.wait();
    }

    std::optional<Error> remove(const QString &id)
    {
        std::atomic<bool> done{false};
        std::optional<Error> result;
        m_extension->deleteItem(ItemIdentifier(id), {}, {}, {}, [&](const std::optional<Error> &error) {
            // The result is written before the flag is set, and the caller reads it after seeing
            // the flag, so the two threads do not touch it at the same time.
            result = error;
            done = true;
        });
        EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
        return result;
    }

    // The item as the service's provider routes give it; empty when it is not to be seen.
    QJsonObject serviceItem(const QString &id)
    {
        // Asks the service over a connection of its own, past the extension and its cache, so that
        // a test compares with what is really stored. A failed connection and a status other than
        // 200 both give the empty object.
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto answer = client.Get(("/items/" + id).toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}});
        return answer && answer->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object() : QJsonObject();
    }

    // The service's own hash of the stored bytes, as hexadecimal text to compare with a hash of
    // the local bytes. An empty string means that the service gave none.
    QString serviceSHA1(const QString &id)
    {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto answer = client.Get(("/files/" + id + "/hash").toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}});
        return answer && answer->status == 200
                   ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object().value(QStringLiteral("hash")).toString()
                   : QString();
    }

    // The path is a pattern, as in "/storage/.*". The log covers the whole test, so callers either
    // take a count beforehand and compare, or use a path with an id that is new.
    int requests(const QString &method, const QString &path) { return m_service.log().count(method, path); }
    // The sum of the requests by which a change would reach the service. The knock is a GET but
    // counts too, because it announces an upload. Tests that expect nothing to be sent compare
    // this number before and after.
    int serviceChanges()
    {
        return requests(QStringLiteral("POST"), QStringLiteral("/folders")) + requests(QStringLiteral("GET"), QStringLiteral("/items/knock"))
               + requests(QStringLiteral("POST"), QStringLiteral("/files/.*multipartupload"))
               + requests(QStringLiteral("PUT"), QStringLiteral("/(files|folders)/.*"))
               + requests(QStringLiteral("PATCH"), QStringLiteral("/(files|folders)/.*"))
               + requests(QStringLiteral("DELETE"), QStringLiteral("/(files|folders)/.*"));
    }

    // A file of the demo user's own folder, made through the extension.
    QString newFile(const QString &name, const QByteArray &bytes)
    {
        const auto made = create(item(QString(), QStringLiteral("01"), name), writeFile(bytes));
        EXPECT_TRUE(made.item) << describe(made.error);
        // An empty id marks the failure, so callers assert that it is not empty before they build
        // paths from it.
        return made.item ? made.item->itemIdentifier().rawValue() : QString();
    }

    std::shared_ptr<Extension> m_extension;
    std::shared_ptr<fileprovider::Progress> m_lastProgress;
    QTemporaryDir m_sources;
};

TEST_F(ItemChangeTest, AFolderIsCreatedOnceAndAClashAnswersTheFolderThatIsThere)
{
    // A folder has no contents, so the field set is empty, unlike the default of create(), which
    // names the contents.
    const auto created = create(item(QString(), QStringLiteral("01"), QStringLiteral("Reports"), ContentType::folder()), std::nullopt, {}, {});
    ASSERT_TRUE(created.item) << describe(created.error);
    EXPECT_TRUE(created.item->contentType().isFolder());
    EXPECT_EQ(created.item->parentItemIdentifier().rawValue(), QStringLiteral("01"));
    EXPECT_EQ(m_lastProgress->completedUnitCount(), 100);
    const auto body = QJsonDocument::fromJson(m_service.log().last(QStringLiteral("POST"), QStringLiteral("/folders"))->body).object();
    EXPECT_EQ(body.value(QStringLiteral("api_version")).toInt(), 6);

    // The same name in the same folder clashes. The answer is the folder already there, so a
    // repeated request ends with the first one's id and not with a second folder.
    const auto again = create(item(QString(), QStringLiteral("01"), QStringLiteral("Reports"), ContentType::folder()), std::nullopt, {}, {});
    ASSERT_TRUE(again.item) << describe(again.error);
    EXPECT_EQ(again.item->itemIdentifier(), created.item->itemIdentifier());
}

TEST_F(ItemChangeTest, AFileIsAnnouncedAndUploadedUnderItsComposedName)
{
    // The name holds a plain "e" followed by the combining accent U+0301. Normalization form C
    // joins the two into the single character U+00E9, and that shorter form is what the service is
    // to receive.
    const QString raw = QStringLiteral("Cafe\u0301.txt");
    // Leaving the buffer uninitialized is fine because the loop writes each byte. The values
    // follow i * 17 % 251, for example 4 at i = 15 (255 - 251), so the content is not uniform and
    // bytes that were lost or moved can show in the hash.
    QByteArray bytes(200 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 17 % 251);
    // The parts go slowly, so that the transfer record can be seen while they do.
    const int slow = m_service.faults().add(dev::Fault::on("PUT", "/storage/.*").slowBody(512 * 1024));
    ChangeAnswers answers;
    // The request is made directly, because create() would return after the upload, when the
    // transfer record is already gone.
    const auto progress = m_extension->createItem(item(QString(), QStringLiteral("01"), raw), ItemField::Contents, writeFile(bytes), {}, {},
                                                  answers.completion());
    // An early answer also ends this wait, so a creation that fails at once is reported by the
    // next assertion without first waiting for the time limit.
    EXPECT_TRUE(test::waitUntil([&] { return !m_extension->transfers().empty() || answers.count() > 0; }));
    const auto during = m_extension->transfers();
    ASSERT_EQ(during.size(), 1u);
    // The record carries the name as the system gave it, still decomposed, while the knock and the
    // finished item below have the composed one.
    EXPECT_EQ(during.front().name, raw);
    EXPECT_EQ(during.front().parentID, QStringLiteral("01"));
    const auto created = answers.wait();
    m_service.faults().remove(slow);

    ASSERT_TRUE(created.item) << describe(created.error);
    // The record has to be gone by the time the answer is given, so this is checked at once and
    // not polled for.
    EXPECT_TRUE(m_extension->transfers().empty());
    EXPECT_EQ(created.item->filename(), raw.normalized(QString::NormalizationForm_C));
    EXPECT_EQ(created.item->parentItemIdentifier().rawValue(), QStringLiteral("01"));
    EXPECT_EQ(m_service.log().last(QStringLiteral("GET"), QStringLiteral("/items/knock"))->queryValue(QStringLiteral("name")),
              raw.normalized(QString::NormalizationForm_C));
    const QString id = created.item->itemIdentifier().rawValue();
    EXPECT_EQ(serviceSHA1(id), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
    // This is the template's date: 1700000000 seconds after the epoch is 22:13:20 UTC on 14
    // November 2023. It shows that the file's time comes from the template and not from the moment
    // of the upload.
    EXPECT_EQ(serviceItem(id).value(QStringLiteral("mtime")).toString(), QStringLiteral("2023-11-14T22:13:20.000Z"));
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 1.0);
}

TEST_F(ItemChangeTest, CreationsThatSendNothingOrAreRefusedBeforeTheUpload)
{
    // This path is never written, so it names a file that does not exist.
    const QString unreadable = m_sources.filePath(QStringLiteral("missing"));
    struct Case
    {
        const char *name;
        ItemPtr itemTemplate;
        fileprovider::CreateItemOptions options;
        ItemFields fields;
        std::optional<QString> contents;
        // True when the very template passed in comes back with its fields still pending. False
        // when no item comes back, with or without an error.
        bool answersTemplate;
        std::optional<int> error; // the code, in either domain
    };
    const QString contents = writeFile("abc");
    // The rows fall into three groups. A re-import and the two kinds of link give neither item nor
    // error. Missing contents, whether not asked for or not given, give the template back. A
    // folder without write permission and a file that cannot be read give an error.
    const Case cases[] = {
        {"re-import", item({}, QStringLiteral("01"), QStringLiteral("a.txt")), fileprovider::CreateItemOption::MayAlreadyExist, ItemField::Contents, contents, false, {}},
        {"symbolic link", item({}, QStringLiteral("01"), QStringLiteral("l"), ContentType::symbolicLink()), {}, ItemField::Contents, contents, false, {}},
        {"alias", item({}, QStringLiteral("01"), QStringLiteral("l"), ContentType::aliasFile()), {}, ItemField::Contents, contents, false, {}},
        {"no contents asked", item({}, QStringLiteral("01"), QStringLiteral("a.txt")), {}, ItemField::Filename, contents, true, {}},
        {"no contents given", item({}, QStringLiteral("01"), QStringLiteral("a.txt")), {}, ItemField::Contents, std::nullopt, true, {}},
        {"viewer's folder", item({}, QStringLiteral("401"), QStringLiteral("a.txt")), {}, ItemField::Contents, contents, false, FileProviderError::FileWriteNoPermission},
        {"viewer's folder, a folder", item({}, QStringLiteral("401"), QStringLiteral("new"), ContentType::folder()), {}, {}, std::nullopt, false, FileProviderError::FileWriteNoPermission},
        {"unreadable file", item({}, QStringLiteral("01"), QStringLiteral("a.txt")), {}, ItemField::Contents, unreadable, false, FileProviderError::FileReadNoSuchFile},
    };
    for (const Case &c : cases) {
        const int before = serviceChanges();
        const auto answer = create(c.itemTemplate, c.contents, c.options, c.fields);
        // The count is taken for each row, so a row that sends something is named in the message
        // and does not disturb the rows after it.
        EXPECT_EQ(serviceChanges(), before) << c.name;
        // This compares pointers: an equal copy of the template would not pass, and neither would
        // a null answer.
        EXPECT_EQ(answer.item == c.itemTemplate, c.answersTemplate) << c.name;
        if (c.answersTemplate) {
            EXPECT_EQ(answer.pending, c.fields) << c.name;
        } else {
            EXPECT_FALSE(answer.item) << c.name;
        }
        // Both sides are optional, so "no error expected and none given" compares equal without a
        // case of its own.
        EXPECT_EQ(answer.error ? std::optional<int>(answer.error->code()) : std::nullopt, c.error) << c.name << ": " << describe(answer.error);
        EXPECT_TRUE(m_extension->transfers().empty()) << c.name;
    }
}

TEST_F(ItemChangeTest, CreationFaultsAnswerTheirErrorAndLeaveNoTransferRecord)
{
    struct Case
    {
        const char *name;
        QString method;
        QString path;
        // Takes a fault already bound to the row's method and path and returns it with its effect
        // added, so that one table can hold refusals, dropped connections and changed headers.
        std::function<dev::Fault(dev::Fault)> fault;
        QString filename;
        // 0 means that the creation is to succeed, and then an item is expected too.
        int error;
        // How many multipart uploads the extension has to abort. It is 1 for failures after an
        // upload was opened, and 0 when the failure comes earlier or there is none.
        int aborts;
        // The parent is the last member and has a default, so a row names it just where it
        // differs.
        QString parent = QStringLiteral("01");
    };
    const auto status = [](int code) { return [code](dev::Fault f) { return f.respondWith(code); }; };
    const auto drop = [](dev::Fault f) { return f.dropConnection(); };
    // Leaves the fault without an effect, for rows where the name or the parent decides the
    // outcome.
    const auto none = [](dev::Fault f) { return f; };
    // 251 letters and the 4 bytes of ".txt" make 255 bytes, which has to be accepted.
    const QString longName = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    // A part answered with 200 but no ETag counts as failed. The ETag has to be found whatever the
    // case of its header name, as HTTP header names are case-insensitive.
    const Case cases[] = {
        {"parent the system does not know", "GET", "/none", none, "a.txt", FileProviderError::NoSuchItem, 0, QStringLiteral("999999")},
        {"announcement refused", "GET", "/items/knock", status(403), "a.txt", FileProviderError::FileWriteNoPermission, 0},
        {"announcement failed", "GET", "/items/knock", status(500), "a.txt", FileProviderError::ServerUnreachable, 0},
        {"announcement dropped", "GET", "/items/knock", drop, "a.txt", FileProviderError::ServerUnreachable, 0},
        {"part refused", "PUT", "/storage/.*", status(500), "a.txt", FileProviderError::ServerUnreachable, 1},
        {"part dropped", "PUT", "/storage/.*", drop, "a.txt", FileProviderError::ServerUnreachable, 1},
        {"part answered without an ETag", "PUT", "/storage/.*", status(200), "a.txt", FileProviderError::ServerUnreachable, 1},
        {"ETag named in lower case", "PUT", "/storage/.*", [](dev::Fault f) { return f.lowerCaseHeaderNames(); }, "a.txt", 0, 0},
        {"completion refused", "PUT", "/files/s3/multipartupload", status(403), "a.txt", FileProviderError::ServerUnreachable, 1},
        {"a name with a slash", "GET", "/none", none, "a/b", FileProviderError::ServerUnreachable, 0},
        {"a name of 255 bytes", "GET", "/none", none, longName, 0, 0},
    };
    const QString contents = writeFile(QByteArray(1000, 'x'));
    for (const Case &c : cases) {
        // The log keeps the aborts of earlier rows, so each row measures its own from this count.
        const int aborts = requests(QStringLiteral("DELETE"), QStringLiteral("/files/s3/multipartupload"));
        const int fault = m_service.faults().add(c.fault(dev::Fault::on(c.method, c.path)));
        const auto answer = create(item({}, c.parent, c.filename), contents);
        // The fault is taken away before the checks, so that it does not reach into the next row.
        m_service.faults().remove(fault);

        EXPECT_EQ(answer.error ? answer.error->code() : 0, c.error) << c.name << ": " << describe(answer.error);
        EXPECT_EQ(bool(answer.item), c.error == 0) << c.name;
        EXPECT_TRUE(m_extension->transfers().empty()) << c.name;
        // The abort may reach the service after the answer was given, so it is polled for. A row
        // that expects no abort passes at the first look.
        EXPECT_TRUE(test::waitUntil([&] { return requests(QStringLiteral("DELETE"), QStringLiteral("/files/s3/multipartupload")) - aborts == c.aborts; }))
            << c.name;
    }
}

TEST_F(ItemChangeTest, AClashThatNamesAnItemElsewhereIsAnError)
{
    // The service names an item of another folder as the one that is there.
    const int fault = m_service.faults().add(dev::Fault::on("POST", "/folders").respondWithJson(409, QJsonObject{
        {QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("status"), 409}, {QStringLiteral("code"), QStringLiteral("item_exists_error")},
        {QStringLiteral("message"), QStringLiteral("An item with the same name already exists.")},
        {QStringLiteral("info"), QJsonObject{{QStringLiteral("new_name"), QStringLiteral("Meetings (1)")}, {QStringLiteral("id"), QStringLiteral("201")}}}}));
    // Item 201 lies in folder 200, not in 01 where the folder is to be made. Answering it as the
    // created folder would give the system an item in the wrong place, so the extension has to
    // check the parent of the item that the clash names.
    const auto answer = create(item({}, QStringLiteral("01"), QStringLiteral("Meetings"), ContentType::folder()), std::nullopt, {}, {});
    m_service.faults().remove(fault);
    EXPECT_FALSE(answer.item);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), FileProviderError::FilenameCollision);
}

TEST_F(ItemChangeTest, CancellingACreationDuringItsUploadAnswersOnceAndAbortsOnce)
{
    const int slow = m_service.faults().add(dev::Fault::on("PUT", "/storage/.*").slowBody(64 * 1024));
    ChangeAnswers answers;
    // A mebibyte sent through the slowed storage route leaves time to cancel while the bytes are
    // still on their way.
    const auto progress = m_extension->createItem(item({}, QStringLiteral("01"), QStringLiteral("big.bin")), ItemField::Contents,
                                                  writeFile(QByteArray(1024 * 1024, 'b')), {}, {}, answers.completion());
    // Once a part is being sent, the multipart upload is open and there is something to abort.
    // Cancelling sooner could end the creation before that and leave the abort count at 0.
    ASSERT_TRUE(test::waitUntil([&] { return requests(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) > 0; }));
    progress->cancel();
    const auto answer = answers.wait();
    m_service.faults().remove(slow);

    ASSERT_TRUE(answer.error);
    EXPECT_TRUE(FileProviderError::isCancellation(*answer.error));
    // The answer does not wait for the clean-up, so the abort and the removal of the transfer
    // record are both polled for.
    EXPECT_TRUE(test::waitUntil([&] { return requests(QStringLiteral("DELETE"), QStringLiteral("/files/s3/multipartupload")) == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return m_extension->transfers().empty(); }));
    // A grace period: a second answer or abort would come unannounced, so nothing can be awaited.
    test::spinFor(200ms);
    // The cancellation and the broken upload are two ways to the same completion, and just one of
    // them may answer.
    EXPECT_EQ(answers.count(), 1);
    EXPECT_EQ(requests(QStringLiteral("DELETE"), QStringLiteral("/files/s3/multipartupload")), 1);
}

TEST_F(ItemChangeTest, NewContentsMakeANewVersionAndLeaveTheOtherFieldsPending)
{
    const QString id = newFile(QStringLiteral("report.txt"), "first");
    ASSERT_FALSE(id.isEmpty());
    const QByteArray second(300 * 1024, 's');

    // One change names two fields. The contents are sent, and the file name comes back as pending,
    // so the system has to ask for it again. The new contents get a file name of their own on
    // disk, apart from the one written by newFile().
    const auto changed = modify(item(id, QStringLiteral("01"), QStringLiteral("report.txt")), ItemField::Contents | ItemField::Filename,
                                writeFile(second, QStringLiteral("second")));

    ASSERT_TRUE(changed.item) << describe(changed.error);
    EXPECT_EQ(changed.pending, ItemFields(ItemField::Filename));
    EXPECT_EQ(changed.item->itemIdentifier().rawValue(), id);
    EXPECT_EQ(changed.item->documentSize(), second.size());
    EXPECT_EQ(serviceSHA1(id), QString::fromLatin1(QCryptographicHash::hash(second, QCryptographicHash::Sha1).toHex()));
    // The creation made version 1, so replacing the contents of the same item gives 2. A delete
    // followed by a new creation would show up in the id and in this number.
    EXPECT_EQ(serviceItem(id).value(QStringLiteral("version")).toInt(), 2);
    // The upload goes to the route of the existing file, whose id is part of the path, and it is
    // opened once.
    EXPECT_EQ(requests(QStringLiteral("POST"), QStringLiteral("/files/%1/s3/multipartupload").arg(id)), 1);
    // The cached entry is checked after the upload because the role must survive it. Permissions
    // depend on the role, as the refused viewer's folder shows in the creation cases.
    EXPECT_EQ(FerrowItemCache::shared().object(id)->entry().volumeRole, common::VolumeRole::owner);
}

TEST_F(ItemChangeTest, AMoveWithARenameMovesFirstAndKeepsTheRenamePending)
{
    const QString id = newFile(QStringLiteral("draft.txt"), "draft");
    ASSERT_FALSE(id.isEmpty());
    // The system's view: moved into Drafts (104) and renamed, in one change.
    const ItemPtr changed = item(id, QStringLiteral("104"), QStringLiteral("final.txt"));

    // The move is done and the rename is handed back, so the answer shows the new parent with the
    // old name.
    const auto moved = modify(changed, ItemField::ParentItemIdentifier | ItemField::Filename);
    ASSERT_TRUE(moved.item) << describe(moved.error);
    EXPECT_EQ(moved.pending, ItemFields(ItemField::Filename));
    EXPECT_EQ(moved.item->parentItemIdentifier().rawValue(), QStringLiteral("104"));
    EXPECT_EQ(moved.item->filename(), QStringLiteral("draft.txt"));

    // What was left pending is passed back with the same item, the way the system would follow up.
    // This time nothing remains.
    const auto renamed = modify(changed, moved.pending);
    ASSERT_TRUE(renamed.item) << describe(renamed.error);
    EXPECT_EQ(renamed.pending, ItemFields());
    EXPECT_EQ(m_lastProgress->completedUnitCount(), 100);
    const QJsonObject now = serviceItem(id);
    EXPECT_EQ(now.value(QStringLiteral("name")).toString(), QStringLiteral("final.txt"));
    EXPECT_EQ(now.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("104"));
    // One request of each kind: the second call must not repeat the move, although its item names
    // the new parent again.
    EXPECT_EQ(requests(QStringLiteral("PUT"), QStringLiteral("/files/%1/parent").arg(id)), 1);
    EXPECT_EQ(requests(QStringLiteral("PATCH"), QStringLiteral("/files/%1").arg(id)), 1);
}

// A move, rename or trash whose answer was lost after the service did it is found done and not
// sent again; one refused with a failure that may pass (503) is sent again once the item shows
// it was not done.
TEST_F(ItemChangeTest, AMoveRenameOrTrashWhoseAnswerWasLostIsFoundDone)
{
    for (const bool done : {true, false}) {
        SCOPED_TRACE(done ? "done, answer lost" : "503");
        const auto fault = [done](const QString &method, const QString &path) {
            dev::Fault f = dev::Fault::on(method, path);
            // The dropped answer breaks off after the service has made the change; the 503 refuses
            // it beforehand. Both act on a single request, so a second attempt gets through.
            return done ? f.dropMidBody().times(1) : f.respondWith(503).times(1);
        };
        // When the change was made, looking at the item is enough and the request count stays at
        // 1. After the 503 the item is unchanged, so the request goes out again and the count is
        // 2.
        const int sent = done ? 1 : 2;
        const QString id = newFile(done ? QStringLiteral("lost.txt") : QStringLiteral("refused.txt"), "draft");
        ASSERT_FALSE(id.isEmpty());

        const QString parentPath = QStringLiteral("/files/%1/parent").arg(id);
        int f = m_service.faults().add(fault(QStringLiteral("PUT"), parentPath));
        // The name "x" must have no effect, because the fields mention the parent alone.
        const auto moved = modify(item(id, QStringLiteral("104"), QStringLiteral("x")), ItemField::ParentItemIdentifier);
        m_service.faults().remove(f);
        ASSERT_TRUE(moved.item) << describe(moved.error);
        EXPECT_EQ(moved.item->parentItemIdentifier().rawValue(), QStringLiteral("104"));
        // The id is new in each round, so the total in the log is this round's number and no
        // earlier count is needed.
        EXPECT_EQ(requests(QStringLiteral("PUT"), parentPath), sent);

        const QString name = done ? QStringLiteral("renamed-lost.txt") : QStringLiteral("renamed-refused.txt");
        f = m_service.faults().add(fault(QStringLiteral("PATCH"), QStringLiteral("/files/") + id));
        const auto renamed = modify(item(id, QStringLiteral("104"), name), ItemField::Filename);
        m_service.faults().remove(f);
        ASSERT_TRUE(renamed.item) << describe(renamed.error);
        EXPECT_EQ(renamed.item->filename(), name);
        EXPECT_EQ(requests(QStringLiteral("PATCH"), QStringLiteral("/files/") + id), sent);
        EXPECT_EQ(serviceItem(id).value(QStringLiteral("name")).toString(), name);

        f = m_service.faults().add(fault(QStringLiteral("DELETE"), QStringLiteral("/files/") + id));
        const auto error = remove(id);
        m_service.faults().remove(f);
        EXPECT_FALSE(error) << describe(error);
        // The same rule holds for the deletion: a trash that was carried out is recognized by the
        // item being gone, and it is reported as a success, not as a missing item.
        EXPECT_EQ(requests(QStringLiteral("DELETE"), QStringLiteral("/files/") + id), sent);
        EXPECT_TRUE(serviceItem(id).isEmpty());
    }
}

TEST_F(ItemChangeTest, ModificationsThatSendNothingOrFail)
{
    const QString contents = writeFile("new");
    struct Case
    {
        const char *name;
        ItemPtr changed;
        ItemFields fields;
        std::optional<QString> contents;
        QString faultMethod;
        QString faultPath;
        int fault; // a status; 0 none, -1 a dropped connection
        bool answersItem;
        // What the answer still leaves to be done. It stays empty in rows that fail.
        ItemFields pending;
        int error;
    };
    const ItemFields dates = ItemField::ContentModificationDate | ItemField::LastUsedDate;
    // Dates are answered as done although nothing is sent, so the system does not ask again. New
    // contents of a symbolic link are dropped in the same way, while the rename that came with
    // them stays pending. Moves into the trash or the root, and contents for a folder, are refused
    // without a request.
    const Case cases[] = {
        {"dates only", item(QStringLiteral("202"), QStringLiteral("201"), QStringLiteral("notes-week14.md")), dates, {}, {}, {}, 0, true, {}, 0},
        {"symbolic link contents", item(QStringLiteral("202"), QStringLiteral("201"), QStringLiteral("l"), ContentType::symbolicLink()),
         ItemField::Contents | ItemField::Filename, contents, {}, {}, 0, true, ItemField::Filename, 0},
        {"move into the trash", item(QStringLiteral("202"), fileprovider::ItemIdentifier::trashContainer().rawValue(), QStringLiteral("notes-week14.md")),
         ItemField::ParentItemIdentifier, {}, {}, {}, 0, false, {}, FileProviderError::FeatureUnsupported},
        {"move into the root", item(QStringLiteral("202"), fileprovider::ItemIdentifier::rootContainer().rawValue(), QStringLiteral("notes-week14.md")),
         ItemField::ParentItemIdentifier, {}, {}, {}, 0, false, {}, FileProviderError::FeatureUnsupported},
        {"folder contents", item(QStringLiteral("201"), QStringLiteral("200"), QStringLiteral("Meetings"), ContentType::folder()),
         ItemField::Contents, contents, {}, {}, 0, false, {}, FileProviderError::FeatureUnsupported},
        {"contents without a file", item(QStringLiteral("202"), QStringLiteral("201"), QStringLiteral("notes-week14.md")),
         ItemField::Contents, std::nullopt, {}, {}, 0, false, {}, FileProviderError::FileReadNoSuchFile},
        {"rename failed", item(QStringLiteral("202"), QStringLiteral("201"), QStringLiteral("n.md")), ItemField::Filename, {},
         "PATCH", "/files/202", 500, false, {}, FileProviderError::ServerUnreachable},
        {"rename dropped", item(QStringLiteral("202"), QStringLiteral("201"), QStringLiteral("n.md")), ItemField::Filename, {},
         "PATCH", "/files/202", -1, false, {}, FileProviderError::ServerUnreachable},
        {"rename of a gone item", item(QStringLiteral("987654"), QStringLiteral("201"), QStringLiteral("n.md")), ItemField::Filename, {},
         {}, {}, 0, false, {}, FileProviderError::NoSuchItem},
        {"move refused", item(QStringLiteral("202"), QStringLiteral("01"), QStringLiteral("notes-week14.md")), ItemField::ParentItemIdentifier, {},
         "PUT", "/files/202/parent", 401, false, {}, FileProviderError::NotAuthenticated},
        {"contents refused", item(QStringLiteral("202"), QStringLiteral("201"), QStringLiteral("notes-week14.md")), ItemField::Contents, contents,
         "PUT", "/storage/.*", 403, false, {}, FileProviderError::ServerUnreachable},
    };
    for (const Case &c : cases) {
        const int before = serviceChanges();
        // Two meanings of -1 meet here: in the table it asks for a dropped connection, and in this
        // variable it says that no fault was added and none has to be removed.
        const int fault = c.fault == 0 ? -1
                                       : m_service.faults().add(c.fault > 0 ? dev::Fault::on(c.faultMethod, c.faultPath).respondWith(c.fault)
                                                                            : dev::Fault::on(c.faultMethod, c.faultPath).dropConnection());
        const auto answer = modify(c.changed, c.fields, c.contents);
        if (fault >= 0)
            m_service.faults().remove(fault);
        EXPECT_EQ(answer.error ? answer.error->code() : 0, c.error) << c.name << ": " << describe(answer.error);
        EXPECT_EQ(bool(answer.item), c.answersItem) << c.name;
        EXPECT_EQ(answer.pending, c.pending) << c.name;
        // Rows with a fault are meant to reach the service. The gone item is left out as well,
        // because its rename may have to be sent before anyone can tell that the item is missing.
        if (c.fault == 0 && c.error != FileProviderError::NoSuchItem) {
            EXPECT_EQ(serviceChanges(), before) << c.name;
        }
    }
    // After all the rows the file still has its first name, so none of the failed renames was
    // carried out after all.
    EXPECT_EQ(serviceItem(QStringLiteral("202")).value(QStringLiteral("name")).toString(), QStringLiteral("notes-week14.md"));
}

TEST_F(ItemChangeTest, DeletionTrashesWhatItMayAndTellsWhyNot)
{
    const QString file = newFile(QStringLiteral("old.txt"), "old");
    ASSERT_FALSE(file.isEmpty());
    struct Case
    {
        const char *name;
        QString id;
        // True when the item has to be in the cache already, so that the deletion needs no lookup.
        // For the other rows the cache entry is removed first.
        bool cached;
        QString faultMethod;
        QString faultPath;
        int fault; // a status; 0 none, -1 a dropped connection
        std::optional<int> error;
        QString trashPath; // the request sent; empty: none
    };
    // The order matters for folder 104: the failing rows leave it in place, and the row that
    // really trashes it comes after them. The viewer's file is rejected on what the lookup says,
    // before a trash request is sent.
    const Case cases[] = {
        {"viewer's file", QStringLiteral("402"), false, {}, {}, 0, FileProviderError::DeletionRejected, {}},
        {"gone item", QStringLiteral("987654"), false, {}, {}, 0, FileProviderError::NoSuchItem, {}},
        {"lookup failed", QStringLiteral("104"), false, "GET", "/items/104", 500, FileProviderError::ServerUnreachable, {}},
        {"lookup dropped", QStringLiteral("104"), false, "GET", "/items/104", -1, FileProviderError::ServerUnreachable, {}},
        {"lookup unauthenticated", QStringLiteral("104"), false, "GET", "/items/104", 401, FileProviderError::NotAuthenticated, {}},
        {"trash refused", QStringLiteral("104"), false, "DELETE", "/folders/104", 403, FileProviderError::DeletionRejected, "/folders/104"},
        {"trash failed", QStringLiteral("104"), false, "DELETE", "/folders/104", 500, FileProviderError::ServerUnreachable, "/folders/104"},
        // Gone on the service already: no point in trying again.
        {"trash of a gone item", QStringLiteral("104"), false, "DELETE", "/folders/104", 404, FileProviderError::NoSuchItem, "/folders/104"},
        // The sign-in ran out: the system asks for it instead of retrying.
        {"trash unauthenticated", QStringLiteral("104"), false, "DELETE", "/folders/104", 401, FileProviderError::NotAuthenticated, "/folders/104"},
        {"folder", QStringLiteral("104"), false, {}, {}, 0, std::nullopt, "/folders/104"},
        {"cached file", file, true, {}, {}, 0, std::nullopt, "/files/" + file},
    };
    for (const Case &c : cases) {
        const bool cachedBefore = bool(FerrowItemCache::shared().object(c.id));
        // Without this, an entry left by an earlier row or by the listing in SetUp could spare the
        // lookup, and the lookup faults would never be met.
        if (!c.cached)
            FerrowItemCache::shared().removeObject(c.id);
        // The row for a cached file relies on newFile() having left its entry in the cache. If it
        // had not, the check that no lookup was made would fail for the wrong reason.
        ASSERT_EQ(cachedBefore || !c.cached, true) << c.name;
        const int fetches = requests(QStringLiteral("GET"), QStringLiteral("/items/") + c.id);
        const int trashes = requests(QStringLiteral("DELETE"), QStringLiteral("/(files|folders)/.*"));
        const int fault = c.fault == 0 ? -1
                                       : m_service.faults().add(c.fault > 0 ? dev::Fault::on(c.faultMethod, c.faultPath).respondWith(c.fault)
                                                                            : dev::Fault::on(c.faultMethod, c.faultPath).dropConnection());
        const auto error = remove(c.id);
        if (fault >= 0)
            m_service.faults().remove(fault);
        EXPECT_EQ(error ? std::optional<int>(error->code()) : std::nullopt, c.error) << c.name << ": " << describe(error);
        // A dropped connection may be tried again by the HTTP layer.
        EXPECT_EQ(requests(QStringLiteral("GET"), QStringLiteral("/items/") + c.id) > fetches, !c.cached) << c.name;
        // A trash that fails in a way that may pass goes again, each time after the item was
        // seen still there.
        const int sent = c.trashPath.isEmpty() ? 0 : c.fault >= 500 ? int(common::WebConnection::Retries) + 1 : 1;
        EXPECT_EQ(requests(QStringLiteral("DELETE"), QStringLiteral("/(files|folders)/.*")) - trashes, sent) << c.name;
        if (!c.trashPath.isEmpty()) {
            EXPECT_TRUE(m_service.log().last(QStringLiteral("DELETE"), c.trashPath).has_value()) << c.name;
        }
        if (!c.error) {
            // A deleted item must not stay in the cache, or later requests would find it there
            // without asking the service.
            EXPECT_FALSE(FerrowItemCache::shared().object(c.id)) << c.name;
        }
    }
    // Both items that were trashed without a fault are no longer to be seen on the service, which
    // an answer without an error would not prove by itself.
    EXPECT_TRUE(serviceItem(QStringLiteral("104")).isEmpty());
    EXPECT_TRUE(serviceItem(file).isEmpty());
}

} // namespace
