// The provider's service to its host: thumbnails, the two custom actions, the transfers and the
// log export, and all of them on the session bus (a private one) with the domain registry.

#include "ProviderFixture.h"

#include "app/GuiPasteboard.h"
#include "app/ProviderProgram.h"
#include "fileprovider/ItemTemplate.h"
#include "app/ProviderService.h"
#include "mount/kernel/FuseMount.h"
#include "extension/ExtensionServiceSource.h"

#include "fileprovider/FileProviderError.h"
#include "fileprovider/Pasteboard.h"

#include "PrivateBus.h"

#include "core/Paths.h"
#include "core/UrlOpener.h"
#include "testing/RecordingUrlOpener.h"

#include <QClipboard>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>

#include <sys/stat.h>

#include <httplib.h>

#include <atomic>
#include <cmath>
#include <future>
#include <tuple>
#include <thread>
#include <limits>

using namespace ferrow;
using fileprovider::FileProviderError;
using fileprovider::ItemIdentifier;
using provider::Extension;
using provider::ExtensionServiceSource;
using provider::ProviderService;

namespace {

// Gathers what one fetchThumbnails call reports. Both callbacks capture this object, so it has to
// stay alive until the call's last request has ended, even when the call was cancelled before
// that. The mutex lets the callbacks run on another thread while a test polls.
struct Thumbnails
{
    std::mutex mutex;
    QStringList images;
    QStringList failures;
    int completions = 0;
    std::optional<Error> completionError;

    Extension::ThumbnailHandler handler()
    {
        // An image counts only when it is not empty and comes without an error, a failure only
        // when an error comes without an image. A mixed answer, or an empty image, lands in
        // neither list, so a test that compares the lists notices the missing identifier.
        return [this](const ItemIdentifier &id, const std::optional<QByteArray> &image, const std::optional<Error> &error) {
            std::lock_guard lock(mutex);
            if (image && !image->isEmpty() && !error)
                images.append(id.rawValue());
            else if (error && !image)
                failures.append(id.rawValue());
        };
    }
    fileprovider::ReplicatedExtension::ErrorCompletion completion()
    {
        return [this](const std::optional<Error> &error) {
            std::lock_guard lock(mutex);
            // Counted rather than flagged, so that a completion delivered twice shows up as 2.
            ++completions;
            completionError = error;
        };
    }
    int completed()
    {
        std::lock_guard lock(mutex);
        return completions;
    }
};

// Reads the clipboard through Qt and not through the shared Pasteboard, so it still works in a
// test that has set the Pasteboard to null.
QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

// Drives an extension directly, without a bus. The URL opener and the pasteboard are process-wide,
// so SetUp puts the test's own in place before it makes the extension and TearDown takes them away
// again.
class ServiceTest : public test::ProviderFixture
{
protected:
    void SetUp() override
    {
        ProviderFixture::SetUp();
        m_opener = std::make_shared<test::RecordingUrlOpener>();
        UrlOpener::setShared(m_opener);
        fileprovider::Pasteboard::setShared(std::make_shared<provider::GuiPasteboard>());
        // A known text to start from: a test that expects nothing to be copied compares the
        // clipboard with it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        m_extension = makeExtension();
    }
    void TearDown() override
    {
        // Some tests invalidate and release the extension themselves, so it may already be null
        // here.
        if (m_extension)
            m_extension->invalidate();
        m_extension.reset();
        // Cleared only after the extension is gone, and before the next test installs its own, so
        // neither object is carried over in the process.
        fileprovider::Pasteboard::setShared(nullptr);
        UrlOpener::setShared(nullptr);
        ProviderFixture::TearDown();
    }

    // The identifier goes in as it is, without percent-encoding or any change, so pass it the way
    // the page shows it: "0" for the item "01".
    QString webPage(const QString &id) const { return QStringLiteral("http://%1/f/%2").arg(m_service.host(), id); }

    // Runs an action and returns its answer, nullopt meaning success. It also checks for each
    // caller that the answer comes exactly once.
    std::optional<Error> perform(const QString &action, const QStringList &ids)
    {
        std::vector<ItemIdentifier> identifiers;
        for (const QString &id : ids)
            identifiers.emplace_back(id);
        std::optional<Error> answer;
        int calls = 0;
        // The callback writes to locals of this function, so the answer must arrive before
        // perform() returns. The two checks around cancel() cover that: a late second answer from
        // cancelling would raise the count to 2.
        const auto progress = m_extension->performAction(action, identifiers, [&](const std::optional<Error> &error) {
            answer = error;
            ++calls;
        });
        EXPECT_EQ(calls, 1); // answered before the entry returned
        progress->cancel();  // too late: the answer stands
        EXPECT_EQ(calls, 1);
        return answer;
    }

