#include "ItemActionsTestSupport.h"

#include "model/MCSAddressesManager.h"
#include "model/MCSUsersManager.h"

#include "testing/MemoryKeychainBackend.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <httplib.h>

namespace ferrow::test {

RequestGate::RequestGate(int status, QByteArray body)
    : m_status(status)
    , m_body(std::move(body))
{
}

RequestGate::~RequestGate()
{
    release();
}

dev::Fault::Handler RequestGate::handler()
{
    return [state = m_state, status = m_status, body = m_body](const httplib::Request &, httplib::Response &response) {
        std::unique_lock lock(state->mutex);
        state->opened.wait(lock, [&] { return state->open; });
        response.status = status;
        response.set_content(body.toStdString(), "application/json");
    };
}

void RequestGate::release()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
    }
    m_state->opened.notify_all();
}

std::shared_ptr<RecordingUserNotifications> processNotifications()
{
    static const std::shared_ptr<RecordingUserNotifications> notifications = [] {
        auto recording = std::make_shared<RecordingUserNotifications>();
        UserNotifications::setShared(recording);
        return recording;
    }();
    notifications->clear();
    return notifications;
}

void ItemActionsFixture::SetUp()
{
    // Logging out deletes the stored credential: keep the session's keyring out of it.
    m_previousKeychain = Keychain::shared().backend();
    Keychain::shared().setBackend(std::make_shared<MemoryKeychainBackend>());
    // Before anything of the case meets UserNotificationSender::shared().
    processNotifications();
    m_client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), m_service.host(), m_service.clientId(),
                                                    m_service.clientSecret()));
    m_client.setDefaultTimeoutInterval(30.0);
    const auto grant = m_service.signIn(login());
    m_client.setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                   QDateTime::currentDateTimeUtc().addSecs(3600), grant.login));

    // The service checks expiry dates against its own today: the clock starts now.
    m_clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    m_contacts = std::make_shared<MemorySystemContacts>();
    m_services.restClient = &m_client;
    m_services.clock = m_clock;
    m_services.systemContacts = m_contacts;
    m_services.trackEvent = [this](const QString &event) { m_events.append(event); };

    // What the sign-in leaves behind: the user and the enterprise.
    int loaded = 0;
    m_client.currentUserWithSuccess([&](const QJsonValue &json) {
        m_userJson = json.toObject();
        MCSUsersManager::sharedManager()->setMe(MCSUser(json));
        ++loaded;
    }, [](const Error &error) { ADD_FAILURE() << error.debugDescription().toStdString(); });
    m_client.currentEnterpriseWithSuccess([&](const QJsonValue &json) {
        MCSUsersManager::sharedManager()->setCurrentEnterprise(MCSEnterprise(json));
        ++loaded;
    }, [](const Error &error) { ADD_FAILURE() << error.debugDescription().toStdString(); });
    ASSERT_TRUE(waitUntil([&] { return loaded == 2; }));
    m_service.log().clear();
}

void ItemActionsFixture::TearDown()
{
    // What the program's sign-out leaves: nobody signed in.
    m_client.logout();
    MCSUsersManager::sharedManager()->setMe(std::nullopt);
    MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
    Keychain::shared().setBackend(m_previousKeychain);
    MCSAddressesManager::sharedManager()->clear();
}

std::optional<QJsonObject> ItemActionsFixture::postedItemMail()
{
    const auto request = m_service.log().last(QStringLiteral("POST"), QStringLiteral("/item_mails"));
    if (!request)
        return std::nullopt;
    return request->json();
}

int ItemActionsFixture::postedItemMails()
{
    return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/item_mails"));
}

ItemTargets ItemActionsFixture::targets(const QStringList &servicePaths)
{
    ItemTargets targets;
    for (const QString &path : servicePaths) {
        const bool folder = path.endsWith(QLatin1Char('/'));
        QString local = QStringLiteral("/Volumes") + path;
        if (folder)
            local.chop(1);
        targets.append(ItemTarget{QUrl::fromLocalFile(local), path, folder});
    }
    return targets;
}

void ItemActionsFixture::moveAnchorToTheScreensRightEnd(QWidget *window, QWidget *anchor)
{
    const QRect available = window->screen()->availableGeometry();
    const int anchorEnd = anchor->mapToGlobal(QPoint(anchor->width(), 0)).x();
    const QPoint target = window->pos() + QPoint(available.left() + available.width() - anchorEnd, 0);
    window->move(target);
    EXPECT_TRUE(waitUntil([&] { return anchor->mapToGlobal(QPoint(anchor->width(), 0)).x() == available.left() + available.width(); }));
}

::testing::AssertionResult ItemActionsFixture::isShownOnTheScreenBeside(QWidget *popup, QWidget *anchor)
{
    if (!popup || !popup->isVisible())
        return ::testing::AssertionFailure() << "not shown";
    const QRect shown = popup->frameGeometry();
    const QRect available = anchor->screen()->availableGeometry();
    const QRect anchorRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const auto describe = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    if (!available.contains(shown))
        return ::testing::AssertionFailure() << describe(shown) << " is not inside the screen's " << describe(available);
    if (shown.intersects(anchorRect))
        return ::testing::AssertionFailure() << describe(shown) << " covers its anchor at " << describe(anchorRect);
    return ::testing::AssertionSuccess();
}

void ItemActionsFixture::shoot(QWidget *window, const QString &name)
{
    QApplication::processEvents();
    // Sheets and popovers are windows of their own: draw the visible ones where they show, a
    // sheet at the top of the window, a popover where it stands (the picture grows to hold it).
    struct Overlay
    {
        QPixmap picture;
        QPoint place;
    };
    std::vector<Overlay> overlays;
    QRect bounds(QPoint(0, 0), window->size());
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget == window || !widget->isVisible() || !widget->parentWidget() || widget->parentWidget()->window() != window)
            continue;
        const bool sheet = widget->windowFlags().testFlag(Qt::Sheet) || widget->windowType() == Qt::Dialog;
        const QPoint place = sheet ? QPoint((window->width() - widget->width()) / 2, 24)
                                   : widget->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0));
        overlays.push_back({widget->grab(), place});
        bounds = bounds.united(QRect(place, widget->size()));
    }
    QImage image(bounds.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(-bounds.topLeft());
    painter.drawPixmap(0, 0, window->grab());
    for (const Overlay &overlay : overlays) {
        painter.drawPixmap(overlay.place, overlay.picture);
        painter.setPen(QColor(80, 80, 80));
        painter.drawRect(QRect(overlay.place, overlay.picture.size() / overlay.picture.devicePixelRatio()).adjusted(0, 0, -1, -1));
    }
    painter.end();
    const QString folder = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    ASSERT_TRUE(image.save(path)) << qPrintable(path);
}

} // namespace ferrow::test
