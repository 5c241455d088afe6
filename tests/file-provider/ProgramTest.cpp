// The FerrowFileProvider program itself, against the local service: the sync application's
// registration, listings and changes on the command line, and its end on a software update
// announced on the session bus, and its service on that bus.

#include "common/Bundle.h"
#include "common/FerrowBackend.h"
#include "fileprovider/Manager.h"

#include "KVTOAuthCredential.h"
#include "ScopedDevService.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Keychain.h"
#include "core/Paths.h"

#include "PrivateBus.h"
#include "PrivateDisplay.h"
#include "PrivateKeyring.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace ferrow;
using test::scratchDir;
using test::waitUntil;

namespace {

// What one finished run of the program leaves behind, filled by run(). The tests compare `out`
// line by line and field by field, since its lines are tab-separated, but look in `err` for a
// piece of text, so a message may carry more detail around it.
struct ProgramRun
{
    // Stays -1 for a run that a signal or a crash ended, so a check against 0, 1 or 2 cannot pass
    // by accident on a program that died.
    int status = -1;
    // Empty lines are dropped, so size() counts the lines printed: "a\nb\n" gives two entries and
    // not three.
    QStringList out;
    QString err;
};

} // namespace

// Runs the real program as a child process against a local service that belongs to the one test.
// The service's host is the domain's name throughout: as the program's argument, as the identifier
// of the stored credential, and in the mount's and the temporary folder's path. A test usually
// signs in, then registers, then runs commands; the commands are separate processes, so what a
// later one knows comes from disk, keychain, bus or service.
class ProgramTest : public ::testing::Test
{
protected:
    // Prepares the environment before a program can start. The path of the table goes into
    // m_environment, which is handed to the child processes; the test's own process keeps its
    // environment. A failed ASSERT here makes GoogleTest leave out the test's body.
    void SetUp() override
    {
        // The program reads the environment table from here; "local" is this run's service.
        const QString path = scratchDir(QStringLiteral("program")) + QStringLiteral("/backends.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The "local" entry names the scheme because the service of this run speaks plain HTTP;
        // the other entries give a host alone. The host differs from run to run, so the table is
        // written anew for each test.
        file.write(QJsonDocument(QJsonObject{
                                     {QStringLiteral("local"), QJsonObject{{QStringLiteral("host"), domain()}, {QStringLiteral("scheme"), QStringLiteral("http")}}},
                                     {QStringLiteral("staging"), QJsonObject{{QStringLiteral("host"), QStringLiteral("staging.ferrow.jp")}}},
                                     {QStringLiteral("production"), QJsonObject{{QStringLiteral("host"), QStringLiteral("ferrow.jp")}}},
                                     {QStringLiteral("test"), QJsonObject{{QStringLiteral("host"), QStringLiteral("test.ferrow.jp")}}},
                                 })
                       .toJson());
        // Closing writes out what QFile still buffers. The file object lives until the end of
        // SetUp, so this puts the whole table on disk at a known point.
        file.close();
        // Starting from a copy of the system's environment keeps the home folder, the session bus
        // and the library paths for the programs. Tests add to this copy later, for a display or a
        // bus of their own.
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QString::fromLatin1(common::FerrowBackend::ConfigurationVariable), path);
    }

    // GoogleTest calls this after a failed assertion in the body too, so what signIn() stored
    // under this test's host does not depend on how the test ended.
    void TearDown() override
    {
        // The session's keyring is shared by every test program.
        kvt::FerrowCredential::setCredential(std::nullopt, domain());
    }

    QString domain() const { return m_service.host(); }