    std::shared_ptr<test::RecordingUrlOpener> m_opener;
    std::shared_ptr<Extension> m_extension;
};

TEST_F(ServiceTest, ThumbnailSizesAreWholePointsWithinTheServicesRange)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut off, not rounded: 64.7 gives 64 and 4096.9 gives 4096. Zero, negative
    // values, minus infinity and NaN become 1, while 1e12 and infinity become 4096. The limits
    // have to be applied before the conversion to an integer, because in C++ converting a double
    // that does not fit, or NaN, is undefined behaviour.
    const struct
    {
        double width, height;
        QString maxWidth, maxHeight;
    } cases[] = {{64.7, 64.2, "64", "64"},  {1.9, 4096.9, "1", "4096"}, {0, -3, "1", "1"},
                 {1e12, inf, "4096", "4096"}, {std::nan(""), -inf, "1", "1"}};
    for (const auto &c : cases) {
        const auto query = Extension::thumbnailQuery(c.width, c.height);
        // Fatal, because the lines below index the three entries.
        ASSERT_EQ(query.size(), 3);
        EXPECT_EQ(query[0], qMakePair(QStringLiteral("max_width"), c.maxWidth)) << c.width;
        EXPECT_EQ(query[1], qMakePair(QStringLiteral("max_height"), c.maxHeight)) << c.height;
        // The pixel ratio is the same for every size in the table, so it is not a column of it.
        EXPECT_EQ(query[2], qMakePair(QStringLiteral("pixel_ratio"), QStringLiteral("2")));
    }
}

TEST_F(ServiceTest, AFailedThumbnailIsAnsweredAloneAndTheCallStillSucceeds)
{
    Thumbnails thumbnails;
    m_extension->fetchThumbnails({ItemIdentifier(QStringLiteral("202")), ItemIdentifier(QStringLiteral("999999")),
                                  ItemIdentifier(QStringLiteral("103"))},
                                 64.7, 64.2, thumbnails.handler(), thumbnails.completion());
    // The lists are read without the lock after this point. That relies on the completion coming
    // last, after each of the three items has been answered.
    ASSERT_TRUE(test::waitUntil([&] { return thumbnails.completed() == 1; }));
    // One failed item out of three does not fail the whole call; its error goes to the per-item
    // handler alone.
    EXPECT_EQ(thumbnails.completionError, std::nullopt);
    // The images may arrive in another order than they were asked for, so they are sorted before
    // the comparison.
    thumbnails.images.sort();
    EXPECT_EQ(thumbnails.images, (QStringList{"103", "202"}));
    EXPECT_EQ(thumbnails.failures, QStringList{"999999"});
    // Checks the request as it reached the service: the 64.7 by 64.2 asked for above was cut to
    // whole numbers on its way into the query.
    const auto request = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/files/202/thumbnail.jpg"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->queryValue(QStringLiteral("max_width")), "64");
    EXPECT_EQ(request->queryValue(QStringLiteral("max_height")), "64");
    EXPECT_EQ(request->queryValue(QStringLiteral("pixel_ratio")), "2");
}

TEST_F(ServiceTest, ThumbnailsCompleteOnceEvenWhenCancelledOrEmpty)
{
    Thumbnails none;
    // An empty list has no item whose answer could bring the call to its end, yet the completion
    // must still come, or a caller waiting for it would never go on.
    m_extension->fetchThumbnails({}, 64, 64, none.handler(), none.completion());
    ASSERT_TRUE(test::waitUntil([&] { return none.completed() == 1; }));
    EXPECT_EQ(m_service.log().count(QString(), QStringLiteral("/files/.*")), 0);

    // Holds the answer back for 300 ms, so that the cancel below meets a request that is still
    // under way.
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/files/202/thumbnail.jpg")).after(std::chrono::milliseconds(300)));
    Thumbnails cancelled;
    const auto progress = m_extension->fetchThumbnails({ItemIdentifier(QStringLiteral("202"))}, 64, 64, cancelled.handler(), cancelled.completion());
    progress->cancel();
    // Checked at once, without waiting: cancel() itself delivers the completion, with
    // UserCancelled, before it returns.
    ASSERT_EQ(cancelled.completed(), 1);
    ASSERT_TRUE(cancelled.completionError);
    EXPECT_EQ(cancelled.completionError->code(), FileProviderError::UserCancelled);
    // The request goes on and ends; its completion is not passed on a second time.
    ASSERT_TRUE(test::waitUntil([&] { std::lock_guard lock(cancelled.mutex); return cancelled.images.size() == 1; }));
    // Leaves a second completion a moment to show itself. Without the pause the count could be
    // read just before it arrived.
    QThread::msleep(50);
    EXPECT_EQ(cancelled.completed(), 1);
}

TEST_F(ServiceTest, WebAddressesNameTheItemAsOnePathSegment)
{
    // The root folder "01" has the page "0". Characters that would split the path or begin a query
    // or fragment are encoded: "a/b?c#d" becomes a%2Fb%3Fc%23d, a single segment. The names "."
    // and ".." get no address at all, since encoding leaves dots as they are and URL resolution
    // treats such segments as steps within the path.
    const struct
    {
        QString id;
        std::optional<QString> address;
    } cases[] = {{"01", "http://localhost:18080/f/0"},
                 {"1234", "http://localhost:18080/f/1234"},
                 {"a/b?c#d", "http://localhost:18080/f/a%2Fb%3Fc%23d"},
                 {"..", std::nullopt},
                 {".", std::nullopt}};
    for (const auto &c : cases) {
        const auto url = Extension::webURL(QStringLiteral("http"), QStringLiteral("localhost:18080"), ItemIdentifier(c.id));
        // Compared in fully encoded form, because the default form of toString() may decode
        // escapes and so hide what is really sent.
        EXPECT_EQ(url ? std::optional<QString>(url->toString(QUrl::FullyEncoded)) : std::nullopt, c.address) << c.id.toStdString();
    }
    // A host with a slash in it is refused; otherwise its tail would become part of the path in
    // front of /f/.
    EXPECT_FALSE(Extension::webURL(QStringLiteral("https"), QStringLiteral("evil.example/x"), ItemIdentifier(QStringLiteral("1"))));
    EXPECT_EQ(Extension::webURL(QStringLiteral("https"), QStringLiteral("ferrow.jp"), ItemIdentifier(QStringLiteral("7")))->toString(),
              "https://ferrow.jp/f/7");
}

