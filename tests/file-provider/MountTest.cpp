// The domain's items as a read-only FUSE file system: listings, attributes and the errno of each
// failure. The mount cases run under the test's scratch folder where /dev/fuse and fusermount3
// are there, and are skipped otherwise; teardown unmounts whatever happened.

#include "MountFixture.h"

#include "mount/desktop/AuthenticationPrompt.h"
#include "mount/desktop/DesktopThumbnails.h"
#include "mount/kernel/KernelNotices.h"
#include "mount/kernel/MountErrors.h"

#include "common/CommonError.h"
#include "extension/Extension.h"

#include "fileprovider/FileProviderError.h"

#include "core/ProcessLauncher.h"
#include "testing/RecordingProcessLauncher.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QScopeGuard>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>


using namespace ferrow;
using fileprovider::FileProviderError;
using provider::FuseMount;

namespace {

// Puts a cause inside a ServerUnreachable error as its underlying error. The table below uses it
// to check that the outer error alone does not settle the answer: with a 400 inside EINVAL is
// expected, with a 403 EACCES, with a 503 EIO and an outage.
Error unreachableFor(const Error &cause)
{
    return FileProviderError::error(FileProviderError::ServerUnreachable).withUserInfo(Error::UnderlyingErrorKey, QVariant::fromValue(cause));
}

} // namespace

// Asks three functions about the same error: the errno, whether to ask for a sign-in and whether
// the service counts as down. They have to agree row by row, since one errno stands for several
// situations: EACCES comes from a 401, which needs a sign-in, and from a missing permission, which
// does not.
TEST(MountErrorsTest, ProviderErrorsAnswerTheirErrno)
{
    const Error underlying(QStringLiteral("ferrow.Network"), 1);
    // This error and the next share a domain and differ only in their code. A refused connection
    // is expected to count as an outage and a cancelled request is not, so the domain alone cannot
    // decide it.
    const Error refused(Error::NetworkDomain, Error::CannotConnectToHost);
    const Error cancelled(Error::NetworkDomain, Error::Cancelled);
    const struct
    {
        const char *name;
        Error error;
        int expected;
        // Rows that leave out the last two values expect false for both. The values are given by
        // position, so a row that expects only an outage has to write the false for the sign-in
        // first, as "service 500" does.
        bool signIn = false;
        bool outage = false; // the service did not answer: the mount goes offline
    } cases[] = {
        {"not authenticated", FileProviderError::error(FileProviderError::NotAuthenticated), EACCES, true},
        {"server unreachable", FileProviderError::error(FileProviderError::ServerUnreachable), EIO},
        {"no such item", FileProviderError::nonExistentItem(fileprovider::ItemIdentifier(QStringLiteral("1"))), ENOENT},
        {"rejected deletion", FileProviderError::rejectedDeletion(fileprovider::ItemIdentifier(QStringLiteral("1"))), EPERM},
        {"no read permission", FileProviderError::cocoa(FileProviderError::FileReadNoPermission), EACCES},
        {"no write permission", FileProviderError::cocoa(FileProviderError::FileWriteNoPermission), EACCES},
        {"unsupported", FileProviderError::cocoa(FileProviderError::FeatureUnsupported), ENOTSUP},
        {"cancelled", FileProviderError::cocoa(FileProviderError::UserCancelled), EINTR},
        {"name clash", FileProviderError::error(FileProviderError::FilenameCollision), EEXIST},
        {"service 401", common::RailsError::make(401, std::nullopt, underlying), EACCES, true},
        {"service 404", common::RailsError::make(404, std::nullopt, underlying), ENOENT},
        {"service 500", common::RailsError::make(500, std::nullopt, underlying), EIO, false, true},
        // "Try again later" to the system, carrying the service's own answer.
        {"refused name", unreachableFor(common::RailsError::make(400, std::nullopt, underlying)), EINVAL},
        {"refused upload", unreachableFor(common::RailsError::make(403, std::nullopt, underlying)), EACCES},
        {"service failed", unreachableFor(common::RailsError::make(503, std::nullopt, underlying)), EIO, false, true},
        {"lost answer", unreachableFor(underlying), EIO},
        {"no connection", unreachableFor(refused), EIO, false, true},
        {"request cancelled", unreachableFor(cancelled), EIO},
        {"anything else", underlying, EIO},
    };
    // The checks are EXPECT and carry the row's name, so one wrong row is reported by name and the
    // rows after it still run.
    for (const auto &c : cases) {
        EXPECT_EQ(provider::errnoForError(c.error), c.expected) << c.name;
        EXPECT_EQ(provider::needsAuthentication(c.error), c.signIn) << c.name;
        EXPECT_EQ(provider::isOutage(c.error), c.outage) << c.name;
    }
}