    // What FerrowOSX leaves after a sign-in: the shared copy of the credential in the keychain.
    void signIn(const QString &login)
    {
        // The service hands out the tokens and the keychain entry is then made under the service's
        // host, where the program looks for it. A second call with another login puts that user's
        // credential in the same place; the domain has to be registered again for it to go over to
        // that user.
        const auto grant = m_service.signIn(login);
        // The expiry lies one hour ahead, in UTC, well past the length of a test.
        kvt::FerrowCredential::setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                                     QDateTime::currentDateTimeUtc().addSecs(3600), grant.login),
                                             domain());
    }

    // The programs run in a desktop session on `display`.
    void useDisplay(const test::PrivateDisplay &display)
    {
        // Inherited values would win over DISPLAY: QT_QPA_PLATFORM can name a platform without a
        // display, WAYLAND_DISPLAY can draw Qt to a compositor, and XAUTHORITY points at the
        // cookies of another X server.
        for (const char *variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY"})
            m_environment.remove(QString::fromLatin1(variable));
        // Reaches programs started after this call, because start() copies m_environment into the
        // process. Call it before starting whatever is to see the display.
        m_environment.insert(QStringLiteral("DISPLAY"), display.name());
    }

    // Takes the process by reference, since a QProcess cannot be copied and ASSERT needs a
    // function returning void. A failed ASSERT leaves this function but not the calling test. It
    // waits for the process to exist, not for it to be ready: callers of long-running commands
    // wait for the first line of output.
    void start(QProcess &program, const QStringList &arguments)
    {
        program.setProcessEnvironment(m_environment);
        program.start(QStringLiteral(FERROW_FILE_PROVIDER_PATH), arguments);
        ASSERT_TRUE(program.waitForStarted(ferrow::test::scaledMs(30000)));
    }

    // Runs the program to its end and collects what it said. QProcess goes on reading both
    // channels while it waits, so a long listing does not block the program on a full pipe.
    ProgramRun run(const QStringList &arguments)
    {
        QProcess program;
        start(program, arguments);
        ProgramRun result;
        EXPECT_TRUE(program.waitForFinished(ferrow::test::scaledMs(60000))) << arguments.join(QLatin1Char(' ')).toStdString();
        // An exit code means something only after a normal exit; after a crash or an unhandled
        // signal the status becomes -1.
        result.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        result.out = QString::fromUtf8(program.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        result.err = QString::fromUtf8(program.readAllStandardError());
        return result;
    }

    // Writes `bytes` to `path`; answers whether it could.
    static bool writeFile(const QString &path, const QByteArray &bytes = {})
    {
        QFile file(path);
        // WriteOnly truncates, so writing the same path again replaces its contents, which the
        // tests use to make a second version. With the default empty bytes, write() returns 0,
        // equal to the size, and the answer is true. The file is closed when `file` goes out of
        // scope on return; inside a mount that close is what hands the file over for upload.
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // The domain's scratch files and resume records.
    QString temporaryFolder() const { return Paths::cachesDirectory(QStringLiteral("FerrowFileProvider")) + QStringLiteral("/Domains/") + domain() + QStringLiteral("/Temporary"); }

    // Writes `bytes` to <folder>/source.bin and puts it into the project "01" with the program;
    // answers the new item's identifier, empty when that failed.
    QString putSource(const QString &folder, const QByteArray &bytes)
    {
        // The source stays in the folder after the upload, and
        // WhatAKilledRunLeftIsCleanedContinuedOrAborted uploads it a second time from there.
        const QString source = folder + QStringLiteral("/source.bin");
        EXPECT_TRUE(writeFile(source, bytes));
        const ProgramRun put = run({QStringLiteral("put"), domain(), source, QStringLiteral("01")});
        EXPECT_EQ(put.status, 0) << put.err.toStdString();
        // The program answers with a line such as "created", identifier, "file", size and name,
        // separated by tabs, so the identifier is field 1. value() gives an empty string where a
        // line or field is absent, which callers test for before they go on.
        return put.status == 0 ? put.out.value(0).split(QLatin1Char('\t')).value(1) : QString();
    }

    // Test contents that show bytes put in the wrong place. With step 7 and modulus 253 the bytes
    // run 0, 7, 14 up to 252, then 6, 13 and so on, repeating after 253 bytes. The moduli in use
    // are odd, so the sequence does not line up with buffers or parts whose size is a power of
    // two, and a block shifted by such a size differs.
    static QByteArray pattern(qsizetype size, int step, int modulus)
    {
        // Left uninitialised because the loop writes each byte. The product is computed in
        // qsizetype, as wide as the index, so large sizes do not overflow an int.
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * step % modulus);
        return bytes;
    }

    // Renames a file as curl would ("web"), or as one of the suite's programs ("app").
    int rename(const QString &login, const QString &file, const QString &name, bool asApp)
    {
        // Goes straight to the service with the login's token and past the program, so that the
        // program meets the change as one made elsewhere.
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        httplib::Headers headers{{"Authorization", m_service.bearerHeader(login).toStdString()}};
        // This header is the sole difference between the two kinds of rename, and it decides
        // whether the change listing reports the rename to the same user.
        if (asApp)
            headers.insert({"X-KVT-Client", "osx"});
        const std::string body = QJsonDocument(QJsonObject{{QStringLiteral("name"), name}}).toJson(QJsonDocument::Compact).toStdString();
        const auto result = client.Patch(QStringLiteral("/files/%1").arg(file).toStdString(), headers, body, "application/json");
        // 0 is no HTTP status, so a request that got no answer fails the caller's comparison with
        // 200.
        return result ? result->status : 0;
    }

    // Constructed with the fixture and so before SetUp, which needs its host, and destroyed after
    // TearDown, which needs it as well.
    dev::ScopedDevService m_service;
    QProcessEnvironment m_environment;
};

// Follows one domain through its states in order: refused without a sign-in, registered and
// listed, changed from outside, then taken over by a user of another role. The later steps build
// on the earlier ones, so they cannot be reordered freely.
TEST_F(ProgramTest, RegistersListsAndReportsTheChangesMadeElsewhere)
{
    // Not signed in to FerrowOSX: nothing is registered, and the user learns why.
    const ProgramRun refused = run({QStringLiteral("register"), domain()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Sign in to %1 with FerrowOSX first.").arg(domain()))) << refused.err.toStdString();
    // The listing fails as well, which shows that the refused registration did not leave a domain
    // behind.
    EXPECT_EQ(run({QStringLiteral("ls"), domain()}).status, 1);

    signIn(m_service.demoLogin());
    const ProgramRun registered = run({QStringLiteral("register"), domain()});
    ASSERT_EQ(registered.status, 0) << registered.err.toStdString();
    // The whole output is compared, so a second line would fail here. Where the bus can start the
    // service from a service file, "register" adds a "served" line, as
    // RegisteringMountsThroughTheBusAndASignInResumesTheWaitingUploads expects.
    EXPECT_EQ(registered.out, QStringList{QStringLiteral("registered\t%1\t%2").arg(domain(), m_service.demoLogin())});

    const ProgramRun root = run({QStringLiteral("ls"), domain()});
    ASSERT_EQ(root.status, 0) << root.err.toStdString();
    ASSERT_EQ(root.out.size(), m_service.projectItemsOf().size() + 1); // the projects and the own folder
    const QString bundle = common::Bundle::identifier();
    // A listed line holds identifier, kind, size, name and a last field of names joined by commas;
    // a folder has a dash for its size. arg() replaces both %1 marks with the same bundle
    // identifier.
    EXPECT_EQ(root.out[0], QStringLiteral("200\tfolder\t-\tDesign Review\t%1.projectFolder,%1.projectWithOwner").arg(bundle));
    EXPECT_TRUE(root.out.last().startsWith(QStringLiteral("01\tfolder\t"))) << root.out.last().toStdString();

    // A folder of 450 children is asked for page by page, up to the empty page after the last.
    httplib::Client client(m_service.ipv4BaseUrl().toStdString());
    // Filled through the service's own interface before the listing starts, so that the paging
    // below meets a folder that no longer changes.
    const auto filled = client.Post("/dev/fill", {{"Authorization", m_service.bearerHeader().toStdString()}},
                                    R"({"folder":"200","count":450})", "application/json");
    ASSERT_TRUE(filled && filled->status == 200);
    const ProgramRun folder = run({QStringLiteral("ls"), domain(), QStringLiteral("200")});
    ASSERT_EQ(folder.status, 0) << folder.err.toStdString();
    // At least 450 and not exactly, since the folder can hold children besides the filled ones.
    EXPECT_GE(folder.out.size(), 450);
    QStringList offsets;
    for (const auto &request : m_service.log().findAll(QStringLiteral("GET"), QStringLiteral("/folders/200/children")))
        offsets.append(request.queryValue(QStringLiteral("offset")));
    // A page is asked for while the one before is on its way: they may come in another order.
    std::sort(offsets.begin(), offsets.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    // With pages of 200, offsets 0 and 200 bring full pages, 400 brings the remaining 50 and
    // whatever else the folder holds, and 600 is the empty page that ends the listing. The exact
    // list also shows that no page was asked for twice. The offsets are sorted as numbers, because
    // as text "1000" would come before "200".
    EXPECT_EQ(offsets, (QStringList{QStringLiteral("0"), QStringLiteral("200"), QStringLiteral("400"), QStringLiteral("600")}));

    // A rename on the web is reported with a new anchor; the user's own rename through the
    // suite's programs is not.
    const ProgramRun anchor = run({QStringLiteral("anchor"), domain()});
    ASSERT_EQ(anchor.status, 0) << anchor.err.toStdString();
    ASSERT_EQ(anchor.out.size(), 1);
    // The anchor is the first field of the line. It is taken before both renames, so both of them
    // lie after it and a difference in the report comes from who made them.
    const QString since = anchor.out[0].section(QLatin1Char('\t'), 0, 0);
    ASSERT_EQ(rename(m_service.demoLogin(), QStringLiteral("202"), QStringLiteral("from-the-web.md"), false), 200);
    // Must succeed like the one before it: a rename that did not happen would be absent from the
    // report too, and its absence would prove nothing.
    ASSERT_EQ(rename(m_service.demoLogin(), QStringLiteral("203"), QStringLiteral("from-my-app.mp4"), true), 200);
    const ProgramRun changes = run({QStringLiteral("changes"), domain(), QStringLiteral("--since"), since});
    ASSERT_EQ(changes.status, 0) << changes.err.toStdString();
    // One line for the web's rename and one for the closing anchor. Had the user's own rename of
    // 203 been reported, there would be three.
    ASSERT_EQ(changes.out.size(), 2);
    EXPECT_TRUE(changes.out[0].startsWith(QStringLiteral("updated\t202\tfile\t"))) << changes.out[0].toStdString();
    EXPECT_TRUE(changes.out[0].endsWith(QStringLiteral("\tfrom-the-web.md")));
    EXPECT_TRUE(changes.out[1].startsWith(QStringLiteral("anchor\t")));
    // The new anchor has to differ from the old one, or the next call would start from the same
    // point and report the rename again.
    EXPECT_NE(changes.out[1].section(QLatin1Char('\t'), 1, 1), since);

    // A partner has no folder of their own.
    m_service.state().updateUser(QStringLiteral("taro"), [](QJsonObject &user) { user.insert(QStringLiteral("role"), QStringLiteral("partner")); });
    // The role is changed first, so the credential and the registration that follow are made for a
    // user who is a partner already. Registering the same domain again moves it from the demo user
    // to this one.
    signIn(QStringLiteral("taro"));
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);
    const ProgramRun partner = run({QStringLiteral("ls"), domain()});
    ASSERT_EQ(partner.status, 0) << partner.err.toStdString();
    QStringList identifiers;
    for (const QString &line : partner.out)
        identifiers.append(line.section(QLatin1Char('\t'), 0, 0));
    // The exact list of first fields: two projects and no "01", the identifier under which the
    // demo user's own folder came last.
    EXPECT_EQ(identifiers, (QStringList{QStringLiteral("200"), QStringLiteral("400")}));
}

// Uses "watch" as a provider that stays running, and needs it to be listening before the notice is
// posted.
TEST_F(ProgramTest, ASoftwareUpdateEndsARunningProviderAndRemovesItsDomain)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);

    QProcess watching;
    start(watching, {QStringLiteral("watch"), domain()});
    // There is no event loop here, so a QProcess takes in output only while one of its wait
    // functions runs. Waiting in slices of 100 ms lets the condition be looked at again and again
    // until the 30 seconds are over; a slice that ends without output is not an error.
    ASSERT_TRUE(waitUntil([&] {
        watching.waitForReadyRead(100);
        return watching.canReadLine();
    }, std::chrono::seconds(30)));
    // The notice goes out after this line has arrived, because a D-Bus signal is not kept for a
    // program that starts to listen later.
    EXPECT_TRUE(watching.readLine().startsWith("watching\t"));

    ASSERT_TRUE(DistributedNotificationCenter::defaultCenter()->post(QStringLiteral("com.brindlecove.ferrow.macos.classic.will.update.software")));
    ASSERT_TRUE(watching.waitForFinished(ferrow::test::scaledMs(30000)));
    EXPECT_EQ(watching.exitStatus(), QProcess::NormalExit);
    // Being ended by an update counts as success, so the exit code is 0 and not the 1 of a
    // failure.
    EXPECT_EQ(watching.exitCode(), 0);

    // The domain is gone: the provider no longer serves it.
    const ProgramRun after = run({QStringLiteral("ls"), domain()});
    // This is a new process, so its refusal shows that the removal was stored and not merely known
    // to the provider that has ended.
    EXPECT_EQ(after.status, 1);
    EXPECT_TRUE(after.err.contains(QStringLiteral("The domain %1 is not registered.").arg(domain()))) << after.err.toStdString();
}

// Covers two ways to the same domain: a direct D-Bus call to the running service, and "action"
// commands that are given a path below the domain's folder.
TEST_F(ProgramTest, TheServiceAnswersOnTheSessionBusAndTakesTheActionsOfPaths)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);

    // The session's display, whose clipboard the copy actions fill (through a program of their
    // own: the service itself holds no display).
    test::PrivateDisplay display;
    ASSERT_TRUE(display.isRunning()) << "Xvfb is not installed";
    useDisplay(display);
    // Declared after the display, so if an assertion ends the test early the process is destroyed,
    // and with it killed, before the X server goes.
    QProcess serving;
    start(serving, {QStringLiteral("serve")});
    ASSERT_TRUE(waitUntil([&] {
        serving.waitForReadyRead(100);
        return serving.canReadLine();
    }, std::chrono::seconds(30))) << serving.readAllStandardError().toStdString();
    // The call below is sent after this line was read, so it meets a service that has already
    // announced itself on the bus.
    EXPECT_EQ(serving.readLine(), "serving\tcom.brindlecove.ferrow.FileProvider\n");

    QDBusMessage domains = QDBusMessage::createMethodCall(QStringLiteral("com.brindlecove.ferrow.FileProvider"),
                                                          QStringLiteral("/com/brindlecove/ferrow/FileProvider"),
                                                          QStringLiteral("com.brindlecove.ferrow.FileProvider"), QStringLiteral("Domains"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(domains, QDBus::Block, ferrow::test::scaledMs(30'000));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QVariantMap served;
    // QtDBus delivers the map inside the reply as an undecoded QDBusArgument, so it has to be
    // streamed into a QVariantMap. Its keys are the names of the domains.
    reply.arguments().value(0).value<QDBusArgument>() >> served;
    EXPECT_EQ(served.keys(), QStringList{domain()});

    const QString mount = Paths::homeDirectory() + QStringLiteral("/Ferrow/") + domain();
    const ProgramRun copied = run({QStringLiteral("action"), QStringLiteral("copy-url"), mount + QStringLiteral("/Design Review/Meetings")});
    EXPECT_EQ(copied.status, 0) << copied.err.toStdString();
    const QString page = QStringLiteral("http://%1/f/").arg(domain());
    QString clipboard;
    // The clipboard is filled by another program, which may finish after the action has returned,
    // so a new reader process looks again until the address appears. The reader gets m_environment
    // and with it the private display, and so does not see the clipboard of the desktop the tests
    // run on.
    EXPECT_TRUE(waitUntil([&] {
        QProcess reader;
        reader.setProcessEnvironment(m_environment);
        reader.start(QStringLiteral(FERROW_CLIPBOARD_READER));
        reader.waitForFinished(ferrow::test::scaledMs(30000));
        clipboard = QString::fromUtf8(reader.readAllStandardOutput());
        return clipboard.startsWith(page);
    }, std::chrono::seconds(60))) << clipboard.toStdString();
    // As the file managers' entries call it: the path after "--".
    const ProgramRun fromMenu = run({QStringLiteral("action"), QStringLiteral("copy-url"), QStringLiteral("--"), mount + QStringLiteral("/Design Review")});
    EXPECT_EQ(fromMenu.status, 0) << fromMenu.err.toStdString();
    const ProgramRun missing = run({QStringLiteral("action"), QStringLiteral("copy-url"), mount + QStringLiteral("/Design Review/none")});
    EXPECT_EQ(missing.status, 1);
    // The message names just the last part of the path, the one that was not found, between
    // typographic quotation marks written here as escapes.
    EXPECT_TRUE(missing.err.contains(QStringLiteral("No item \u201cnone\u201d there."))) << missing.err.toStdString();
    // A path outside the domain's folder gives 2, so a caller can tell it from 1, the status for a
    // path inside the domain that names no item.
    EXPECT_EQ(run({QStringLiteral("action"), QStringLiteral("copy-url"), QStringLiteral("/tmp/elsewhere")}).status, 2);

    serving.terminate();
    ASSERT_TRUE(serving.waitForFinished(ferrow::test::scaledMs(30000)));
    // terminate() sends SIGTERM. QProcess would report a crash if the signal itself had killed the
    // program, so a normal exit shows that the program handled it and ended by itself.
    EXPECT_EQ(serving.exitStatus(), QProcess::NormalExit);
}

// Takes one file through its life: created, replaced, downloaded, moved and trashed. Its
// identifier from the first upload is used in the later steps, and the results are checked against
// the service and not just against the program's output.
TEST_F(ProgramTest, PutsGetsMovesAndTrashesFromTheCommandLine)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);
    const QString folder = scratchDir(QStringLiteral("program-files"));
    // Answers the path so that the call can stand directly in an argument list. Writing a name
    // again replaces the local file, which turns the second put into a new version.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    };
    // Asks the service directly, without the program. An answer other than 200, or none, gives an
    // empty object, which is how the trashed file is recognised further down.
    const auto itemJson = [&](const QString &id) {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto answer = client.Get(("/items/" + id).toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}});
        return answer && answer->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object() : QJsonObject();
    };

    // A file, and the same name again: a new version of the same file.
    const ProgramRun put = run({QStringLiteral("put"), domain(), write(QStringLiteral("notes.txt"), "first"), QStringLiteral("01")});
    ASSERT_EQ(put.status, 0) << put.err.toStdString();
    ASSERT_EQ(put.out.size(), 1);
    const QStringList created = put.out.first().split(QLatin1Char('\t'));
    ASSERT_GE(created.size(), 5);
    // Leaves out field 1, the identifier, since the service chooses it and it cannot be known
    // beforehand. The 5 is the size of "first".
    EXPECT_EQ(created.mid(0, 1) + created.mid(2), QStringList({QStringLiteral("created"), QStringLiteral("file"), QStringLiteral("5"), QStringLiteral("notes.txt")}));
    const QString id = created.at(1);
    const ProgramRun again = run({QStringLiteral("put"), domain(), write(QStringLiteral("notes.txt"), "second!"), QStringLiteral("01")});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    // Same identifier and version 2 together: the second upload went into the existing file and
    // did not create another one of the same name.
    EXPECT_EQ(again.out.first().split(QLatin1Char('\t')).value(1), id);
    EXPECT_EQ(itemJson(id).value(QStringLiteral("version")).toInt(), 2);

    // The target names a file that does not exist yet, so the download takes exactly that name.
    // AGetNeverReplacesAFileOfTheUser covers a folder as the target and a name that is taken.
    const ProgramRun got = run({QStringLiteral("get"), domain(), id, folder + QStringLiteral("/copy.txt")});
    ASSERT_EQ(got.status, 0) << got.err.toStdString();
    QFile copy(folder + QStringLiteral("/copy.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("second!"));

    const ProgramRun made = run({QStringLiteral("mkdir"), domain(), QStringLiteral("01"), QStringLiteral("Reports")});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    const QString reports = made.out.value(0).split(QLatin1Char('\t')).value(1);
    // The identifier is read from the same line, so this checks the other fields: the kind, the
    // dash in place of a size, and the name.
    EXPECT_TRUE(made.out.value(0).startsWith(QStringLiteral("created\t%1\tfolder\t-\tReports").arg(reports))) << made.out.value(0).toStdString();

    // Moved and renamed in one call.
    const ProgramRun moved = run({QStringLiteral("mv"), domain(), id, reports, QStringLiteral("final.txt")});
    ASSERT_EQ(moved.status, 0) << moved.err.toStdString();
    const QJsonObject now = itemJson(id);
    EXPECT_EQ(now.value(QStringLiteral("name")).toString(), QStringLiteral("final.txt"));
    EXPECT_EQ(now.value(QStringLiteral("parent")).toObject().value(QStringLiteral("id")).toString(), reports);

    // Trashed; a viewer's file is refused without asking the service to trash it.
    const ProgramRun trashed = run({QStringLiteral("rm"), domain(), id});
    ASSERT_EQ(trashed.status, 0) << trashed.err.toStdString();
    // The service no longer answers 200 for a trashed item, so the object is empty.
    EXPECT_TRUE(itemJson(id).isEmpty());
    const ProgramRun refused = run({QStringLiteral("rm"), domain(), QStringLiteral("402")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("may not be deleted"))) << refused.err.toStdString();
    // The log shows that no DELETE reached the service, so the refusal came from the program's own
    // check of the item and not from an answer to an attempt.
    EXPECT_EQ(m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/files/402")), 0);
}

// A fresh process knows no project until a root listing: what lies below the user's own folder
// takes its role from that folder, asked of the service, for a new file, a new folder and new
// contents alike.
TEST_F(ProgramTest, ChangesBelowTheUsersOwnFolderNeedNoListingFirst)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);
    const QString folder = scratchDir(QStringLiteral("program-own-folder"));
    const QString source = folder + QStringLiteral("/h.bin");
    ASSERT_TRUE(writeFile(source, "first"));

    // Into Drafts (104), in the user's own folder.
    const ProgramRun put = run({QStringLiteral("put"), domain(), source, QStringLiteral("104")});
    EXPECT_EQ(put.status, 0) << put.err.toStdString();
    const ProgramRun made = run({QStringLiteral("mkdir"), domain(), QStringLiteral("104"), QStringLiteral("sub")});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    const QString sub = made.out.value(0).split(QLatin1Char('\t')).value(1);
    // Checked before it is used, because an empty identifier would go to the next put as its
    // target and hide where the failure began.
    ASSERT_FALSE(sub.isEmpty());
    const ProgramRun created = run({QStringLiteral("put"), domain(), source, sub});
    ASSERT_EQ(created.status, 0) << created.err.toStdString();
    const QString id = created.out.value(0).split(QLatin1Char('\t')).value(1);
    ASSERT_TRUE(writeFile(source, "second!"));
    // The same source name into the same new folder: this has to find the file of the put before
    // it and give it a second version, although this process has listed nothing.
    const ProgramRun replaced = run({QStringLiteral("put"), domain(), source, sub});
    ASSERT_EQ(replaced.status, 0) << replaced.err.toStdString();
    EXPECT_EQ(replaced.out.value(0).split(QLatin1Char('\t')).value(1), id);
    httplib::Client client(m_service.ipv4BaseUrl().toStdString());
    const auto item = client.Get(("/items/" + id).toStdString(), {{"Authorization", m_service.bearerHeader().toStdString()}});
    ASSERT_TRUE(item && item->status == 200);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(item->body)).object().value(QStringLiteral("version")).toInt(), 2);
}