TEST_F(ServiceTest, CustomActionsCopyAndOpenTheFirstItemsPage)
{
    // Two items are given and only the first one's page is copied. "01" is also the identifier
    // whose page has another name, "0".
    EXPECT_EQ(perform(Extension::CopyURLAction, {"01", "202"}), std::nullopt);
    EXPECT_EQ(clipboardText(), webPage("0"));
    // The plain copy action must not open anything; only the combined action below does.
    EXPECT_TRUE(m_opener->urls().isEmpty());

    EXPECT_EQ(perform(Extension::CopyAndOpenURLAction, {"300"}), std::nullopt);
    EXPECT_EQ(clipboardText(), webPage("300"));
    EXPECT_EQ(m_opener->urls(), QList<QUrl>{QUrl(webPage("300"))});
}

TEST_F(ServiceTest, UnsupportedActionsLeaveTheClipboardAlone)
{
    // Each row breaks one condition: an unknown action name, an empty selection, an item without a
    // web address, and no pasteboard to copy to. All four must give the same error, and none may
    // touch the clipboard or the opener.
    const struct
    {
        const char *name;
        QString action;
        QStringList ids;
        bool pasteboard;
    } cases[] = {{"other action", QStringLiteral("com.example.other"), {"202"}, true},
                 {"no items", Extension::CopyURLAction, {}, true},
                 {"no page", Extension::CopyURLAction, {".."}, true},
                 {"no display", Extension::CopyAndOpenURLAction, {"202"}, false}};
    for (const auto &c : cases) {
        // Without a shared pasteboard the copy-and-open action has nowhere to copy to. It must
        // then fail as a whole and not open the page either, which the check after the loop
        // confirms.
        fileprovider::Pasteboard::setShared(c.pasteboard ? std::make_shared<provider::GuiPasteboard>() : nullptr);
        const auto error = perform(c.action, c.ids);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), FileProviderError::CocoaDomain) << c.name;
        EXPECT_EQ(error->code(), FileProviderError::FeatureUnsupported) << c.name;
        // The clipboard is set once, in SetUp, and not between the rows, so a row that copied
        // something would make the later rows fail too.
        EXPECT_EQ(clipboardText(), "before") << c.name;
    }
    EXPECT_TRUE(m_opener->urls().isEmpty());
}

TEST_F(ServiceTest, CurrentTransfersAreTheActionsOwnInOrder)
{
    // Puts records straight into the extension's list, so the filter can be tested without running
    // any transfer.
    m_extension->withTransfers([](std::vector<common::Transfer> &transfers) {
        transfers.push_back({"t1", "100", "a.txt", common::KVTEventActionType::create});
        transfers.push_back({"t2", "100", "b.txt", common::KVTEventActionType::modify});
        transfers.push_back({"t3", "102", "c.txt", common::KVTEventActionType::create});
    });
    ExtensionServiceSource source(m_extension);
    QStringList ids;
    // Only the records whose action matches are returned, in the order they were added: t1 and t3
    // are creations, t2 is a modification and drops out.
    for (const auto &transfer : source.currentTransfers(QStringLiteral("upload"), QStringLiteral("create")))
        ids.append(transfer.transferID);
    EXPECT_EQ(ids, (QStringList{"t1", "t3"}));
    EXPECT_TRUE(source.currentTransfers({}, QStringLiteral("Create")).empty());

    // The source outlives the extension here, and a question asked after that must be answered
    // with an empty list.
    m_extension->invalidate();
    m_extension.reset();
    EXPECT_TRUE(source.currentTransfers({}, QStringLiteral("create")).empty());
}

TEST_F(ServiceTest, ExportLogWritesTheProvidersLinesIntoTheGroupContainer)
{
    const QString logs = Paths::logsDirectory(QStringLiteral("FerrowFileProvider"));
    ASSERT_TRUE(Paths::ensureDirectory(logs));
    // The file names differ only in their day. The export has to join them oldest first, which the
    // two texts make visible in the result.
    QFile older(logs + QStringLiteral("/FerrowFileProvider_2026-12-11.log"));
    QFile newer(logs + QStringLiteral("/FerrowFileProvider_2026-12-12.log"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly) && newer.open(QIODevice::WriteOnly));
    older.write("first line\n");
    newer.write("second line\n");
    // Closed before the export, so that Qt's write buffers have reached the files it reads.
    older.close();
    newer.close();

    const auto path = ExtensionServiceSource(m_extension).exportLog();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, Paths::groupContainer(common::SharedContainer::appGroupIdentifier) + QStringLiteral("/FerrowFileProvider.log"));
    QFile exported(*path);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), "first line\nsecond line\n");
    // The exported log must not be readable by the group or by others, so none of these permission
    // bits may be set.
    EXPECT_EQ(exported.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

TEST_F(ServiceTest, ExportLogFailsWithoutTheGroupContainer)
{
    // A file where the container's folder would be.
    QFile blocker(Paths::dataHome() + QStringLiteral("/com.brindlecove.ferrow.macos"));
    ASSERT_TRUE(Paths::ensureDirectory(Paths::dataHome()));
    // Whatever folder already stands at this path has to go first, because a file cannot be opened
    // for writing where a directory is.
    QDir(blocker.fileName()).removeRecursively();
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto path = ExtensionServiceSource(m_extension).exportLog();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().code(), ExtensionServiceSource::NoContainer);
    // The blocking file is removed so that the container's folder can be made at this path again.
    blocker.remove();
}