// A notice to the kernel sent while holding a lock a request handler takes is caught: counted
// and logged (and the end of the process in a debug build); one without such a lock is not.
TEST(KernelNoticesTest, ANoticeUnderARequestLockIsCaught)
{
    using namespace provider::mount;
    // The count is compared with its value at the start and not with zero, so notices counted
    // earlier in the same process do not upset the test.
    const quint64 before = kernel::noticesUnderLock();
    // With no session and no lock held the notice just answers -ENOTCONN, and the count has to
    // stay as it was. This is the half of the test that shows a permitted notice is not counted.
    EXPECT_EQ(kernel::invalidateInode(nullptr, 2, -1, 0), -ENOTCONN);
    EXPECT_EQ(kernel::noticesUnderLock(), before);
    // Two separate mutexes, because the number held is kept for the thread and not for one mutex:
    // it goes 0, 1, 2, 1, 0 as the scopes below open and close.
    RequestMutex nodes;
    RequestMutex file;
    {
        std::lock_guard held(nodes);
        EXPECT_EQ(RequestMutex::heldByThisThread(), 1);
        {
            std::lock_guard also(file);
            EXPECT_EQ(RequestMutex::heldByThisThread(), 2);
        }
        EXPECT_EQ(RequestMutex::heldByThisThread(), 1);
        // In a debug build the statement runs in a child process that is expected to die, so this
        // process's count does not move. With NDEBUG it runs right here and has to return. That is
        // why the check of the count after the scope is compiled only with NDEBUG.
        EXPECT_DEBUG_DEATH(kernel::invalidateEntry(nullptr, 1, "name", 4), "");
    }
#ifdef NDEBUG
    EXPECT_EQ(kernel::noticesUnderLock(), before + 1);
#endif
    EXPECT_EQ(RequestMutex::heldByThisThread(), 0);
    // Another thread's locks are its own.
    std::lock_guard held(nodes);
    // This thread holds a lock while the new one reads its own number, so a count shared between
    // threads would give 1 there instead of 0. The join keeps the lock held until the check has
    // run.
    std::thread([] { EXPECT_EQ(RequestMutex::heldByThisThread(), 0); }).join();
}

// The spelling has to match to the letter, because the name of a cache entry is the MD5 of the
// URI: one character escaped differently leads to another file. The cases cover a space, the
// punctuation that stays as it is, the punctuation that is escaped, and text outside ASCII, which
// is escaped byte by byte in UTF-8, so that two characters become six escapes.
TEST(DesktopThumbnailsTest, UrisAreWrittenAsGlibWritesThem)
{
    const struct
    {
        QString path;
        QString uri;
    } cases[] = {
        {QStringLiteral("/home/u/Ferrow/h/a b.jpg"), QStringLiteral("file:///home/u/Ferrow/h/a%20b.jpg")},
        {QStringLiteral("/h/(1)+,=@:$&'!*~_-.jpg"), QStringLiteral("file:///h/(1)+,=@:$&'!*~_-.jpg")},
        {QStringLiteral("/h/a#b?c;d%e[f].png"), QStringLiteral("file:///h/a%23b%3Fc%3Bd%25e%5Bf%5D.png")},
        {QStringLiteral("/h/\u5199\u771f.png"), QStringLiteral("file:///h/%E5%86%99%E7%9C%9F.png")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(provider::DesktopThumbnails::uriOf(c.path), c.uri);
}

TEST(DesktopThumbnailsTest, EntriesCarryTheFilesUriAndTimeInBothSizes)
{
    const QString cache = test::scratchDir(QStringLiteral("thumbnail-cache"));
    // The first argument is the function that fetches thumbnails. It stays empty here because the
    // test hands the picture to writeEntries itself.
    provider::DesktopThumbnails thumbnails({}, cache);
    // The picture is wider than high, so the longer side decides the scale: 640 by 400 has to come
    // out with a width of 128 in the normal entry and 256 in the large one.
    QImage picture(640, 400, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "JPEG"));

    const QString uri = provider::DesktopThumbnails::uriOf(QStringLiteral("/h/Photos/office.jpg"));
    // The same question is asked before and after writing, so the later true comes from the
    // entries written here and not from something left in the cache folder.
    EXPECT_FALSE(thumbnails.hasValidEntries(uri, 1712021460));
    ASSERT_TRUE(thumbnails.writeEntries(uri, 1712021460, jpeg));
    EXPECT_TRUE(thumbnails.hasValidEntries(uri, 1712021460));
    EXPECT_FALSE(thumbnails.hasValidEntries(uri, 1712021461)) << "a changed file needs a new entry";
    for (const bool large : {false, true}) {
        const QString file = thumbnails.entryFile(uri, large);
        EXPECT_EQ(file, cache + (large ? QStringLiteral("/thumbnails/large/") : QStringLiteral("/thumbnails/normal/"))
                            + QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex())
                            + QStringLiteral(".png"));
        // Takes the owner's read and write rights away from the file's permissions and expects
        // nothing to be left, so a right for the group, for others or to execute fails. Qt reports
        // the current user's rights beside the owner's, hence both pairs in the mask.
        EXPECT_EQ(QFileInfo(file).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::Permissions());
        QFile png(file);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        const QByteArray bytes = png.readAll();
        EXPECT_EQ(provider::DesktopThumbnails::pngText(bytes, QStringLiteral("Thumb::URI")), uri);
        EXPECT_EQ(provider::DesktopThumbnails::pngText(bytes, QStringLiteral("Thumb::MTime")), QStringLiteral("1712021460"));
        // "Thumb" is only the start of the two keys read above. Nothing may be found for it, so a
        // key has to match as a whole and not by its beginning.
        EXPECT_FALSE(provider::DesktopThumbnails::pngText(bytes, QStringLiteral("Thumb")));
        const QImage entry = QImage::fromData(bytes, "PNG");
        EXPECT_EQ(std::max(entry.width(), entry.height()), large ? 256 : 128);
    }
    // Bytes that are no picture have to be answered with false, so a caller can tell that no
    // entries were made of them.
    EXPECT_FALSE(thumbnails.writeEntries(uri, 1, QByteArrayLiteral("not a picture")));
}