// Covers both forms of target: a folder, where the program may choose another name, and a full
// file name, where it may not and has to refuse.
TEST_F(ProgramTest, AGetNeverReplacesAFileOfTheUser)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);
    const QString folder = scratchDir(QStringLiteral("program-no-replace"));
    const QString own = folder + QStringLiteral("/Welcome.txt");
    ASSERT_TRUE(writeFile(own, "the user's own"));
    // Gives a text that no test file holds when the file cannot be opened, so an absent file is
    // not mistaken for an empty one.
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };

    // Into the folder: the service's file takes a stamped name beside the user's.
    const ProgramRun got = run({QStringLiteral("get"), domain(), QStringLiteral("101"), folder});
    ASSERT_EQ(got.status, 0) << got.err.toStdString();
    EXPECT_EQ(contents(own), QByteArray("the user's own"));
    // The last field of the output is the path the file was stored at. The test cannot work it
    // out, because the stamp depends on the time.
    const QString stored = got.out.value(0).split(QLatin1Char('\t')).last();
    // The stamp is fourteen digits, set between the base name and the suffix, so the file keeps
    // its type.
    EXPECT_TRUE(QFileInfo(stored).fileName().contains(QRegularExpression(QStringLiteral("^Welcome \\d{14}\\.txt$")))) << stored.toStdString();
    EXPECT_NE(contents(stored), QByteArray("(missing)"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);

    // Under a name given that is taken: refused, and the temporary folder keeps nothing.
    const ProgramRun refused = run({QStringLiteral("get"), domain(), QStringLiteral("101"), own});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("not replaced"))) << refused.err.toStdString();
    EXPECT_EQ(contents(own), QByteArray("the user's own"));
    const QString temporary = temporaryFolder();
    // Names beginning with a dot are listed only with QDir::Hidden. The lock file stays by design,
    // so exactly that one entry is expected, and a leftover partial download would show beside it.
    EXPECT_EQ(QDir(temporary).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".lock")});
}

