#pragma once

#include "DevServiceFixture.h"
#include "TestSupport.h"

#include "browsing/recent-events/LocalItemOpening.h"
#include "browsing/thumbnails/SharedImageCache.h"

#include "testing/MemoryKeychainBackend.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

class QWidget;

namespace ferrow::test {

// The block-storage demo user, the one the projects window is for.
inline const QString BlockLogin = QStringLiteral("kaito");

// A fresh local service with the demo data; the SDK's shared client pointed at it and signed in
// as `BlockLogin` (in-memory keychain); a picture cache of the test's own; the signed-in user,
// enterprise, user list and group list emptied before and after.
class BrowsingTest : public ferrow::dev::DevServiceFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Signs the shared client in as `login` instead.
    void signInAs(const QString &login);

    std::shared_ptr<SharedImageCache> m_cache;

private:
    std::shared_ptr<KeychainBackend> m_previousKeychain;
};

// Holds requests in a fault handler until released: the service answers them only then.
class RequestGate
{
public:
    RequestGate() = default;
    // Opens, and waits until no request is inside any more.
    ~RequestGate();
    // Blocks the calling (service) thread until open() or the gate is destroyed.
    void wait();
    void open();
    // Requests waiting now, and the most that ever waited at once.
    int waiting() const;
    int mostWaiting() const;
    int arrived() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    std::condition_variable m_left;
    bool m_open = false;
    int m_waiting = 0;
    int m_mostWaiting = 0;
    int m_arrived = 0;
};

// The TCP state (as in /proc/net/tcp, e.g. 0x01 established, 0x08 close-wait) of the server's
// end of the connection between the local port and the peer's port; none when there is none.
std::optional<int> serverConnectionState(int serverPort, int peerPort);

// Records the items it was asked to open and answers `failure`.
class RecordingItemOpener : public LocalItemOpening
{
public:
    std::optional<QString> open(const MCSItem &item, std::function<void()> mountFailed) override
    {
        opened.append(item.identifier().value_or(QString()));
        this->mountFailed = std::move(mountFailed);
        return failure;
    }
    QStringList opened;
    std::function<void()> mountFailed; // of the last open
    std::optional<QString> failure;
};

// A small JPEG, as the service's thumbnails are.
QByteArray sampleJpeg();

} // namespace ferrow::test