// The same service on a bus of the test's own, as the host application and the file manager
// reach it.
class BusServiceTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can take a
        // running bus and a started provider for granted. TearDown still runs, and copes with a
        // provider that was never made.
        ASSERT_TRUE(m_bus.isRunning());
        // The service is handed the function that makes extensions and builds its own for each
        // domain. These are separate from m_extension, which the base fixture has already made in
        // the same process.
        m_provider = std::make_unique<ProviderService>(m_bus.connect(QStringLiteral("provider")), Extension::makeExtension);
        QString reason;
        ASSERT_TRUE(m_provider->start(&reason)) << reason.toStdString();
        // The client has a connection of its own, so the calls really cross the bus although both
        // ends live in this process.
        m_client = m_bus.connect(QStringLiteral("client"));
    }
    void TearDown() override
    {
        // The provider goes first, while the local service and the shared objects that the base
        // fixture takes down are still there.
        m_provider.reset();
        ServiceTest::TearDown();
    }

    // Calls a method and lets the event loop run until its answer.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(ProviderService::ServiceName, path, interface, method);
        message.setArguments(arguments);
        // Sent asynchronously because the provider lives on this same thread: a blocking call
        // would stop the event loop that has to produce the answer. The answer may take up to 30
        // seconds.
        QDBusPendingCall pending = m_client.asyncCall(message, 30'000);
        EXPECT_TRUE(test::waitUntil([&] { return pending.isFinished(); }));
        return pending.reply();
    }
    QDBusMessage callDomain(const QString &method, const QVariantList &arguments = {})
    {
        // The object path is derived from the host, so this reaches the one domain the fixture
        // works with, served or not.
        return call(ProviderService::domainPath(m_service.host()), QStringLiteral("com.brindlecove.ferrow.FileProvider.Domain"), method, arguments);
    }
    QDBusMessage callRegistry(const QString &method, const QVariantList &arguments = {})
    {
        return call(ProviderService::ObjectPath, ProviderService::ServiceName, method, arguments);
    }
    QStringList servedDomains()
    {
        const QDBusMessage reply = callRegistry(QStringLiteral("Domains"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        QVariantMap domains;
        // A map inside a D-Bus message arrives still marshalled and has to be read out with the >>
        // operator; a plain conversion to a map would not do. The keys are the domains, in sorted
        // order.
        reply.arguments().value(0).value<QDBusArgument>() >> domains;
        return domains.keys();
    }
    // The main program's sign-out: its stored credential goes, then the notice comes.
    void signOut()
    {
        // The order matters. The notice alone, with the credential still stored, means that the
        // main program only quit, and the domains would stay served.
        kvt::FerrowCredential::deleteCredentialWithIdentifier(m_service.host());
        m_center->receive(ProviderService::LogoutNotification);
    }

    // Declared before the provider and the client connection, so that it is destroyed after both
    // of them.
    test::PrivateBus m_bus;
    std::unique_ptr<ProviderService> m_provider;
    // QDBusConnection has no default constructor, so the member starts with the name of a
    // connection that is not set up; SetUp replaces it.
    QDBusConnection m_client{QStringLiteral("none")};
};

// The mount folders (~/Ferrow and the domain's below it) are the user's only from the start.
TEST_F(ServiceTest, MountFoldersAreTheUsersOnly)
{
    QString why;
    if (!provider::FuseMount::isAvailable(&why))
        FERROW_SKIP_OR_FAIL_WITHOUT(why.toStdString());
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // Only the scratch folder exists beforehand. The Ferrow folder and the domain's folder inside
    // it are left for the service to make, so the modes checked below are its own doing.
    const QString root = test::scratchDir(QStringLiteral("mount-root")) + QStringLiteral("/Ferrow");
    const QString folder = root + QLatin1Char('/') + m_service.host();
    {
        ProviderService service(bus.connect(QStringLiteral("provider")), Extension::makeExtension);
        // The root must be set before start(), which creates the folders below it.
        service.setMountRoot(root);
        QString reason;
        service.start(&reason);
        // The result of start() is not checked itself; its reason is printed if the folder is
        // missing.
        EXPECT_TRUE(QFileInfo(folder).isDir()) << reason.toStdString();
    }
    // Checked after the service's block has ended, so that stat() describes the folders themselves
    // and not a file system mounted over one of them.
    for (const QString &made : {root, folder}) {
        // The keyword struct is needed, because the function stat() hides the type of the same
        // name.
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &status), 0) << made.toStdString();
        // The mask leaves the nine permission bits and drops the file type; 0700 gives everything
        // to the owner and nothing to the group or others.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << made.toStdString();
    }
}

