#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "model/GroupsManager.h"
#include "model/MCSUsersManager.h"

#include "KVTRestClient.h"

#include "core/Keychain.h"
#include "core/UserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>

namespace ferrow::test {

namespace {

void forgetSignedInState()
{
    MCSUsersManager::sharedManager()->setMe(std::nullopt);
    MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
    MCSUsersManager::sharedManager()->setUsers({});
    GroupsManager::shared().clear();
}

} // namespace

void BrowsingTest::SetUp()
{
    DevServiceFixture::SetUp();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString scratch = scratchDir(QStringLiteral("browsing-") + QString::fromLatin1(info->test_suite_name())
                                       + QLatin1Char('.') + QString::fromLatin1(info->name()));
    UserDefaults::setStandard(std::make_shared<UserDefaults>(scratch + QStringLiteral("/defaults.ini")));
    m_cache = std::make_shared<SharedImageCache>(scratch + QStringLiteral("/pictures"));
    SharedImageCache::setShared(m_cache);
    m_previousKeychain = Keychain::shared().backend();
    Keychain::shared().setBackend(std::make_shared<MemoryKeychainBackend>());
    forgetSignedInState();
    kvt::KVTRestClient::sharedClient().setSettings(kvt::KVTRestClientSettings(
        QStringLiteral("http"), devService().host(), devService().clientId(), devService().clientSecret()));
    signInAs(BlockLogin);
}

void BrowsingTest::TearDown()
{
    // As the program's sign-out does: the tasks are cancelled, the connections of this service
    // given up with their session, the credential and settings forgotten.
    kvt::KVTRestClient::sharedClient().logout();
    // Answers already queued for the main thread are dropped with what they were for; they leave
    // no trace to wait on.
    spinFor(std::chrono::milliseconds(20));
    forgetSignedInState();
    SharedImageCache::setShared(nullptr);
    Keychain::shared().setBackend(m_previousKeychain);
    UserDefaults::setStandard(nullptr);
    DevServiceFixture::TearDown();
}

void BrowsingTest::signInAs(const QString &login)
{
    const auto grant = devService().signIn(login);
    kvt::KVTRestClient::sharedClient().setCredential(kvt::KVTOAuthCredential(
        grant.accessToken, QStringLiteral("bearer"), grant.refreshToken, grant.expiresAt, login));
}

RequestGate::~RequestGate()
{
    std::unique_lock lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
    m_left.wait(lock, [this] { return m_waiting == 0; });
}

void RequestGate::wait()
{
    std::unique_lock lock(m_mutex);
    ++m_arrived;
    ++m_waiting;
    m_mostWaiting = std::max(m_mostWaiting, m_waiting);
    m_opened.wait(lock, [this] { return m_open; });
    --m_waiting;
    m_left.notify_all();
}

void RequestGate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

int RequestGate::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

int RequestGate::mostWaiting() const
{
    std::lock_guard lock(m_mutex);
    return m_mostWaiting;
}

int RequestGate::arrived() const
{
    std::lock_guard lock(m_mutex);
    return m_arrived;
}

std::optional<int> serverConnectionState(int serverPort, int peerPort)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Whole-file reads: /proc files report no size.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines.mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4)
                continue;
            const auto port = [](const QByteArray &address) { return address.mid(address.lastIndexOf(':') + 1).toInt(nullptr, 16); };
            if (port(fields[1]) == serverPort && port(fields[2]) == peerPort)
                return fields[3].toInt(nullptr, 16);
        }
    }
    return std::nullopt;
}

QByteArray sampleJpeg()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x6e, 0xc8));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

} // namespace ferrow::test
