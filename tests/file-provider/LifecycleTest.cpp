// The extension's set-up from its domain, the three notifications it follows, and its end.

#include "ProviderFixture.h"

#include "common/CommonError.h"
#include "common/OAuthManager.h"

#include <QDir>

using namespace ferrow;
using fileprovider::Manager;

namespace {

struct Refusal
{
    const char *name;
    std::function<fileprovider::Domain(test::ProviderFixture &, const fileprovider::Domain &)> arrange;
    QString message; // a prefix for the two messages that carry a description
    bool exact;
};

} // namespace

class LifecycleTest : public test::ProviderFixture
{
protected:
    static QString failureOf(const fileprovider::Domain &domain)
    {
        const auto made = provider::Extension::make(domain);
        return made.ok() ? QString() : made.error().localizedDescription();
    }
};

TEST_F(LifecycleTest, SetUpRefusesADomainItCannotServeWithTheReason)
{
    const Refusal refusals[] = {
        {"no current user",
         [](test::ProviderFixture &, const fileprovider::Domain &d) {
             common::SharedContainer::setCurrentUser(std::nullopt);
             return d;
         },
         QStringLiteral("Could not get current user"), true},
        {"unregistered domain",
         [](test::ProviderFixture &, const fileprovider::Domain &d) {
             Manager::remove(d);
             return d;
         },
         QStringLiteral("Could not get manager"), true},
        {"no temporary folder",
         [](test::ProviderFixture &, const fileprovider::Domain &d) {
             // The caches folder is a file: nothing can be made below it.
             const QString blocked = test::scratchDir(QStringLiteral("blocked")) + QStringLiteral("/cache");
             QFile(blocked).open(QIODevice::WriteOnly);
             qputenv("XDG_CACHE_HOME", QFile::encodeName(blocked));
             return d;
         },
         QStringLiteral("Failed to get temporary directory "), false},
        {"identifier in other letter case",
         [](test::ProviderFixture &, const fileprovider::Domain &d) {
             const fileprovider::Domain upper{d.identifier.toUpper(), d.identifier};
             Manager::add(upper);
             return upper;
         },
         QStringLiteral("Failed to get backend "), false},
        {"environment without an address",
         [](test::ProviderFixture &, const fileprovider::Domain &) {
             const fileprovider::Domain staging{QStringLiteral("staging.ferrow.jp"), {}};
             Manager::add(staging);
             const QString path = test::scratchDir(QStringLiteral("ftp")) + QStringLiteral("/backends.json");
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.write(R"({"staging": {"host": "staging.ferrow.jp", "scheme": "ftp"}})");
             file.close();
             qputenv(common::FerrowBackend::ConfigurationVariable, QFile::encodeName(path));
             return staging;
         },
         QStringLiteral("Could not get base url"), true},
    };
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        signIn(m_service.demoLogin());
        test::writeBackends(m_service.host());
        qputenv("XDG_CACHE_HOME", cacheHome);
        log::ScopedLogCapture capture;
        const fileprovider::Domain domain = refusal.arrange(*this, this->domain());
        const QString message = failureOf(domain);
        if (refusal.exact)
            EXPECT_EQ(message, refusal.message);
        else
            EXPECT_TRUE(message.startsWith(refusal.message)) << message.toStdString();
        const auto lines = capture.logger().messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().message, QStringLiteral("[Extension] 🧩 Initialized extension of domain %1").arg(domain.identifier));
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("[Extension] init(domain:) ") + message));
        EXPECT_EQ(capture.logger().count(log::Error), 1);
    }
    qputenv("XDG_CACHE_HOME", cacheHome);
}

TEST_F(LifecycleTest, TheDomainIdentifierChoosesTheEnvironment)
{
    const fileprovider::Domain production{QStringLiteral("ferrow.jp"), {}};
    ASSERT_FALSE(Manager::add(production));
    const auto made = provider::Extension::make(production);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ((*made)->backend().domain(), common::FerrowBackend::Domain::production);
    EXPECT_EQ((*made)->connection().baseURL(), QUrl(QStringLiteral("https://api.ferrow.jp")));
    (*made)->invalidate();

    const auto local = makeExtension();
    EXPECT_EQ(local->backend().domain(), common::FerrowBackend::Domain::local);
    EXPECT_EQ(local->user().login, m_service.demoLogin());
    EXPECT_TRUE(QFileInfo(local->tempDir()).isDir());
    local->invalidate();
}

TEST_F(LifecycleTest, AWrittenCredentialIsReadAgain)
{
    const auto extension = makeExtension();
    log::ScopedLogCapture capture;
    m_center->receive(common::CommonNotifications::FerrowClassicDidUpdateCredential);
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[OAuthManager] reloaded the credentials")));
    extension->invalidate();
}

TEST_F(LifecycleTest, ASoftwareUpdateDisconnectsAndRemovesTheDomainThenEndsTheProcess)
{
    const auto extension = makeExtension();
    m_center->receive(common::CommonNotifications::FerrowClassicWillUpdateSoftware);
    ASSERT_TRUE(test::waitUntil([this] { return m_exitCount > 0; }));
    EXPECT_EQ(m_lastExitStatus, 0);
    EXPECT_TRUE(Manager::domains().empty());
    EXPECT_FALSE(Manager::forDomain(domain()));
}

TEST_F(LifecycleTest, AFailedDisconnectEndsTheShutdownThere)
{
    const auto extension = makeExtension();
    // The domain went away beneath the extension: disconnecting it fails.
    ASSERT_FALSE(Manager::remove(domain()));
    m_center->receive(common::CommonNotifications::FerrowClassicWillUpdateSoftware);
    EXPECT_FALSE(test::waitUntil([this] { return m_exitCount > 0; }, std::chrono::milliseconds(300)));
}

TEST_F(LifecycleTest, TheErrorLimitRemovesTheDomainButKeepsTheProcess)
{
    const auto extension = makeExtension();
    const auto manager = Manager::forDomain(domain());
    m_center->receive(common::CommonNotifications::FerrowExceededErrorLimit);
    ASSERT_TRUE(test::waitUntil([] { return Manager::domains().empty(); }));
    EXPECT_TRUE(manager->isRemoved());
    EXPECT_EQ(m_exitCount, 0);
}

TEST_F(LifecycleTest, AnInvalidatedExtensionFollowsNoNotification)
{
    const auto extension = makeExtension();
    log::ScopedLogCapture capture;
    extension->invalidate();
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[Extension] 🧩 Invalidated extension of domain %1").arg(domain().identifier)));
    for (const QString &name : {common::CommonNotifications::FerrowClassicWillUpdateSoftware,
                                common::CommonNotifications::FerrowExceededErrorLimit,
                                common::CommonNotifications::FerrowClassicDidUpdateCredential})
        m_center->receive(name);
    // The observations are gone: no task was started, nothing was reloaded.
    EXPECT_FALSE(capture.logger().contains(QStringLiteral("[OAuthManager] reloaded")));
    EXPECT_EQ(Manager::domains().size(), 1u);
    EXPECT_FALSE(Manager::forDomain(domain())->isDisconnected());
    EXPECT_EQ(m_exitCount, 0);
}

TEST_F(LifecycleTest, ImportFinishingIsAnsweredFromATask)
{
    const auto extension = makeExtension();
    std::atomic<bool> done{false};
    extension->importDidFinish([&done] { done = true; });
    EXPECT_TRUE(test::waitUntil([&done] { return done.load(); }));
    extension->invalidate();
}
