#pragma once

#include "support/ItemTarget.h"
#include "item-actions/ItemActionServices.h"

#include "KVTRestClient.h"
#include "ScopedDevService.h"

#include "core/Keychain.h"
#include "testing/ManualClock.h"
#include "testing/MemorySystemContacts.h"
#include "testing/RecordingUserNotifications.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

class QWidget;

namespace ferrow::test {

// Holds the requests of a fault until released, then answers them with a fixed status and body:
// a test sees a window while its request is on the way, without waiting on real time.
//
//   RequestGate gate(201, R"({"id": 1})");
//   devService().faults().add(Fault::on("POST", "/item_mails").respondWith(gate.handler()));
//   ... the window shows its progress ...
//   gate.release();
class RequestGate
{
public:
    RequestGate(int status, QByteArray body);
    ~RequestGate(); // releases what it holds, so the service can stop
    dev::Fault::Handler handler();
    void release();

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    int m_status;
    QByteArray m_body;
};

// Where the notices of UserNotificationSender::shared() go in this test process, emptied. That
// sender keeps the desktop's notification service it met first for the life of the process (the
// program's does too, whoever signs in), so every case of a program records into this one.
std::shared_ptr<RecordingUserNotifications> processNotifications();

// The local service with a REST client signed in as one user (demo unless a test says
// otherwise), the program's signed-in state (user and enterprise) loaded as the sign-in leaves
// it, the program's notices recorded (processNotifications()), and the item-action services
// pointing at that client, a hand-driven clock that starts now and recorded analytics events.
// TearDown leaves nobody signed in, as the program's sign-out does.
class ItemActionsFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Who the client signs in as.
    virtual QString login() const { return QStringLiteral("demo"); }
    dev::ScopedDevService &devService() { return m_service; }

    // The service's answer to a POST /item_mails, or none when nothing was posted.
    std::optional<QJsonObject> postedItemMail();
    int postedItemMails();

    // Targets by service path ("/Design Review/Meetings/" — a trailing "/" makes a folder).
    static ItemTargets targets(const QStringList &servicePaths);
    static QString fileID(const QString &servicePath) { return kvt::KVTRestClient::fileIDForPath(servicePath); }
    static QString folderID(const QString &servicePath) { return kvt::KVTRestClient::folderIDForPath(servicePath); }

    // Saves the window (and an alert sheet or popover open on it, drawn where it shows) as
    // $FERROW_BINARY_DIR/screenshots/<name>.png.
    static void shoot(QWidget *window, const QString &name);

    // Moves `window` so that `anchor` ends where its screen's available area ends on the right,
    // as a window pushed to the screen's edge has it.
    static void moveAnchorToTheScreensRightEnd(QWidget *window, QWidget *anchor);
    // Whether the popup is shown inside its screen's available area and clear of `anchor`.
    static ::testing::AssertionResult isShownOnTheScreenBeside(QWidget *popup, QWidget *anchor);

    dev::ScopedDevService m_service;
    kvt::KVTRestClient m_client;
    // The signed-in user's record as the service sent it.
    QJsonObject m_userJson;
    std::shared_ptr<ManualClock> m_clock;
    std::shared_ptr<MemorySystemContacts> m_contacts;
    ItemActionServices m_services;
    QStringList m_events;
    std::shared_ptr<KeychainBackend> m_previousKeychain;
};

} // namespace ferrow::test