TEST_F(BusServiceTest, DomainPathsAreValidObjectPaths)
{
    // An element of a D-Bus object path may hold only ASCII letters, digits and underscores, and
    // may not be empty. Other characters therefore become an underscore and their hex code: ":"
    // gives _3a and "." gives _2e. An empty domain becomes a single underscore.
    EXPECT_EQ(ProviderService::domainPath(QStringLiteral("localhost:18080")), "/com/brindlecove/ferrow/FileProvider/domains/localhost_3a18080");
    EXPECT_EQ(ProviderService::domainPath(QStringLiteral("ferrow.jp")), "/com/brindlecove/ferrow/FileProvider/domains/ferrow_2ejp");
    EXPECT_EQ(ProviderService::domainPath(QString()), "/com/brindlecove/ferrow/FileProvider/domains/_");
}

TEST_F(BusServiceTest, TheRegisteredDomainIsServedWithItsCalls)
{
    EXPECT_EQ(servedDomains(), QStringList{m_service.host()});

    const QDBusMessage copied = callDomain(QStringLiteral("PerformAction"), {Extension::CopyURLAction, QStringList{"01"}});
    EXPECT_EQ(copied.type(), QDBusMessage::ReplyMessage) << copied.errorMessage().toStdString();
    EXPECT_EQ(clipboardText(), webPage("0"));
    // A refused action comes back as a D-Bus error with a name of its own, so that a caller can
    // tell it from a failure of the bus.
    const QDBusMessage refused = callDomain(QStringLiteral("PerformAction"), {QStringLiteral("other"), QStringList{"01"}});
    EXPECT_EQ(refused.errorName(), ProviderService::ErrorPrefix + QStringLiteral("Unsupported"));

    // One known and one unknown item: the call as a whole succeeds and answers with two maps keyed
    // by identifier, the images first and the errors second.
    const QDBusMessage thumbnails = callDomain(QStringLiteral("FetchThumbnails"), {QStringList{"202", "999999"}, 64.0, 64.0});
    ASSERT_EQ(thumbnails.type(), QDBusMessage::ReplyMessage) << thumbnails.errorMessage().toStdString();
    // Fatal, because at() below may not be called with an index outside the list.
    ASSERT_EQ(thumbnails.arguments().size(), 2);
    QVariantMap images;
    QVariantMap errors;
    thumbnails.arguments().at(0).value<QDBusArgument>() >> images;
    thumbnails.arguments().at(1).value<QDBusArgument>() >> errors;
    EXPECT_EQ(images.keys(), QStringList{"202"});
    EXPECT_FALSE(images.value("202").toByteArray().isEmpty());
    EXPECT_EQ(errors.keys(), QStringList{"999999"});

    const QDBusMessage transfers = callDomain(QStringLiteral("CurrentTransfers"), {QStringLiteral("upload"), QStringLiteral("create")});
    ASSERT_EQ(transfers.type(), QDBusMessage::ReplyMessage) << transfers.errorMessage().toStdString();
    // The signature is checked because an empty list shows nothing of its element type. Even
    // without transfers the reply must be typed as an array of string-to-variant maps.
    EXPECT_EQ(transfers.signature(), "aa{sv}");

    const QDBusMessage exported = callDomain(QStringLiteral("ExportLog"));
    ASSERT_EQ(exported.type(), QDBusMessage::ReplyMessage) << exported.errorMessage().toStdString();
    EXPECT_TRUE(QFile::exists(exported.arguments().value(0).toString()));
}