// Five processes want the same name in the same folder at nearly the same time. Choosing a free
// name and taking it must not come apart, or two of them would end up with one file.
TEST_F(ProgramTest, GetsOfOneItemIntoOneFolderSideBySideEachKeepTheirFile)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);
    const QString folder = scratchDir(QStringLiteral("program-side-by-side"));
    constexpr int Gets = 5;
    // Held by pointer because a QProcess can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < Gets; ++i) {
        programs.push_back(std::make_unique<QProcess>());
        start(*programs.back(), {QStringLiteral("get"), domain(), QStringLiteral("101"), folder});
    }
    QStringList stored;
    // The programs were all started before the first wait, so they run at the same time; waiting
    // for them in turn does not make them follow one another.
    for (const auto &program : programs) {
        ASSERT_TRUE(program->waitForFinished(ferrow::test::scaledMs(60000)));
        EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
        stored << QString::fromUtf8(program->readAllStandardOutput()).trimmed().split(QLatin1Char('\t')).last();
    }
    // Two programs reporting one path would shrink the list below five. The count of files in the
    // folder is then compared with the same number, so a report without its own file shows as
    // well.
    stored.removeDuplicates();
    EXPECT_EQ(stored.size(), Gets) << stored.join(QLatin1Char(' ')).toStdString();
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), Gets) << files.join(QLatin1Char(' ')).toStdString();
    for (const QString &name : files) {
        // Three forms are accepted: the plain name for the one that came first, the name with a
        // stamp, and the stamp followed by a counter for programs that find the stamped name taken
        // too.
        EXPECT_TRUE(name.contains(QRegularExpression(QStringLiteral("^Welcome( \\d{14}( \\d+)?)?\\.txt$")))) << name.toStdString();
        // A name that was taken but not filled with the download would be a file of size 0.
        EXPECT_GT(QFileInfo(QDir(folder).filePath(name)).size(), 0) << name.toStdString();
    }
}

TEST_F(ProgramTest, FailuresSayWhatHappened)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);
    const QString folder = scratchDir(QStringLiteral("program-failures"));
    const QString file = folder + QStringLiteral("/upload.txt");
    ASSERT_TRUE(writeFile(file, "contents"));
    // Builds an error answer in the service's own form. The program takes the code and the message
    // from it, and both appear in the text expected for the refused upload.
    const auto refusal = [](int status, const char *code, const char *message) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("status"), status},
                           {QStringLiteral("code"), QString::fromLatin1(code)}, {QStringLiteral("message"), QString::fromLatin1(message)}};
    };
    // A case holds the fault to set, the command to run and the text that must come out. Its name
    // appears in the failure message, as the loop would not show otherwise which case failed.
    const struct
    {
        const char *name;
        dev::Fault fault;
        QStringList arguments;
        // A piece of the expected message. It ends after the colon where the rest depends on the
        // connection or the storage and is not fixed.
        QString said;
    } cases[] = {
        {"refused", dev::Fault::on("POST", "/files/s3/multipartupload").respondWithJson(403, refusal(403, "forbidden_403", "You may not upload here.")),
         {QStringLiteral("put"), domain(), file, QStringLiteral("01")},
         QStringLiteral("Cannot upload: The service refused the request (HTTP status 403, forbidden_403). You may not upload here.")},
        {"failed", dev::Fault::on("POST", "/files/s3/multipartupload").respondWithJson(500, refusal(500, "internal_server_error", "Boom.")),
         {QStringLiteral("put"), domain(), file, QStringLiteral("01")},
         QStringLiteral("Cannot upload: The service failed (HTTP status 500). Boom.")},
        {"lost", dev::Fault::on("POST", "/files/s3/multipartupload").dropConnection(),
         {QStringLiteral("put"), domain(), file, QStringLiteral("01")}, QStringLiteral("Cannot upload: No answer came from the service: ")},
        {"download refused", dev::Fault::on("GET", "/download/.*").respondWith(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml"),
         {QStringLiteral("get"), domain(), QStringLiteral("101"), folder}, QStringLiteral("Cannot download: ")},
        {"download failed", dev::Fault::on("GET", "/download/.*").respondWith(500, "<Error><Code>InternalError</Code></Error>", "application/xml"),
         {QStringLiteral("get"), domain(), QStringLiteral("101"), folder}, QStringLiteral("Cannot download: ")},
    };
    for (const auto &c : cases) {
        // The fault exists for one run alone. Three cases set theirs on the same address, so one
        // left in place could answer for the next.
        const int fault = m_service.faults().add(c.fault);
        const ProgramRun ran = run(c.arguments);
        m_service.faults().remove(fault);
        EXPECT_EQ(ran.status, 1) << c.name;
        EXPECT_TRUE(ran.err.contains(c.said)) << c.name << ": " << ran.err.toStdString();
        // These two texts must not appear in any case: the service was reached, even where it
        // dropped the connection, so the message has to tell what happened after that.
        EXPECT_FALSE(ran.err.contains(QStringLiteral("cannot be reached"))) << c.name << ": " << ran.err.toStdString();
        EXPECT_FALSE(ran.err.contains(QStringLiteral("only be called once"))) << c.name << ": " << ran.err.toStdString();
    }
}