// Mounts the domain with a process launcher that only records what it is asked to start. Tests can
// thus count the sign-in screens and end them by hand, and no program is run.
class MountTest : public test::MountFixture
{
protected:
    // The recording launcher has to be the shared one before the prompt and the mount exist,
    // because a refused request can ask for the screen as soon as the mount runs.
    void mountDomain() override
    {
        // The screen stays open until the test ends it.
        m_launcher = std::make_shared<test::RecordingProcessLauncher>();
        // Giving no result leaves the recorded process running. A result here would end the screen
        // at once, and the test that expects a single screen for two refusals could see a second.
        m_launcher->setResponder([](const ProcessRequest &) { return std::nullopt; });
        ProcessLauncher::setShared(m_launcher);
        m_prompt = std::make_shared<provider::AuthenticationPrompt>(QStringLiteral("/opt/ferrow/FerrowFileProviderAction"));
        startMount(std::make_unique<FuseMount>(m_host, m_prompt), QStringLiteral("mount"));
    }
    // The base class takes the mount down first and the shared launcher is reset after it. The
    // other way round, a request still under way could ask for the screen when the recorder is
    // already gone.
    void TearDown() override
    {
        MountFixture::TearDown();
        ProcessLauncher::setShared(nullptr);
    }

    // Sorted names of a folder in the mount, given by its path below the mount point; an empty
    // path is the root. Hidden names are included so that an unexpected dot file shows up. A
    // folder that cannot be read gives an empty list and no error, so a caller that cares about
    // the errno should use statError.
    QStringList entries(const QString &relative)
    {
        return onThread([this, relative] {
            QStringList names = QDir(m_folder + relative).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            names.sort();
            return names;
        });
    }

    // 0 or the errno of stat().
    int statError(const QString &relative, struct stat *st = nullptr)
    {
        // The errno is read in the same function that calls stat, because errno belongs to the
        // thread: read after onThread returned, it could be that of another call.
        return onThread([this, relative, st] {
            struct stat buffer;
            const int result = ::stat(QFile::encodeName(m_folder + relative).constData(), st ? st : &buffer);
            return result == 0 ? 0 : errno;
        });
    }

    // Kept so that tests can read the recorded requests and finish a running process.
    std::shared_ptr<test::RecordingProcessLauncher> m_launcher;
    // Shared with the mount, so a test can ask the very prompt the mount uses whether a screen is
    // open for a host.
    std::shared_ptr<provider::AuthenticationPrompt> m_prompt;
};