// PendingUploads tells what the domain's mount keeps on this computer until the service has it:
// a file closed while the storage fails waits, named among the failed; once the storage takes
// it, nothing waits.
TEST_F(BusServiceTest, PendingUploadsTellsWhatTheMountKeepsUntilTheServiceHasIt)
{
    // Asks the domain once and returns the count of waiting files, their size in bytes and the
    // names of the failed ones. As one tuple they are compared from the same answer. The signature
    // "utas" stands for a 32-bit count, a 64-bit size and a list of strings.
    const auto pending = [&] {
        const QDBusMessage reply = callDomain(QStringLiteral("PendingUploads"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.signature(), "utas");
        return std::make_tuple(reply.arguments().value(0).toUInt(), reply.arguments().value(1).toULongLong(),
                               reply.arguments().value(2).toStringList());
    };
    // Served without a mount: nothing waits.
    EXPECT_EQ(pending(), std::make_tuple(0u, 0ull, QStringList()));

    QString why;
    if (!provider::FuseMount::isAvailable(&why))
        FERROW_SKIP_OR_FAIL_WITHOUT(why.toStdString());
    // The provider without a mount is released before the next one starts, since both would serve
    // the same name on the same bus.
    m_provider.reset();
    const QString root = test::scratchDir(QStringLiteral("pending-root")) + QStringLiteral("/Ferrow");
    m_provider = std::make_unique<ProviderService>(m_bus.connect(QStringLiteral("mounting provider")), Extension::makeExtension);
    m_provider->setMountRoot(root);
    QString reason;
    ASSERT_TRUE(m_provider->start(&reason)) << reason.toStdString();
    const QString folder = root + QLatin1Char('/') + m_service.host();
    // Listing the mount needs answers from this same process, so it runs on a thread of its own
    // while the test's thread keeps its event loop going.
    const auto listed = [](const QString &path) {
        return std::async(std::launch::async, [path] { return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot); });
    };
    auto names = listed(folder);
    // A wait of zero seconds only asks whether the result is there and does not block, which lets
    // the event loop run between two looks.
    ASSERT_TRUE(test::waitUntil([&] { return names.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    QString own;
    // The user's own folder is recognised by the Welcome.txt in it, so the test does not depend on
    // what the folder is called.
    for (const QString &name : names.get()) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + name + QStringLiteral("/Welcome.txt")))
            own = folder + QLatin1Char('/') + name;
    }
    ASSERT_FALSE(own.isEmpty());

    // Each upload to the storage now fails with status 500. The returned number is kept so that
    // just this fault can be lifted later.
    const int down = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).respondWith(500));
    const QByteArray bytes(70000, 'p');
    // The thread refers to locals of the test. They outlive it, because the future is declared
    // after them and its destructor waits for the thread, even if an assertion leaves the test
    // early. The file is closed when the lambda's QFile goes away; flush() makes a write error
    // show in the result.
    auto written = std::async(std::launch::async, [&] {
        QFile file(own + QStringLiteral("/waiting.bin"));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    });
    ASSERT_TRUE(test::waitUntil([&] { return written.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(written.get());
    // The name turns up among the failed only after an upload has been tried and refused, which
    // takes longer than closing the file; hence the limit of two minutes.
    ASSERT_TRUE(test::waitUntil([&] { return std::get<2>(pending()).contains(QStringLiteral("waiting.bin")); }, std::chrono::minutes(2)));
    // One file waits, with its full 70000 bytes, and it is the one named as failed.
    EXPECT_EQ(pending(), std::make_tuple(1u, qulonglong(bytes.size()), QStringList{QStringLiteral("waiting.bin")}));

    m_service.faults().remove(down);
    // Nothing writes to the file again, so the count can only reach 0 if the provider tries the
    // kept upload once more by itself.
    EXPECT_TRUE(test::waitUntil([&] { return std::get<0>(pending()) == 0; }, std::chrono::minutes(2)));
    EXPECT_EQ(pending(), std::make_tuple(0u, 0ull, QStringList()));
}

// Any caller on the bus may ask for thumbnails: a call is bounded in its items and their size,
// and its items go to the service a few requests at a time.
TEST_F(BusServiceTest, ThumbnailCallsAreBoundedAndPaced)
{
    // Held by shared pointers that the fault's handler copies, because the handler belongs to the
    // local service and can outlast this test's locals.
    const auto inFlight = std::make_shared<std::atomic<int>>(0);
    const auto highest = std::make_shared<std::atomic<int>>(0);
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/files/[0-9]+/thumbnail.jpg"))
                               .respondWith([inFlight, highest](const httplib::Request &, httplib::Response &response) {
                                   const int now = ++*inFlight;
                                   // Raises the highest count to the present one unless it is
                                   // already as high. A failed exchange reloads the value seen:
                                   // with now at 3 and the highest at 2 it stores 3, but if
                                   // another thread has stored 4 meanwhile, seen becomes 4 and the
                                   // loop ends without lowering it.
                                   for (int seen = highest->load(); now > seen && !highest->compare_exchange_weak(seen, now);) {
                                   }
                                   // Long enough for requests sent side by side to meet here.
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   --*inFlight;
                                   response.status = 200;
                                   response.set_content("jpeg", "image/jpeg");
                               }));
    // An identifier of about a million digits. It fits the fault's pattern, so a request for it
    // would be answered with an image; it has to be refused before anything is sent.
    const QString huge(1024 * 1024, QLatin1Char('7'));
    QStringList identifiers{huge};
    // Together with the huge one this makes the limit plus 45 identifiers.
    for (int i = 0; i < ProviderService::MaxThumbnailsPerCall + 44; ++i)
        identifiers.append(QString::number(1000 + i));

    const QDBusMessage reply = callDomain(QStringLiteral("FetchThumbnails"), {identifiers, 64.0, 64.0});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QVariantMap images;
    QVariantMap errors;
    reply.arguments().at(0).value<QDBusArgument>() >> images;
    reply.arguments().at(1).value<QDBusArgument>() >> errors;
    // The huge identifier comes first in the list but uses up none of the places: as many numbered
    // items as the limit allows still get an image. The 45 errors are the huge one and the 44
    // numbered items beyond the limit, of which the last is one.
    EXPECT_EQ(images.size(), ProviderService::MaxThumbnailsPerCall);
    EXPECT_EQ(errors.size(), 45);
    EXPECT_TRUE(errors.contains(huge));
    EXPECT_TRUE(errors.contains(identifiers.last()));
    // Refused items cost the service nothing: it saw exactly one request for each image returned.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/.*/thumbnail.jpg")), ProviderService::MaxThumbnailsPerCall);
    // Only the upper bound is checked, since how many requests really overlap depends on timing.
    EXPECT_LE(highest->load(), Extension::ThumbnailRequestsInFlight);
}

TEST_F(BusServiceTest, DomainsAreAddedAndRemovedThroughTheRegistry)
{
    // A host that cannot be added is answered with an error named for this call.
    const QDBusMessage unknown = callRegistry(QStringLiteral("AddDomain"), {QStringLiteral("unknown.example")});
    EXPECT_EQ(unknown.errorName(), ProviderService::ErrorPrefix + QStringLiteral("AddDomainFailed"));

    EXPECT_EQ(callRegistry(QStringLiteral("RemoveDomain"), {m_service.host()}).type(), QDBusMessage::ReplyMessage);
    // The removal has to show in three places: the registry's answer, the manager's list, and the
    // domain's own object, which no longer takes calls.
    EXPECT_TRUE(servedDomains().isEmpty());
    EXPECT_TRUE(fileprovider::Manager::domains().empty());
    EXPECT_EQ(callDomain(QStringLiteral("ExportLog")).type(), QDBusMessage::ErrorMessage);

    // The user is cleared first, so that the login found afterwards must have been set by
    // AddDomain and cannot be left over from the fixture.
    common::SharedContainer::setCurrentUser(std::nullopt);
    const QDBusMessage added = callRegistry(QStringLiteral("AddDomain"), {m_service.host()});
    EXPECT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    EXPECT_EQ(servedDomains(), QStringList{m_service.host()});
    ASSERT_TRUE(common::SharedContainer::currentUser());
    EXPECT_EQ(common::SharedContainer::currentUser()->login, m_service.demoLogin());
}

TEST_F(BusServiceTest, ALogoutEndsEveryDomainAndForgetsTheUser)
{
    // The domains and the user are looked at straight after the notice, so both must be gone
    // without any further step by the caller.
    signOut();
    EXPECT_TRUE(servedDomains().isEmpty());
    EXPECT_FALSE(common::SharedContainer::currentUser());
}

// The main program posts the same notice when it quits without signing out: the sign-in stands,
// so the domains stay served (and mounted).
TEST_F(BusServiceTest, TheMainProgramsQuitKeepsEveryDomain)
{
    int kept = 0;
    QObject::connect(m_provider.get(), &ProviderService::signInKept, [&kept] { ++kept; });
    ASSERT_EQ(servedDomains(), QStringList{m_service.host()});
    // The notice comes without deleting the credential, which is the one difference from
    // signOut(). The signal is expected as soon as receive() returns.
    m_center->receive(ProviderService::LogoutNotification);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(servedDomains(), QStringList{m_service.host()});
    ASSERT_TRUE(common::SharedContainer::currentUser());
    EXPECT_EQ(common::SharedContainer::currentUser()->login, m_service.demoLogin());
}

// Sign out demo, sign in hanako, add the domain: it goes as hanako. No domain is served in
// between to hear of the new credential, so nothing of demo's may have stayed in the process.
TEST_F(BusServiceTest, TheDomainAddedAfterASignOutGoesAsTheNextAccount)
{
    // As in the provider program, only the service's own domains have extensions.
    m_extension->invalidate();
    m_extension.reset();
    // The domain served since SetUp is removed and added again, so that demo is taken up by the
    // same AddDomain call that later has to take up hanako.
    ASSERT_EQ(callRegistry(QStringLiteral("RemoveDomain"), {m_service.host()}).type(), QDBusMessage::ReplyMessage);
    const QDBusMessage asDemo = callRegistry(QStringLiteral("AddDomain"), {m_service.host()});
    ASSERT_EQ(asDemo.type(), QDBusMessage::ReplyMessage) << asDemo.errorMessage().toStdString();
    ASSERT_TRUE(common::SharedContainer::currentUser());
    ASSERT_EQ(common::SharedContainer::currentUser()->login, m_service.demoLogin());

    signOut();
    ASSERT_TRUE(servedDomains().isEmpty());
    const QString next = QStringLiteral("hanako");
    // Stored after the sign-out, while no domain is served, and before AddDomain, which has to
    // find it.
    storeCredential(next);
    const QDBusMessage asNext = callRegistry(QStringLiteral("AddDomain"), {m_service.host()});
    ASSERT_EQ(asNext.type(), QDBusMessage::ReplyMessage) << asNext.errorMessage().toStdString();
    ASSERT_TRUE(common::SharedContainer::currentUser());
    EXPECT_EQ(common::SharedContainer::currentUser()->login, next);
    // The credential every request of the served domain carries.
    const auto credential = common::OAuthManager::shared().credential(m_service.host());
    // The stored user alone would not prove the change: a credential kept in memory could still
    // send the requests as demo. So the login of the credential in use is compared as well.
    ASSERT_TRUE(credential && credential->login());
    EXPECT_EQ(*credential->login(), next);
}

// Sign out demo after a listing, sign in taro (in fewer projects): the root shows taro's projects
// and own folder, not what demo's listing left in the process.
TEST_F(BusServiceTest, TheNextAccountListsItsOwnProjectsAfterASignOut)
{
    const QString next = QStringLiteral("taro");
    // The expected root is the account's projects followed by its own folder, "01", in that order.
    const QStringList demoRoot = m_service.projectItemsOf() << QStringLiteral("01");
    const QStringList nextRoot = m_service.projectItemsOf(next) << QStringLiteral("01");
    // If both accounts had the same root, a listing left over from demo would pass for taro's.
    ASSERT_NE(demoRoot, nextRoot);
    const auto asDemo = startHost();
    ASSERT_TRUE(asDemo);
    const auto demoItems = listAll(*asDemo, ItemIdentifier::rootContainer());
    ASSERT_EQ(test::identifiersOf(demoItems), demoRoot);
    // Demo's host is ended before the sign-out; the listing it made is what must not be found
    // again later.
    asDemo->invalidate();

    signOut();
    storeCredential(next);
    const QDBusMessage added = callRegistry(QStringLiteral("AddDomain"), {m_service.host()});
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    const auto asNext = startHost();
    ASSERT_TRUE(asNext);
    const auto nextItems = listAll(*asNext, ItemIdentifier::rootContainer());
    EXPECT_EQ(test::identifiersOf(nextItems), nextRoot);
    ASSERT_FALSE(nextItems.empty());
    // The last item is the user's own folder, which has the identifier "01" for both accounts.
    // Only its name tells whose it is, so the identifiers compared above would not reveal a stale
    // entry.
    EXPECT_NE(nextItems.back()->filename(), demoItems.back()->filename());
    asNext->invalidate();
}

TEST_F(BusServiceTest, ADomainTheExtensionDisconnectedIsNotServed)
{
    QStringList ended;
    QObject::connect(m_provider.get(), &ProviderService::domainEnded, [&ended](const QString &domain) { ended.append(domain); });
    // This notice goes to the extension, which then disconnects its domain; nobody asks the
    // registry to remove it. The service learns of it afterwards, hence the waiting below.
    m_center->receive(common::CommonNotifications::FerrowExceededErrorLimit);
    ASSERT_TRUE(test::waitUntil([this] { return servedDomains().isEmpty(); }));
    ASSERT_TRUE(test::waitUntil([&ended] { return !ended.isEmpty(); }));
    EXPECT_EQ(ended, QStringList{m_service.host()});
    // The domain's path still answers, with an error of its own that tells a caller the domain
    // cannot be used.
    EXPECT_EQ(callDomain(QStringLiteral("ExportLog")).errorName(), ProviderService::ErrorPrefix + QStringLiteral("DomainUnusable"));
    // Losing the domain must not bring an exit of the program with it.
    EXPECT_EQ(m_exitCount, 0);
}

TEST_F(ServiceTest, TheLocalServiceNamesTheItemOnItsWebPage)
{
    // Asks the local service over plain HTTP, without the extension, for the pages that the web
    // addresses of the other tests lead to.
    httplib::Client client(m_service.ipv4BaseUrl().toStdString());
    const struct
    {
        std::string path;
        int status;
        // Text that the page must contain. Item 303 has markup in its name, which must appear
        // escaped, so that a browser shows the tags as text instead of applying them.
        std::string shown;
    } cases[] = {{"/f/0", 200, "<h1>My folder</h1>"},
                 {"/f/202", 200, "<h1>notes-week14.md</h1>"},
                 {"/f/303", 200, "<h1>&lt;b&gt;draft&lt;/b&gt;.txt</h1>"},
                 {"/f/999999", 404, "Not found"}};
    for (const auto &c : cases) {
        const auto result = client.Get(c.path);
        // Without a response there is nothing to dereference, so a failed connection ends the test
        // here.
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.path;
        EXPECT_NE(result->body.find(c.shown), std::string::npos) << c.path << ": " << result->body;
    }
}

// Needs neither service nor extension, so it uses no fixture.
TEST(ProgramOutputTest, ServiceNamesArePrintedAsOneInertLine)
{
    // Control characters are written out as escapes, so a name cannot break the line or send
    // commands to the terminal; U+009B alone begins a control sequence there. The direction
    // override is written out because it would make "txt.exe" read backwards in part. Accented
    // letters stay as they are. A backslash is doubled, so a name with a real backslash and n
    // prints differently from one with a newline.
    const struct
    {
        const char *name;
        QString text;
        QString printed;
    } cases[] = {
        {"plain", QStringLiteral("Report \u00e9t\u00e9.pdf"), QStringLiteral("Report \u00e9t\u00e9.pdf")},
        {"tab and newline", QStringLiteral("a\tb\nc\rd"), QStringLiteral("a\\tb\\nc\\rd")},
        {"escape sequence", QStringLiteral("\x1b]0;owned\x07x"), QStringLiteral("\\x1b]0;owned\\x07x")},
        {"NUL and DEL", QString(QChar(0)) + QStringLiteral("\x7f"), QStringLiteral("\\x00\\x7f")},
        {"C1", QStringLiteral("\u009b31m"), QStringLiteral("\\x9b31m")},
        {"direction override", QStringLiteral("txt.\u202eexe"), QStringLiteral("txt.\\u202eexe")},
        {"backslash", QStringLiteral("a\\n"), QStringLiteral("a\\\\n")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(provider::ProviderProgram::printable(c.text), c.printed) << c.name;

    const fileprovider::ItemTemplate item(fileprovider::ItemIdentifier(QStringLiteral("7")), fileprovider::ItemIdentifier::rootContainer(),
                                          QStringLiteral("evil\nname\t1"), fileprovider::ContentType::item());
    // The description is one line of four fields parted by tabs, the name last. The name here
    // holds a tab and a newline; left as they are, the tab would add a fifth field.
    const QStringList fields = provider::ProviderProgram::describeItem(item).split(QLatin1Char('\t'));
    EXPECT_EQ(fields.size(), 4);
    // value() gives an empty string if the field is missing, so a wrong count fails the comparison
    // instead of ending the program.
    EXPECT_EQ(fields.value(3), QStringLiteral("evil\\nname\\t1"));
}