TEST_F(ProgramTest, AnInterruptCancelsTheDownloadInFlight)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);
    // Holds the answer back for five seconds, which leaves time for the signal to arrive while the
    // download is still open.
    const int slow = m_service.faults().add(dev::Fault::on("GET", "/download/.*").after(std::chrono::seconds(5)));
    QProcess program;
    start(program, {QStringLiteral("get"), domain(), QStringLiteral("101"), scratchDir(QStringLiteral("program-interrupt"))});
    // The signal is sent after the service has logged the request. Sent earlier, it could end the
    // program before there was a download to cancel.
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count(QStringLiteral("GET"), QStringLiteral("/download/.*")) > 0; }));
    program.terminate(); // SIGTERM, handled as Ctrl-C is
    ASSERT_TRUE(program.waitForFinished(ferrow::test::scaledMs(30000)));
    m_service.faults().remove(slow);
    // 130 is 128 + 2, the shell's status for a program ended by SIGINT. The program exits with it
    // by itself, for SIGTERM as well.
    EXPECT_EQ(program.exitCode(), 130);
    EXPECT_TRUE(QString::fromUtf8(program.readAllStandardError()).contains(QStringLiteral("cancelled"))) << "";
}

TEST_F(ProgramTest, TheNextGetContinuesADownloadCutOffBefore)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);
    const QString folder = scratchDir(QStringLiteral("program-resume"));
    // 4 MiB, large enough for a cut in the middle of the body to leave a part worth continuing.
    const QByteArray bytes = pattern(4 * 1024 * 1024, 7, 253);
    const QString id = putSource(folder, bytes);
    ASSERT_FALSE(id.isEmpty());

    // Every try of the first get is cut off, its retries included.
    const int drop = m_service.faults().add(dev::Fault::on("GET", "/download/.*").dropMidBody());
    const ProgramRun cut = run({QStringLiteral("get"), domain(), id, folder + QStringLiteral("/copy.bin")});
    // Removed before the second get, which has to be able to finish.
    m_service.faults().remove(drop);
    EXPECT_EQ(cut.status, 1);
    const ProgramRun resumed = run({QStringLiteral("get"), domain(), id, folder + QStringLiteral("/copy.bin")});
    ASSERT_EQ(resumed.status, 0) << resumed.err.toStdString();

    QFile copy(folder + QStringLiteral("/copy.bin"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 4 MiB arrays on a failure.
    EXPECT_TRUE(copy.readAll() == bytes);
    const auto last = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/download/.*"));
    ASSERT_TRUE(last.has_value());
    // HTTP header names do not depend on case, so they are stored in lower case and can be looked
    // up in one spelling.
    QMap<QByteArray, QByteArray> headers;
    for (const auto &[name, value] : last->headers)
        headers.insert(name.toLower(), value);
    EXPECT_TRUE(headers.value("range").startsWith("bytes=")) << headers.value("range").toStdString();
    // With If-Range the server sends the rest only while the file is still the same, and the whole
    // file otherwise. Without it, the first half of an old version could be joined to the second
    // half of a new one.
    EXPECT_FALSE(headers.value("if-range").isEmpty());
    // The domain's temporary folder keeps nothing of it.
    const QString temporary = temporaryFolder();
    // Folders are listed too, so an empty one left behind by the download would also show.
    QStringList left = QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.removeAll(QStringLiteral(".lock")); // held by every run of the domain
    EXPECT_EQ(left, QStringList());
}

namespace {

// Whether a FUSE file system is mounted at the folder, from the kernel's table.
bool isMountPoint(const QString &folder)
{
    // Reads the kernel's table and does not touch the folder itself, so the answer is also right
    // for a mount whose program is dead and which answers calls with an error.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The kernel writes a space in a path as the four characters \040 in this table, because
    // spaces separate its fields. A folder "/home/a b" is therefore looked for as "/home/a\040b".
    const QByteArray wanted = QFile::encodeName(folder).replace(" ", "\\040");
    for (const QByteArray &line : table.readAll().split('\n')) {
        // Field 4, counted from 0, is the mount point. It is compared as a whole, so a mount below
        // the folder or beside it does not match.
        if (line.split(' ').value(4) == wanted)
            return true;
    }
    return false;
}

// The mount's first line, or none when the program ended without one or said nothing for 100 s
// (however long a busy machine takes to mount).
QString mountedLine(QProcess &mounting)
{
    // Looking at the state as well ends the wait at once when the program refuses to mount, and
    // does not use up the 100 seconds.
    const bool answered = waitUntil([&] {
        mounting.waitForReadyRead(100);
        return mounting.canReadLine() || mounting.state() == QProcess::NotRunning;
    }, std::chrono::seconds(100));
    // A program that ended without printing has nothing to read, so the result is empty there too.
    // Callers compare with the full expected line and fail in both cases.
    return answered ? QString::fromUtf8(mounting.readLine()) : QString();
}

// Checks the two things a mount without root rights needs: access to the FUSE device and the
// helper that mounts for the user. `reason` is written only when the answer is false.
bool canMount(QString *reason)
{
    QFile device(QStringLiteral("/dev/fuse"));
    if (!device.open(QIODevice::ReadWrite)) {
        *reason = QStringLiteral("/dev/fuse does not open read-write");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) {
        *reason = QStringLiteral("fusermount3 is not installed");
        return false;
    }
    return true;
}

} // namespace

// Mounts at the same folder three times and ends the mount in a different way each time. It begins
// with the refusal, while the folder is still an ordinary one that a file can be put into.
TEST_F(ProgramTest, MountShowsTheDomainUntilASignalAnUpdateOrASignOut)
{
    QString reason;
    if (!canMount(&reason))
        FERROW_SKIP_OR_FAIL_WITHOUT(reason.toStdString());
    // No "register" comes before the mounts in this test: after a sign-in, the mount command is
    // enough.
    signIn(m_service.demoLogin());
    const QString folder = Paths::homeDirectory() + QStringLiteral("/Ferrow/") + domain();

    // A folder that holds anything is not mounted over.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString left = folder + QStringLiteral("/left.txt");
    ASSERT_TRUE(writeFile(left));
    const ProgramRun refused = run({QStringLiteral("mount"), domain()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("%1 is not empty").arg(folder))) << refused.err.toStdString();
    // Has to go again, or the mounts that follow would be refused for the same reason.
    ASSERT_TRUE(QFile::remove(left));

    // Ended by a signal, a coming software update, then a sign-out.
    const QString ends[] = {QString(), QStringLiteral("com.brindlecove.ferrow.macos.classic.will.update.software"),
                            QStringLiteral("com.brindlecove.ferrow.macos.classic.did.logout")};
    // The sign-out stands last because it deletes the credential, which the other two rounds need
    // for their mounts. The empty entry stands for the signal, as there is no notice to post for
    // it.
    for (const QString &end : ends) {
        QProcess mounting;
        start(mounting, {QStringLiteral("mount"), domain()});
        // The line or the program's end, however long a busy machine takes to mount.
        ASSERT_TRUE(waitUntil([&] {
            mounting.waitForReadyRead(100);
            return mounting.canReadLine() || mounting.state() == QProcess::NotRunning;
        }, std::chrono::seconds(100))) << "neither mounted nor ended";
        ASSERT_TRUE(mounting.canReadLine()) << mounting.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(mounting.readLine()), QStringLiteral("mounted\t%1\t%2\n").arg(domain(), folder));
        EXPECT_TRUE(isMountPoint(folder));

        EXPECT_TRUE(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains(QStringLiteral("Design Review")));
        QFile notes(folder + QStringLiteral("/Design Review/Meetings/notes-week14.md"));
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly)) << notes.errorString().toStdString();
        const QByteArray text = notes.readAll();
        EXPECT_FALSE(text.isEmpty());
        // The size the mount reports must be the number of bytes it delivers, since many programs
        // read no further than the reported size.
        EXPECT_EQ(text.size(), QFileInfo(notes).size());
        // Closed before the mount is told to end, as a file still open would keep the mount busy.
        notes.close();

        if (end.endsWith(QLatin1String("did.logout"))) {
            // FerrowOSX posts the notice when it quits too; its sign-out deletes the credential
            // first. A quit leaves the mount.
            ASSERT_TRUE(DistributedNotificationCenter::defaultCenter()->post(end));
            // Output is gathered over the turns of the loop, because the message may arrive in
            // pieces. The loop also stops when the program ends, so a mount that wrongly went away
            // shows at once in the checks that follow.
            QByteArray said;
            ASSERT_TRUE(waitUntil([&] {
                mounting.waitForReadyRead(100);
                said += mounting.readAllStandardError();
                return said.contains("stays mounted") || mounting.state() == QProcess::NotRunning;
            }, std::chrono::seconds(100))) << said.toStdString();
            EXPECT_TRUE(said.contains("FerrowOSX quit without signing out")) << said.toStdString();
            EXPECT_TRUE(isMountPoint(folder));
            EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Design Review")));
            // With the credential gone, the same notice, posted again below, now means a sign-out
            // and ends the mount.
            kvt::FerrowCredential::deleteCredentialWithIdentifier(domain());
        }
        if (end.isEmpty())
            mounting.terminate();
        else
            ASSERT_TRUE(DistributedNotificationCenter::defaultCenter()->post(end));
        ASSERT_TRUE(mounting.waitForFinished(ferrow::test::scaledMs(100000)));
        EXPECT_EQ(mounting.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(mounting.exitCode(), 0) << mounting.readAllStandardError().toStdString();
        // The folder has to be free before the next round mounts there, so the program may not
        // exit with its mount still in place.
        EXPECT_FALSE(isMountPoint(folder)) << end.toStdString();
    }
    // The sign-out forgot the user: the domain serves nobody until the next registration.
    EXPECT_EQ(run({QStringLiteral("ls"), domain()}).status, 1);
}