// Compares the mount with the provider's own listing instead of fixed names where it can, so the
// root may gain items in the test data without breaking the test.
TEST_F(MountTest, FoldersListAsTheProviderEnumeratesThem)
{
    QStringList root = test::namesOf(listAll(*m_host, fileprovider::ItemIdentifier::rootContainer()));
    root.sort();
    EXPECT_EQ(entries(QString()), root);
    EXPECT_EQ(entries(QStringLiteral("/Design Review/Meetings")), QStringList{"notes-week14.md"});

    struct stat st;
    ASSERT_EQ(statError(QStringLiteral("/Design Review/Meetings/notes-week14.md"), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const auto meetings = listAll(*m_host, fileprovider::ItemIdentifier(QStringLiteral("201")));
    ASSERT_EQ(meetings.size(), 1u);
    // An item without a size turns into -1, which no size from stat equals, so a missing size
    // fails here and does not pass as an empty file.
    EXPECT_EQ(qint64(st.st_size), meetings[0]->documentSize().value_or(-1));
    ASSERT_EQ(statError(QStringLiteral("/Design Review"), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(MountTest, AListedFolderOfPicturesCostsTheirThumbnailsNotThePictures)
{
    // The mount fills the desktop's cache as the program does, through the extension.
    const QString cache = test::scratchDir(QStringLiteral("desktop-cache"));
    // The host hands out its extension under a more general type, and fetchThumbnails is called on
    // the concrete one. The cast gives null for any other extension, which the next line catches.
    const auto extension = std::dynamic_pointer_cast<provider::Extension>(m_host->extension());
    ASSERT_TRUE(extension);
    auto thumbnails = std::make_shared<provider::DesktopThumbnails>(
        [extension](const std::vector<fileprovider::ItemIdentifier> &identifiers, provider::DesktopThumbnails::Each each,
                    std::function<void()> done) {
            // Passes the extension's two callbacks on in the form the cache expects. The errors
            // are dropped: a picture that failed is told by its optional image, and done is called
            // whether or not the whole request succeeded.
            extension->fetchThumbnails(
                identifiers, 128, 128,
                [each](const fileprovider::ItemIdentifier &identifier, const std::optional<QByteArray> &image,
                       const std::optional<Error> &) { each(identifier, image); },
                [done](const std::optional<Error> &) { done(); });
        },
        cache);
    m_mount->setDesktopThumbnails(thumbnails);

    QString myFolder;
    // The path needs the name the folder is shown under, which is found here by the identifier
    // "01" so the test does not depend on the wording.
    for (const fileprovider::ItemPtr &item : listAll(*m_host, fileprovider::ItemIdentifier::rootContainer())) {
        if (item->itemIdentifier() == fileprovider::ItemIdentifier(QStringLiteral("01")))
            myFolder = item->filename();
    }
    ASSERT_FALSE(myFolder.isEmpty());
    // Cleared after the listing above, so the counts below hold only the requests that followed
    // from reading the folder through the mount.
    m_service.log().clear();
    EXPECT_EQ(entries(QLatin1Char('/') + myFolder + QStringLiteral("/Photos")), QStringList{QStringLiteral("office.jpg")});
    // The listing waits for them a moment (the file manager reads its thumbnails right after);
    // a busy machine may take longer.
    ASSERT_TRUE(test::waitUntil([&] { return thumbnails->pendingCount() == 0; }));
    // The URI is that of the path below the mount point, since this is the path a file manager
    // opens and looks up in the cache.
    const QString uri = provider::DesktopThumbnails::uriOf(m_folder + QLatin1Char('/') + myFolder + QStringLiteral("/Photos/office.jpg"));
    struct stat st;
    ASSERT_EQ(statError(QLatin1Char('/') + myFolder + QStringLiteral("/Photos/office.jpg"), &st), 0);
    // The entry has to carry the time that stat reports through the mount. If the two differed, a
    // reader of the cache would take the entry for outdated.
    EXPECT_TRUE(thumbnails->hasValidEntries(uri, qint64(st.st_mtime)));
    // One request for the small picture and none for a download: reading a folder must not fetch
    // the contents of its files.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/103/thumbnail\\.jpg")), 1);
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/download/.*")), 0);

    // Listed again, the valid entries are not asked for again; a folder without pictures asks nothing.
    EXPECT_EQ(entries(QLatin1Char('/') + myFolder + QStringLiteral("/Photos")), QStringList{QStringLiteral("office.jpg")});
    entries(QStringLiteral("/Design Review/Meetings"));
    // The log was not cleared in between, so 1 is the total of both listings and of the folder
    // without pictures: the second and third reading added nothing.
    EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), QStringLiteral("/files/.*/thumbnail.*")), 1);
    EXPECT_EQ(thumbnails->pendingCount(), 0);
}

TEST_F(MountTest, FailuresAnswerTheirErrno)
{
    EXPECT_EQ(statError(QStringLiteral("/Design Review/none")), ENOENT);
    // A folder directly under the root is refused with EACCES. The function turns success into 0,
    // so a mkdir that worked would fail the comparison too.
    EXPECT_EQ(onThread([this] { return ::mkdir(QFile::encodeName(m_folder + QStringLiteral("/New Project")).constData(), 0700) == 0 ? 0 : errno; }),
              EACCES);

    // The refusal above shares EACCES with a missing sign-in. The screen must stay closed all the
    // same, so opening it has to depend on the error itself and not on the errno.
    EXPECT_TRUE(m_launcher->requests().empty());
}

TEST_F(MountTest, ASignedOutServiceAnswersEaccesAndOpensTheScreenOnce)
{
    // Lets every listing request fail with a 401 from here on, so the lookups below are refused by
    // the service while the mount itself keeps running.
    m_service.faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/.*")).respondWith(401));
    for (const QString &name : {QStringLiteral("/Design Review/a"), QStringLiteral("/Design Review/b")})
        EXPECT_EQ(statError(name), EACCES) << name.toStdString();
    ASSERT_TRUE(test::waitUntil([this] { return !m_launcher->requests().empty(); }));
    // Lets work already queued in the event loop run before counting. A second screen waiting
    // there would otherwise go unnoticed.
    QCoreApplication::processEvents();
    ASSERT_EQ(m_launcher->requests().size(), 1u);
    EXPECT_EQ(m_launcher->requests()[0].program, "/opt/ferrow/FerrowFileProviderAction");
    // The program is told which host to sign in to. The prompt is asked by the same host further
    // down.
    EXPECT_EQ(m_launcher->requests()[0].arguments, QStringList{m_service.host()});

    // Once the screen closed, the next refusal opens it again: ours, or one of the mount's own
    // requests that was still under way (on a busy machine it can come first).
    m_launcher->finish(m_launcher->runningPids().at(0), ProcessResult{.exitCode = 1});
    // Waiting only for the closed state could miss it: a request of the mount may open the screen
    // again at once, and then a second recorded request is the sign that the first one ended.
    ASSERT_TRUE(test::waitUntil([this] { return !m_prompt->isOpen(m_service.host()) || m_launcher->requests().size() == 2; }));
    EXPECT_EQ(statError(QStringLiteral("/Design Review/c")), EACCES);
    ASSERT_TRUE(test::waitUntil([this] { return m_launcher->requests().size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_launcher->requests().size(), 2u);
}

TEST_F(MountTest, ItemsCarryTheirIdentifierAndDecorationsAsReadOnlyAttributes)
{
    const QString project = m_folder + QStringLiteral("/Design Review");
    // Returns the value or the text "errno N", so one comparison covers both a value and a
    // failure. The value is cut to the returned length because getxattr adds no terminating zero.
    const auto get = [](const QString &path, const char *name) {
        char buffer[512];
        const ssize_t length = ::getxattr(QFile::encodeName(path).constData(), name, buffer, sizeof buffer);
        return length < 0 ? QByteArray("errno ") + QByteArray::number(errno) : QByteArray(buffer, int(length));
    };
    EXPECT_EQ(onThread([&] { return get(project, "user.ferrow.id"); }), "200");
    // The decorations are joined by commas. Both %1 are replaced by the single argument, so the
    // bundle identifier stands before each of the two names.
    EXPECT_EQ(onThread([&] { return get(project, "user.ferrow.decorations"); }),
              QStringLiteral("%1.projectFolder,%1.projectWithOwner").arg(common::Bundle::identifier()).toUtf8());
    EXPECT_EQ(onThread([&] { return get(project, "user.other"); }), "errno " + QByteArray::number(ENODATA));
    EXPECT_EQ(onThread([&] {
                  return ::setxattr(QFile::encodeName(project).constData(), "user.ferrow.id", "1", 1, 0) == 0 ? 0 : errno;
              }),
              EPERM);
    // No access control lists, asked again (the kernel may keep the answer), nor taken; the
    // mode stays.
    const QString file = project + QStringLiteral("/Meetings/notes-week14.md");
    // Checked for a folder and for a file, since a mode that changed or a list that was accepted
    // could concern just one of the two kinds.
    for (const QString &path : {project, file}) {
        SCOPED_TRACE(path.toStdString());
        for (int time = 0; time < 2; ++time)
            EXPECT_EQ(onThread([&] { return get(path, "system.posix_acl_access"); }), "errno " + QByteArray::number(ENODATA));
        struct stat before;
        ASSERT_EQ(onThread([&] { return ::stat(QFile::encodeName(path).constData(), &before); }), 0);
        // user::rw-, group::---, other::--- (the xattr form: a version, then tag, permissions, id).
        const unsigned char acl[] = {2, 0, 0, 0, 1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff, 4, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,
                                     0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
        EXPECT_EQ(onThread([&] {
                      return ::setxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", acl, sizeof acl, 0) == 0 ? 0 : errno;
                  }),
                  EOPNOTSUPP);
        EXPECT_EQ(onThread([&] { return get(path, "system.posix_acl_access"); }), "errno " + QByteArray::number(ENODATA));
        struct stat after;
        ASSERT_EQ(onThread([&] { return ::stat(QFile::encodeName(path).constData(), &after); }), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST_F(MountTest, ARenameMadeElsewhereShowsAfterTheNextPoll)
{
    const QString before = QStringLiteral("/Design Review/Meetings/notes-week14.md");
    // Looking the name up first gives the kernel an answer to keep. Without it the stat after the
    // rename would be a first lookup and say nothing about a kept name.
    ASSERT_EQ(statError(before), 0);
    // The rename waits until the mount has an anchor. Made earlier, it could already be part of
    // the state the mount starts from and would then not arrive as a change.
    ASSERT_TRUE(test::waitUntil([this] { return m_mount->anchor().has_value(); }));

    httplib::Client client(m_service.ipv4BaseUrl().toStdString());
    // The rename goes straight to the service over HTTP and past the mount, so the mount can learn
    // of it only from the service.
    const auto renamed = client.Patch("/files/202", {{"Authorization", m_service.bearerHeader().toStdString()}},
                                      R"({"name":"renamed-on-the-web.md"})", "application/json");
    ASSERT_TRUE(renamed && renamed->status == 200);
    EXPECT_EQ(statError(before), 0); // the kernel keeps the name until the poll

    // Moves the test's clock on by 30 seconds, which makes the poll due without waiting for it.
    // The result arrives some time later, hence the wait on the next line.
    m_clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(test::waitUntil([&] { return statError(before) == ENOENT; }));
    EXPECT_EQ(statError(QStringLiteral("/Design Review/Meetings/renamed-on-the-web.md")), 0);
}

// `ls -l` of a folder reads its names and then looks each one up, and a program may stat many
// names of a folder at once: either way the folder is listed once, as often as for `ls` alone,
// however many names there are.
TEST_F(MountTest, LookingUpEveryNameOfAFolderListsItOnce)
{
    httplib::Client client(m_service.ipv4BaseUrl().toStdString());
    const httplib::Headers authorization{{"Authorization", m_service.bearerHeader().toStdString()}};
    const struct
    {
        const char *what;
        const char *id;
        QString path;
        bool readFirst; // the names read from the folder before they are looked up
    } cases[] = {
        {"ls -l", "201", QStringLiteral("/Design Review/Meetings"), true},
        {"stat from four threads", "104", QLatin1Char('/') + rootFolderName(*m_host, QStringLiteral("01")) + QStringLiteral("/Drafts"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Adds 450 children to the folder so that one listing takes several pages; a folder that
        // fits in one page could not show a listing that starts over halfway.
        const auto filled = client.Post("/dev/fill", authorization, QStringLiteral(R"({"folder":"%1","count":450})").arg(QLatin1String(c.id)).toStdString(),
                                        "application/json");
        ASSERT_TRUE(filled && filled->status == 200);
        ASSERT_EQ(statError(c.path), 0); // the provider knows the folder once it is reached
        const QString children = QStringLiteral("/folders/%1/children").arg(QLatin1String(c.id));
        // The page requests of one whole listing.
        m_service.log().clear();
        // A listing straight from the provider gives both the names to look up and, through the
        // log, the number of page requests that one full listing costs.
        const QStringList names = test::namesOf(listAll(*m_host, fileprovider::ItemIdentifier(QLatin1String(c.id))));
        ASSERT_GT(names.size(), 450);
        const int pages = m_service.log().count(QStringLiteral("GET"), children);
        ASSERT_GT(pages, 1);

        m_service.log().clear();
        const QString folder = m_folder + c.path;
        const int failed = onThread([&] {
            // With readFirst the folder is read before the lookups, as `ls -l` does. A count that
            // differs answers -1, which cannot be mistaken for a number of failed lookups.
            if (c.readFirst && QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() != names.size())
                return -1;
            std::vector<std::future<int>> threads;
            for (int thread = 0; thread < 4; ++thread) {
                threads.push_back(std::async(std::launch::async, [&, thread] {
                    int failures = 0;
                    // Each thread takes every fourth name from its own start: thread 0 takes 0, 4,
                    // 8 and so on, thread 1 takes 1, 5, 9. Together they look up each name once,
                    // and neighbouring names are asked for at about the same time.
                    for (qsizetype index = thread; index < names.size(); index += 4) {
                        struct stat st;
                        if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + names[index]).constData(), &st) != 0)
                            ++failures;
                    }
                    return failures;
                }));
            }
            int failures = 0;
            for (auto &thread : threads)
                failures += thread.get();
            return failures;
        });
        EXPECT_EQ(failed, 0);
        // Equal to the pages of one listing, so the lookups added no second one. Without a first
        // reading, four threads reach the folder together and have to share the listing that the
        // first of them starts.
        EXPECT_EQ(m_service.log().count(QStringLiteral("GET"), children), pages);
    }
}

// A folder of several pages whose second page the service holds back until the test lets it go:
// the entries of the first page are read meanwhile, and the rest follow as the page answers, or
// the read that reaches it fails with its errno.
TEST_F(MountTest, AFolderIsReadWhileItsLaterPagesAreStillComing)
{
    httplib::Client client(m_service.ipv4BaseUrl().toStdString());
    const httplib::Headers authorization{{"Authorization", m_service.bearerHeader().toStdString()}};
    const auto filled = client.Post("/dev/fill", authorization, R"({"folder":"201","count":450})", "application/json");
    ASSERT_TRUE(filled && filled->status == 200);
    const QString folder = m_folder + QStringLiteral("/Design Review/Meetings");
    ASSERT_EQ(statError(QStringLiteral("/Design Review/Meetings")), 0); // the provider knows the folder once it is reached
    QStringList all = test::namesOf(listAll(*m_host, fileprovider::ItemIdentifier(QStringLiteral("201"))));
    // The 450 added children and the one note that was there. At 200 a page this makes 200, 200
    // and 51.
    ASSERT_EQ(all.size(), 451);
    all.sort();

    struct Case
    {
        const char *what;
        int status; // how the held page is answered; 0: as the service answers it
        int error;  // the errno of the read that reaches it
    };
    // The pages as the service answers them (what the provider asks for: 200 children a page),
    // for the fault below to answer in its place.
    std::map<std::string, httplib::Response> pages;
    // Fetched before the fault is set, while the service still answers itself. With 451 children
    // the offset 600 lies past the end and is kept for a provider that asks once more. The key is
    // the offset and the limit, such as "200/200".
    for (const int offset : {0, 200, 400, 600}) {
        const auto page = client.Get("/folders/201/children", {{"offset", std::to_string(offset)}, {"limit", "200"}}, authorization);
        ASSERT_TRUE(page && page->status == 200);
        pages.emplace(std::to_string(offset) + "/200", *page);
    }
    for (const Case &c : {Case{"answered", 0, 0}, Case{"failed", 500, EIO}}) {
        SCOPED_TRACE(c.what);
        std::promise<void> gate;
        const std::shared_future<void> released = gate.get_future().share();
        bool opened = false;
        // May be called several times: the test body and both guards use it, and a second
        // set_value on the promise would throw.
        const auto release = [&] {
            if (!std::exchange(opened, true))
                gate.set_value();
        };
        std::atomic<bool> held{false};
        const int fault = m_service.faults().add(
            dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/201/children"))
                .respondWith([c, pages, released, &held](const httplib::Request &request, httplib::Response &response) {
                    const std::string offset = request.get_param_value("offset");
                    if (offset == "200") {
                        held = true;
                        // The wait has a limit, so a test that stops early cannot keep the
                        // service's thread forever.
                        released.wait_for(test::scaled(std::chrono::seconds(60)));
                        if (c.status != 0) {
                            response.status = c.status;
                            response.set_content("{}", "application/json");
                            return;
                        }
                    }
                    const auto page = pages.find(offset + "/" + request.get_param_value("limit"));
                    // A request with another offset or page size gets a 404 instead of a made-up
                    // page, so a change in how the provider asks for pages makes the test fail.
                    if (page == pages.end()) {
                        response.status = 404;
                        return;
                    }
                    response.status = page->second.status;
                    response.set_content(page->second.body, page->second.get_header_value("Content-Type"));
                }));

        std::mutex mutex;
        QStringList names;
        auto reading = std::async(std::launch::async, [&] {
            DIR *dir = ::opendir(QFile::encodeName(folder).constData());
            if (!dir)
                return errno;
            for (;;) {
                // readdir returns null both at the end and on failure, and only errno tells them
                // apart. It is cleared before each call, so a 0 afterwards means the end. It is
                // saved below before closedir can change it.
                errno = 0;
                const dirent *entry = ::readdir(dir);
                if (!entry) {
                    const int error = errno;
                    ::closedir(dir);
                    return error;
                }
                // Taken only after readdir has returned. Holding it during the call would block
                // the count of names while the reader waits for the held page.
                std::lock_guard lock(mutex);
                names.append(QString::fromUtf8(entry->d_name));
            }
        });
        const auto read = [&] {
            std::lock_guard lock(mutex);
            return names.size();
        };
        // A future is no longer valid once its result was taken, and asking it to wait then is
        // undefined. The guard still calls this after get(), so that state counts as done.
        const auto done = [&] { return !reading.valid() || reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        // The reading thread ends whatever happens here, before its state goes.
        const auto finish = qScopeGuard([&] {
            // The gate opens first because the reader may be waiting for the held page. Only when
            // it has finished may the fault, the names and the mutex it uses go away.
            release();
            EXPECT_TRUE(test::waitUntil(done, Guard));
            m_service.faults().remove(fault);
        });

        // ".", ".." and the first page while the second is held.
        ASSERT_TRUE(test::waitUntil([&] { return held && read() >= 202; }));
        EXPECT_FALSE(done());

        // A read of another opening from an offset past the entries there (as seekdir makes it)
        // waits for them: the entry at offset 300, or the errno.
        std::atomic<pid_t> seeker{0};
        auto seeking = std::async(std::launch::async, [&]() -> QString {
            // Stored before the folder is opened, so the test can find this thread under /proc
            // while it is blocked further on.
            seeker = ::gettid();
            const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // Offset 300 lies past the 202 entries available so far and within the second page, so
            // the answer depends on the page being held back.
            if (fd < 0 || ::lseek(fd, 300, SEEK_SET) != 300)
                return QStringLiteral("errno %1").arg(errno);
            alignas(dirent64) char buffer[4096];
            // Calls getdents64 directly instead of readdir, so the read starts at the offset just
            // set and no buffer of the C library stands between.
            const ssize_t length = ::getdents64(fd, buffer, sizeof buffer);
            const int error = errno;
            ::close(fd);
            if (length < 0)
                return QStringLiteral("errno %1").arg(error);
            return length == 0 ? QStringLiteral("the end") : QString::fromUtf8(reinterpret_cast<const dirent64 *>(buffer)->d_name);
        });
        const auto sought = [&] { return !seeking.valid() || seeking.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        const auto finishSeeking = qScopeGuard([&] {
            release();
            EXPECT_TRUE(test::waitUntil(sought, Guard));
        });
        // Its thread waits in getdents64 (or has its answer already, which the check below fails),
        // as far as the system shows what a thread waits in.
        ASSERT_TRUE(test::waitUntil([&] {
            if (sought())
                return true;
            if (seeker == 0)
                return false;
            // The file starts with the number of the system call the thread is blocked in. A
            // running thread shows a word there, which converts to 0 and keeps the wait going.
            // Where the file cannot be opened the wait ends, as nothing more can be learned.
            QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(seeker.load()));
            return !call.open(QIODevice::ReadOnly) || call.readAll().split(' ').value(0).toInt() == SYS_getdents64;
        }));

        release();
        ASSERT_TRUE(test::waitUntil(done, Guard));
        ASSERT_TRUE(test::waitUntil(sought, Guard));
        // Taken before the names are used: once the result is there the reader has ended and the
        // list is complete.
        EXPECT_EQ(reading.get(), c.error);
        std::lock_guard lock(mutex);
        // The names are still in the order they were read, with "." and ".." among them, so index
        // 300 is the entry that follows offset 300. Removing the two or sorting first would point
        // to another name.
        EXPECT_EQ(seeking.get(), c.error == 0 ? names.value(300) : QStringLiteral("errno %1").arg(c.error));
        names.removeAll(QStringLiteral("."));
        names.removeAll(QStringLiteral(".."));
        if (c.error == 0) {
            names.sort();
            EXPECT_EQ(names, all);
        } else {
            // A failed second page must not take away what was read before it: the 200 names of
            // the first page stay, and the errno came only after them.
            EXPECT_EQ(names.size(), 200);
        }
    }
}

// Three files of one name in one folder of the service (which the service allows when they come
// from elsewhere, such as an older server's data), and a file named as the mount would name the
// second: each is shown under a name of its own and reads as itself.
class MountSameNamesTest : public MountTest
{
protected:
    // Changes the service's data before the base class sets up the mount, so the first listing the
    // mount sees already contains the files of one name.
    void SetUp() override
    {
        m_service.state().update([](QJsonObject &data) {
            QJsonArray items = data.value(QStringLiteral("items")).toArray();
            const auto add = [&items](const char *id, const char *name, const char *content) {
                items.append(QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                                         {QStringLiteral("type"), QStringLiteral("file")},
                                         {QStringLiteral("name"), QLatin1String(name)},
                                         {QStringLiteral("parent"), QStringLiteral("201")},
                                         {QStringLiteral("content"), QLatin1String(content)},
                                         {QStringLiteral("uploader"), QStringLiteral("demo")},
                                         {QStringLiteral("modified_at"), QStringLiteral("2024-04-05T09:00:00+09:00")}});
            };
            add("9201", "same.bin", "files/welcome.txt");
            add("9202", "same.bin", "files/guide.txt");
            add("9203", "same.bin", "files/budget.csv");
            add("9204", "same (2).bin", "files/kitei.txt");
            // The array taken from the data is a copy, so the added files reach the service only
            // when it is put back.
            data.insert(QStringLiteral("items"), items);
        });
        MountTest::SetUp();
    }
};

TEST_F(MountSameNamesTest, ItemsOfOneNameAreEachShownUnderANameOfTheirOwn)
{
    const QString meetings = QStringLiteral("/Design Review/Meetings");
    const QStringList shown = entries(meetings);
    // Three files of one name would need numbers up to 3 only. The service also has a file really
    // named "same (2).bin", so a fourth name is needed and no name may appear twice.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("notes-week14.md"), QStringLiteral("same (2).bin"), QStringLiteral("same (3).bin"),
                                  QStringLiteral("same (4).bin"), QStringLiteral("same.bin")}));

    // Each name reaches one item, and every item is reached: by its identifier and its contents.
    const auto items = listAll(*m_host, fileprovider::ItemIdentifier(QStringLiteral("201")));
    QMap<QString, QByteArray> contents; // identifier → what the mount reads
    for (const QString &name : shown) {
        const QString path = m_folder + meetings + QLatin1Char('/') + name;
        const QByteArray id = onThread([&] {
            char buffer[64];
            const ssize_t length = ::getxattr(QFile::encodeName(path).constData(), "user.ferrow.id", buffer, sizeof buffer);
            return length < 0 ? QByteArray() : QByteArray(buffer, int(length));
        });
        ASSERT_FALSE(id.isEmpty()) << name.toStdString();
        // An identifier seen before means that two names lead to the same item and that another
        // one cannot be reached.
        EXPECT_FALSE(contents.contains(QString::fromLatin1(id))) << name.toStdString();
        contents.insert(QString::fromLatin1(id), onThread([&] {
                            QFile file(path);
                            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
                        }));
    }
    // With no identifier seen twice, an equal count and every item found below, names and items
    // match one to one.
    ASSERT_EQ(contents.size(), qsizetype(items.size()));
    for (const auto &item : items) {
        const QString id = item->itemIdentifier().rawValue();
        ASSERT_TRUE(contents.contains(id)) << id.toStdString();
        EXPECT_EQ(contents.value(id).size(), item->documentSize().value_or(-1)) << id.toStdString();
    }
    // Two files that share a name on the service have to read differently. This catches a mount
    // that tells their identifiers apart but serves the contents of one for both.
    EXPECT_NE(contents.value(QStringLiteral("9201")), contents.value(QStringLiteral("9202")));
}

// Looked up before the folder was ever read, each name reaches the item the folder's listing
// shows under it: the same inode by lookup as by readdir.
TEST_F(MountSameNamesTest, ALookupNamesEachItemAsTheListingDoes)
{
    const QString meetings = m_folder + QStringLiteral("/Design Review/Meetings");
    // Written out and not read from the folder, because reading it would give the mount the
    // listing before the lookups that are to be tested.
    const QStringList shown{QStringLiteral("notes-week14.md"), QStringLiteral("same (2).bin"), QStringLiteral("same (3).bin"),
                            QStringLiteral("same (4).bin"), QStringLiteral("same.bin")};
    std::map<QString, ino_t> lookedUp;
    for (const QString &name : shown) {
        struct stat st;
        ASSERT_EQ(statError(QStringLiteral("/Design Review/Meetings/") + name, &st), 0) << name.toStdString();
        lookedUp.emplace(name, st.st_ino);
    }
    // Takes the inode from the directory entry itself and not from another stat, which would only
    // repeat the lookup. A folder that cannot be opened gives an empty map, and the comparison
    // below fails.
    const auto listed = onThread([&] {
        std::map<QString, ino_t> inodes;
        DIR *dir = ::opendir(QFile::encodeName(meetings).constData());
        if (!dir)
            return inodes;
        while (const dirent *entry = ::readdir(dir)) {
            const QString name = QString::fromUtf8(entry->d_name);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                inodes.emplace(name, entry->d_ino);
        }
        ::closedir(dir);
        return inodes;
    });
    // Compares names and inodes together: a name missing on one side, or two names that swapped
    // their items, both fail.
    EXPECT_EQ(listed, lookedUp);
}