// Makes a dead mount by killing the program, proves that it is dead, and then expects the next run
// to clear it and put its own in its place.
TEST_F(ProgramTest, AMountAKilledRunLeftIsTakenAwayNotMountedOver)
{
    QString reason;
    if (!canMount(&reason))
        FERROW_SKIP_OR_FAIL_WITHOUT(reason.toStdString());
    signIn(m_service.demoLogin());
    const QString folder = Paths::homeDirectory() + QStringLiteral("/Ferrow/") + domain();

    // Killed: the kernel keeps a mount that answers every call with ENOTCONN, but for what
    // its caches still hold (the folder's attributes, looked at just before).
    QProcess killed;
    start(killed, {QStringLiteral("mount"), domain()});
    ASSERT_EQ(mountedLine(killed), QStringLiteral("mounted\t%1\t%2\n").arg(domain(), folder)) << killed.readAllStandardError().toStdString();
    struct stat attributes;
    // Brings the folder's attributes into the kernel's cache, so that the same call can still
    // succeed after the program has been killed.
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &attributes), 0);
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(ferrow::test::scaledMs(30000)));
    ASSERT_TRUE(isMountPoint(folder));
    ASSERT_FALSE(QDir(folder).exists(QStringLiteral("Design Review")));
    // Still succeeds from the cache although the lookup just before it failed. Looking at the
    // folder's attributes is therefore not enough to tell a dead mount from a live one.
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &attributes), 0);

    // The next run takes it away and mounts once: one mount at the folder, and it answers.
    QProcess again;
    start(again, {QStringLiteral("mount"), domain()});
    ASSERT_EQ(mountedLine(again), QStringLiteral("mounted\t%1\t%2\n").arg(domain(), folder)) << again.readAllStandardError().toStdString();
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    // The spaces around the path make it match a whole field and not the beginning of a longer
    // path. A count of 2 would mean that the new mount lies on top of the dead one.
    EXPECT_EQ(table.readAll().count(" " + QFile::encodeName(folder).replace(" ", "\\040") + " "), 1);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains(QStringLiteral("Design Review")));
    again.terminate();
    ASSERT_TRUE(again.waitForFinished(ferrow::test::scaledMs(100000)));
    EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
    EXPECT_FALSE(isMountPoint(folder));
}

// A file closed in the mount is on the local disk: killed (SIGKILL) while its upload waits for
// the storage, the mount's next run uploads it, byte for byte.
TEST_F(ProgramTest, AClosedFileSurvivesAKilledMountAndReachesTheServiceFromTheNextRun)
{
    QString reason;
    if (!canMount(&reason))
        FERROW_SKIP_OR_FAIL_WITHOUT(reason.toStdString());
    signIn(m_service.demoLogin());
    const QString folder = Paths::homeDirectory() + QStringLiteral("/Ferrow/") + domain();
    std::promise<void> release;
    // Set before the mount starts, so that no upload can slip through to the storage ahead of it.
    // A matching PUT waits until `release` is given its value.
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));

    QProcess killed;
    start(killed, {QStringLiteral("mount"), domain()});
    ASSERT_EQ(mountedLine(killed), QStringLiteral("mounted\t%1\t%2\n").arg(domain(), folder)) << killed.readAllStandardError().toStdString();
    // The user's own folder: the one holding Welcome.txt.
    QString own;
    // The test does not know the name the own folder is shown under, so it finds the folder by a
    // file it holds.
    for (const QString &name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + name + QStringLiteral("/Welcome.txt")))
            own = folder + QLatin1Char('/') + name;
    }
    ASSERT_FALSE(own.isEmpty());
    // The 17 bytes beyond 3 MiB make the length no multiple of a usual block size, so a lost or
    // padded end would show in the comparison.
    const QByteArray bytes = pattern(3 * 1024 * 1024 + 17, 7, 251);
    ASSERT_TRUE(writeFile(own + QStringLiteral("/survivor.bin"), bytes));
    // Once the fault has been applied, the upload has reached the storage and is held there: the
    // file is closed, and its contents are not stored yet. The kill belongs exactly in this state.
    ASSERT_TRUE(test::waitUntil([&] { return m_service.faults().appliedCount(held) > 0; }));
    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(ferrow::test::scaledMs(30000)));
    // Lets the held request go after its sender is dead. The fault is then removed, so the uploads
    // of the next run are not held.
    release.set_value();
    m_service.faults().remove(held);

    // Answers the identifier of the uploaded file, or an empty string when it is not listed or the
    // service did not answer. It asks the service directly, since the mount could show the file
    // from the local disk alone.
    const auto stored = [&]() -> QString {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const auto answer = client.Get("/folders/0/children?offset=0&limit=1000", {{"Authorization", m_service.bearerHeader().toStdString()}});
        if (!answer || answer->status != 200)
            return {};
        for (const QJsonValue &entry : QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object().value(QStringLiteral("entries")).toArray()) {
            if (entry[QStringLiteral("name")].toString() == QLatin1String("survivor.bin"))
                return entry[QStringLiteral("id")].toString();
        }
        return {};
    };
    // Checked before the second mount starts, so that the file's later arrival can be put down to
    // that run.
    EXPECT_TRUE(stored().isEmpty());

    QProcess again;
    start(again, {QStringLiteral("mount"), domain()});
    ASSERT_EQ(mountedLine(again), QStringLiteral("mounted\t%1\t%2\n").arg(domain(), folder)) << again.readAllStandardError().toStdString();
    QString id;
    // The condition stores the identifier while it tests it, so the last look also supplies the
    // value for the get. Two minutes allow for the mount's own timing of the waiting upload.
    ASSERT_TRUE(test::waitUntil([&] { return !(id = stored()).isEmpty(); }, std::chrono::minutes(2)));
    // The process number keeps test programs that run at the same time apart, and gives a name
    // that is free, as a get refuses to replace a file.
    const ProgramRun got = run({QStringLiteral("get"), domain(), id, QDir::tempPath() + QStringLiteral("/survivor-") + QString::number(::getpid())});
    ASSERT_EQ(got.status, 0) << got.err.toStdString();
    QFile copy(QDir::tempPath() + QStringLiteral("/survivor-") + QString::number(::getpid()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    copy.remove();
    again.terminate();
    ASSERT_TRUE(again.waitForFinished(ferrow::test::scaledMs(100000)));
    EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
}

// Started in a desktop session (a display in its environment), the mount holds no connection to
// the display: when the X server ends with the session, the folder goes on answering until the
// mount is stopped.
TEST_F(ProgramTest, TheMountOutlivesTheSessionsDisplay)
{
    QString reason;
    if (!canMount(&reason))
        FERROW_SKIP_OR_FAIL_WITHOUT(reason.toStdString());
    test::PrivateDisplay display;
    ASSERT_TRUE(display.isRunning()) << "Xvfb is not installed";
    // Has to come before the mount starts, as the test is about a program that had a display in
    // its environment.
    useDisplay(display);
    signIn(m_service.demoLogin());
    const QString folder = Paths::homeDirectory() + QStringLiteral("/Ferrow/") + domain();

    QProcess mounting;
    start(mounting, {QStringLiteral("mount"), domain()});
    ASSERT_EQ(mountedLine(mounting), QStringLiteral("mounted\t%1\t%2\n").arg(domain(), folder))
        << mounting.readAllStandardError().toStdString();

    display.stop();
    // A program on the display ends within moments of it (Qt's X11 platform exits when its
    // connection breaks); the mount does not.
    EXPECT_FALSE(mounting.waitForFinished(3000)) << mounting.readAllStandardError().toStdString();
    // Opened after the display is gone, so the program has to answer this request now and not
    // merely still exist.
    QFile notes(folder + QStringLiteral("/Design Review/Meetings/notes-week14.md"));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly)) << notes.errorString().toStdString();
    EXPECT_FALSE(notes.readAll().isEmpty());
    notes.close();
    EXPECT_EQ(mounting.state(), QProcess::Running) << mounting.readAllStandardError().toStdString();

    mounting.terminate();
    ASSERT_TRUE(mounting.waitForFinished(ferrow::test::scaledMs(100000)));
    EXPECT_EQ(mounting.exitCode(), 0) << mounting.readAllStandardError().toStdString();
    EXPECT_FALSE(isMountPoint(folder));
}

// Kills a download and then an upload with SIGKILL, which leaves a program no chance to tidy up,
// and checks what the following runs make of the remains.
TEST_F(ProgramTest, WhatAKilledRunLeftIsCleanedContinuedOrAborted)
{
    signIn(m_service.demoLogin());
    ASSERT_EQ(run({QStringLiteral("register"), domain()}).status, 0);
    const QString folder = scratchDir(QStringLiteral("program-killed"));
    const QString temporary = temporaryFolder();
    const QByteArray bytes = pattern(6 * 1024 * 1024, 11, 251);
    const QString id = putSource(folder, bytes);
    ASSERT_FALSE(id.isEmpty());
    // ASSERT is allowed here because the lambda returns nothing; a failure leaves the lambda and
    // not the test. A rate of 0 takes the limit away again.
    const auto setDownloadRate = [&](qint64 bytesPerSecond) {
        httplib::Client client(m_service.ipv4BaseUrl().toStdString());
        const std::string body = QJsonDocument(QJsonObject{{QStringLiteral("bytes_per_second"), bytesPerSecond}}).toJson(QJsonDocument::Compact).toStdString();
        const auto answer = client.Post("/dev/downloads", body, "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    };
    const auto partials = [&] {
        return QDir(temporary).entryInfoList({QStringLiteral(".partial-*")}, QDir::Files | QDir::Hidden);
    };

    // A get killed half-way: the next one continues where it stood.
    setDownloadRate(1024 * 1024);
    QProcess killedGet;
    start(killedGet, {QStringLiteral("get"), domain(), id, folder + QStringLiteral("/copy.bin")});
    // At 1 MiB per second the 6 MiB take about six seconds. The kill comes once more than 1 MiB is
    // on disk, which leaves several seconds before the download could finish.
    ASSERT_TRUE(waitUntil([&] {
        const auto found = partials();
        return !found.isEmpty() && found.first().size() > 1024 * 1024;
    }, std::chrono::seconds(30)));
    killedGet.kill();
    ASSERT_TRUE(killedGet.waitForFinished(ferrow::test::scaledMs(30000)));
    setDownloadRate(0);
    const ProgramRun resumed = run({QStringLiteral("get"), domain(), id, folder + QStringLiteral("/copy.bin")});
    ASSERT_EQ(resumed.status, 0) << resumed.err.toStdString();
    QFile copy(folder + QStringLiteral("/copy.bin"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll() == bytes);
    const auto last = m_service.log().last(QStringLiteral("GET"), QStringLiteral("/download/.*"));
    ASSERT_TRUE(last.has_value());
    QByteArray range;
    for (const auto &[name, value] : last->headers) {
        if (name.toLower() == "range")
            range = value;
    }
    EXPECT_TRUE(range.startsWith("bytes=")) << range.toStdString();
    // A range from 0 would pass the check above it and still fetch the whole file again, so the
    // start has to be a later byte.
    EXPECT_NE(range, QByteArray("bytes=0-"));

    // A put killed while its part goes out: the next run aborts the upload it left open.
    const int slow = m_service.faults().add(dev::Fault::on("PUT", "/storage/.*").slowBody(256 * 1024));
    // The upload that prepared the file has already put parts into the log, so the new part is
    // recognised by the count rising and not by its being above 0.
    const int partsBefore = m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*"));
    QProcess killedPut;
    start(killedPut, {QStringLiteral("put"), domain(), folder + QStringLiteral("/source.bin"), QStringLiteral("01")});
    ASSERT_TRUE(waitUntil([&] { return m_service.log().count(QStringLiteral("PUT"), QStringLiteral("/storage/.*")) > partsBefore; },
                          std::chrono::seconds(30)));
    killedPut.kill();
    ASSERT_TRUE(killedPut.waitForFinished(ferrow::test::scaledMs(30000)));
    m_service.faults().remove(slow);
    // None was aborted up to here, so the one DELETE expected later comes from the run that
    // follows.
    EXPECT_EQ(m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/files/s3/multipartupload")), 0);
    // The killed upload left one record on disk. It is all the next run has to learn of the open
    // upload from.
    EXPECT_EQ(QDir(temporary + QStringLiteral("/.uploads")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // Scratch files of killed runs go too, what lets a download continue stays.
    const QString stray = temporary + QStringLiteral("/.partial-0000");
    ASSERT_TRUE(writeFile(stray, "left"));
    ASSERT_TRUE(QDir().mkpath(temporary + QStringLiteral("/Writing")));
    const QString written = temporary + QStringLiteral("/Writing/contents-0000");
    ASSERT_TRUE(writeFile(written));

    QProcess watching;
    start(watching, {QStringLiteral("watch"), domain()});
    // Exactly one: the open upload is aborted and no second request is sent for it.
    EXPECT_TRUE(waitUntil([&] { return m_service.log().count(QStringLiteral("DELETE"), QStringLiteral("/files/s3/multipartupload")) == 1; },
                          std::chrono::seconds(30)));
    // The record goes once the answer is in.
    EXPECT_TRUE(waitUntil([&] { return QDir(temporary + QStringLiteral("/.uploads")).entryList(QDir::Files | QDir::Hidden).isEmpty(); },
                          std::chrono::seconds(30)));
    watching.terminate();
    ASSERT_TRUE(watching.waitForFinished(ferrow::test::scaledMs(30000)));
    // Looked for after the program has ended, so its clean-up at the start is certainly over.
    EXPECT_FALSE(QFile::exists(stray));
    EXPECT_FALSE(QFile::exists(written));
}

namespace {

// Used as the service's name and as the interface of its methods, which are the same text.
const QString ProviderName = QStringLiteral("com.brindlecove.ferrow.FileProvider");

// The provider a test's own bus started from its service file: its process while it owns the
// name; at the end it is stopped as the session's end would (SIGTERM), and waited for.
class StartedProvider
{
public:
    explicit StartedProvider(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }
    // Stops the provider through its process number, as the bus started it and it is no child of
    // this process that could be waited for. The object must be declared after the bus, so that it
    // is destroyed while the bus still runs.
    ~StartedProvider()
    {
        const uint process = pid();
        // Beyond there being nothing to stop, kill() with 0 would send the signal to the test's
        // own process group.
        if (process == 0)
            return;
        ::kill(pid_t(process), SIGTERM);
        // Both conditions are needed: a program can give up its name on the bus some time before
        // its process is gone, and the number has to be taken beforehand because the bus no longer
        // knows it then.
        EXPECT_TRUE(waitUntil([&] { return pid() == 0 && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(process)); },
                              std::chrono::seconds(100)))
            << "the started provider did not end";
    }
    StartedProvider(const StartedProvider &) = delete;
    StartedProvider &operator=(const StartedProvider &) = delete;

    // The process owning the provider's name; 0 while none does.
    uint pid()
    {
        const QDBusReply<uint> process = m_bus.interface()->servicePid(ProviderName);
        // With no owner for the name the bus answers with an error, which becomes 0. Asking does
        // not start the service.
        return process.isValid() ? process.value() : 0;
    }

private:
    QDBusConnection m_bus;
};

} // namespace

// The session bus starts the program its service file names (the build's, here) when a call
// names the service, and only once: a second copy, by hand or by the login's start, ends at once
// without a failure and leaves the first serving.
TEST_F(ProgramTest, TheSessionBusStartsOneServiceFromItsServiceFile)
{
    // The bus gets m_environment, with the table of environments that SetUp put there, because the
    // programs it starts take their environment from it.
    test::PrivateBus bus(QStringLiteral(FERROW_PROVIDER_BUS_SERVICES), m_environment);
    ASSERT_TRUE(bus.isRunning());
    // From here on the programs of this test use the private bus. The test's own process stays on
    // the bus it had, so it talks to the private one through `client`.
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    QDBusConnection client = bus.connect(QStringLiteral("client"));
    StartedProvider provider(client);

    // No domain registered (the earlier cases' registrations gone, each of its own service's
    // host): the login's start leaves the bus alone.
    for (const fileprovider::Domain &registered : fileprovider::Manager::domains())
        ASSERT_FALSE(fileprovider::Manager::remove(registered));
    const ProgramRun idle = run({QStringLiteral("start")});
    EXPECT_EQ(idle.status, 0) << idle.err.toStdString();
    EXPECT_TRUE(idle.err.contains(QStringLiteral("No domain is registered"))) << idle.err.toStdString();
    // "start" found nothing to serve and so did not call the service, which would have made the
    // bus start it.
    EXPECT_EQ(provider.pid(), 0u);

    const QDBusMessage domains = QDBusMessage::createMethodCall(ProviderName, QStringLiteral("/com/brindlecove/ferrow/FileProvider"),
                                                                ProviderName, QStringLiteral("Domains"));
    // Nobody owns the name yet, so this call itself makes the bus start the program, and the time
    // allowed covers its start as well as the answer.
    const QDBusMessage reply = client.call(domains, QDBus::Block, ferrow::test::scaledMs(60'000));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const uint started = provider.pid();
    ASSERT_NE(started, 0u);
    // The link in /proc names the file the process really runs. Both sides are resolved to their
    // canonical paths, so a symbolic link on the way makes no difference.
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(started)).canonicalFilePath(),
              QFileInfo(QStringLiteral(FERROW_FILE_PROVIDER_PATH)).canonicalFilePath());

    const ProgramRun second = run({QStringLiteral("serve")});
    EXPECT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains(QStringLiteral("is served already in this session"))) << second.err.toStdString();
    // The same process number as before: the second copy neither replaced the first nor made it
    // restart.
    EXPECT_EQ(provider.pid(), started);
}

// As a desktop session has it, on a bus and keychain of the test's own: registering the domain
// mounts it through the bus's start of the service, with nothing else typed; a file waiting for
// its upload at a sign-out goes up once the account signs in again; and after a crash the
// login's start ("FerrowFileProvider start", the autostart entry's command) mounts it again.
TEST_F(ProgramTest, RegisteringMountsThroughTheBusAndASignInResumesTheWaitingUploads)
{
    QString reason;
    if (!canMount(&reason))
        FERROW_SKIP_OR_FAIL_WITHOUT(reason.toStdString());
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        FERROW_SKIP_OR_FAIL_WITHOUT("gnome-keyring-daemon is not installed");
    test::PrivateBus bus(QStringLiteral(FERROW_PROVIDER_BUS_SERVICES), m_environment);
    ASSERT_TRUE(bus.isRunning());
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    // The fixture's signIn() would write into the keychain of the test's own session, which the
    // programs on this bus do not see. This test therefore writes its credentials through a helper
    // program that runs in the same environment as they do.
    test::PrivateKeyring keyring(bus);
    ASSERT_TRUE(keyring.start());
    QDBusConnection client = bus.connect(QStringLiteral("client"));
    StartedProvider provider(client);
    // FerrowOSX's share at a sign-in and a sign-out, in that session's keychain and on its bus.
    const auto writeCredential = [&](const QStringList &arguments) {
        QProcess writer;
        writer.setProcessEnvironment(m_environment);
        // What the helper writes to its error channel goes straight to the test's output, as the
        // lambda answers no more than whether it succeeded.
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QStringLiteral(FERROW_CREDENTIAL_WRITER), arguments);
        return writer.waitForFinished(ferrow::test::scaledMs(30000)) && writer.exitStatus() == QProcess::NormalExit
            && writer.exitCode() == 0;
    };
    const auto signInThere = [&] {
        const auto grant = m_service.signIn(m_service.demoLogin());
        return writeCredential({domain(), grant.login, grant.accessToken, grant.refreshToken});
    };
    // Deletes the credential first and sends the notice after it. The other way round, the
    // provider could still find the credential and take the notice for a mere quit, which leaves
    // the mount in place.
    const auto signOutThere = [&] {
        if (!writeCredential({domain()}))
            return false;
        // The signal is built by hand and sent through `client`, because the notification centre
        // of this process posts on its own session bus and not on the private one.
        QDBusMessage notice = QDBusMessage::createSignal(QStringLiteral("/com/brindlecove/ferrow"), QStringLiteral("com.brindlecove.ferrow.Distributed"),
                                                         QStringLiteral("posted"));
        notice << QStringLiteral("com.brindlecove.ferrow.macos.classic.did.logout");
        return client.send(notice);
    };
    const QString folder = Paths::homeDirectory() + QStringLiteral("/Ferrow/") + domain();
    // Answers the size the service has for the name, and -1 when the file is not there or no
    // answer came, so that an empty file with size 0 stays distinct.
    const auto stored = [&](const QString &name) -> qint64 {
        httplib::Client web(m_service.ipv4BaseUrl().toStdString());
        const auto answer = web.Get("/folders/0/children?offset=0&limit=1000", {{"Authorization", m_service.bearerHeader().toStdString()}});
        if (!answer || answer->status != 200)
            return -1;
        for (const QJsonValue &entry : QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object().value(QStringLiteral("entries")).toArray()) {
            if (entry[QStringLiteral("name")].toString() == name)
                return entry[QStringLiteral("size")].toInteger();
        }
        return -1;
    };

    ASSERT_TRUE(signInThere());
    const ProgramRun registered = run({QStringLiteral("register"), domain()});
    ASSERT_EQ(registered.status, 0) << registered.err.toStdString();
    // The second line appears because this bus can start the service: "register" comes back when
    // the domain is mounted, which the check of the folder right after it relies on.
    EXPECT_EQ(registered.out, (QStringList{QStringLiteral("registered\t%1\t%2").arg(domain(), m_service.demoLogin()),
                                           QStringLiteral("served\t%1\t%2").arg(domain(), folder)}));
    const uint serving = provider.pid();
    ASSERT_NE(serving, 0u);
    ASSERT_TRUE(isMountPoint(folder));
    // A mount by hand hands the domain to the session's service rather than mounting it twice.
    const ProgramRun handed = run({QStringLiteral("mount"), domain()});
    // run() waits for the program's end, so this also shows that the command returned and did not
    // stay as the mount's own process, as it does without a service.
    EXPECT_EQ(handed.status, 0) << handed.err.toStdString();
    EXPECT_EQ(handed.out, QStringList{QStringLiteral("mounted\t%1\t%2").arg(domain(), folder)});
    EXPECT_EQ(provider.pid(), serving);
    QString own;
    for (const QString &name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + name + QStringLiteral("/Welcome.txt")))
            own = folder + QLatin1Char('/') + name;
    }
    ASSERT_FALSE(own.isEmpty());

    // Closed while the storage holds its upload, then the sign-out.
    std::promise<void> release;
    const int held = m_service.faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/storage/.*")).heldUntil(release.get_future().share()));
    const QByteArray bytes = pattern(256 * 1024 + 3, 5, 253);
    ASSERT_TRUE(writeFile(own + QStringLiteral("/resumed.bin"), bytes));
    // The upload must be in flight and held before the sign-out; otherwise the file could arrive
    // first and nothing would be left waiting.
    ASSERT_TRUE(waitUntil([&] { return m_service.faults().appliedCount(held) > 0; }));
    ASSERT_TRUE(signOutThere());
    // The upload is released after the mount has gone, so the file cannot reach the service while
    // the account is still signed in.
    ASSERT_TRUE(waitUntil([&] { return !isMountPoint(folder); }, std::chrono::seconds(100)));
    release.set_value();
    m_service.faults().remove(held);
    EXPECT_EQ(stored(QStringLiteral("resumed.bin")), -1) << "uploaded while nobody was signed in";

    ASSERT_TRUE(signInThere());
    // No command was run in between: the service stayed on the bus through the sign-out and mounts
    // again when the credential is back.
    EXPECT_TRUE(waitUntil([&] { return isMountPoint(folder); }, std::chrono::seconds(100)));
    // Compares the size, which is 262147 bytes (256 * 1024 + 3), so an upload that is listed but
    // incomplete does not count as arrived.
    EXPECT_TRUE(waitUntil([&] { return stored(QStringLiteral("resumed.bin")) == bytes.size(); }, std::chrono::minutes(2)));

    // A crash; the next login's start.
    const uint crashed = provider.pid();
    // Checked before the kill, since 0 would address the test's own process group.
    ASSERT_NE(crashed, 0u);
    ::kill(pid_t(crashed), SIGKILL);
    // The bus takes the name away when the connection of the dead process closes. Without this
    // wait, "start" could still find the old owner.
    ASSERT_TRUE(waitUntil([&] { return provider.pid() == 0; }));
    const ProgramRun started = run({QStringLiteral("start")});
    EXPECT_EQ(started.status, 0) << started.err.toStdString();
    EXPECT_EQ(started.out, QStringList{QStringLiteral("serving\t%1").arg(ProviderName)});
    EXPECT_NE(provider.pid(), 0u);
    // Another process number shows that a new service was started and that the old one is not
    // still being reported.
    EXPECT_NE(provider.pid(), crashed);
    // The service takes its name first (one copy mounts), then mounts in place of the dead mount.
    EXPECT_TRUE(waitUntil([&] { return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains(QStringLiteral("Design Review")); },
                          std::chrono::seconds(100)));
}
