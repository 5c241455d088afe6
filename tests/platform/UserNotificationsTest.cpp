// The buttons and bars of the desktop notices over D-Bus, against a notification service of the
// test's own on a private bus: offered where the service shows them, and each press handed to
// the handler of its notice's identifier.

#include "core/UserNotifications.h"

#include "FakeNotificationServer.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

namespace ferrow {
namespace {

UserNotification withButton(const QString &identifier)
{
    UserNotification notice;
    notice.title = QStringLiteral("Working on “%1”").arg(identifier);
    notice.informativeText = QStringLiteral("half done");
    notice.identifier = identifier;
    notice.progressPercent = 50;
    notice.actions = {{QStringLiteral("stop"), QStringLiteral("Stop")}};
    return notice;
}

// A bar goes to the services that draw it beside the texts and buttons, not to those that
// would draw it in their place. The click is offered, under the title the program gave it,
// only where a handler answers it: a button that does nothing is not shown.
TEST(UserNotificationsTest, ButtonsAndBarsAreOfferedWhereTheServiceShowsThem)
{
    const QStringList offered{QStringLiteral("default"), QStringLiteral("開く"), QStringLiteral("stop"), QStringLiteral("Stop")};
    const struct Case
    {
        const char *name;
        QStringList capabilities;
        bool clickAnswered;
        QStringList actions;
        bool bar;
    } cases[] = {
        {"with actions", {QStringLiteral("actions"), QStringLiteral("body")}, true, offered, true},
        {"without", {QStringLiteral("body")}, true, {QStringLiteral("default"), QStringLiteral("開く")}, true},
        // xfce4-notifyd's list: a "value" would hide the title, the text and the button.
        {"of notify-osd's kind",
         {QStringLiteral("action-icons"), QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"),
          QStringLiteral("icon-static"), QStringLiteral("x-canonical-private-icon-only")},
         true, offered, false},
        {"with nothing to answer a click", {QStringLiteral("actions"), QStringLiteral("body")}, false,
         {QStringLiteral("stop"), QStringLiteral("Stop")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateBus bus;
        ASSERT_TRUE(bus.isRunning());
        test::FakeNotificationServer server(bus.connect(QStringLiteral("server")), c.capabilities);
        ASSERT_TRUE(server.isRegistered());
        DBusUserNotifications notifications(bus.connect(QStringLiteral("client")), QStringLiteral("tests"));
        if (c.clickAnswered) {
            notifications.setActivationHandler([](const UserNotification &) {});
            notifications.setActivationTitle(QStringLiteral("開く"));
        }
        notifications.deliver(withButton(QStringLiteral("one")));
        ASSERT_TRUE(test::waitUntil([&] { return server.calls().size() == 1; }));
        EXPECT_EQ(server.calls().first().actions, c.actions);
        EXPECT_EQ(server.calls().first().hints.contains(QStringLiteral("value")), c.bar);
    }
}

// A notice carries the program's icon and desktop entry, or the icon it names itself; an icon
// file goes as a file URI, the form notification servers read.
TEST(UserNotificationsTest, ANoticeCarriesTheProgramsIcon)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::FakeNotificationServer server(bus.connect(QStringLiteral("server")));
    ASSERT_TRUE(server.isRegistered());
    DBusUserNotifications notifications(bus.connect(QStringLiteral("client")), QStringLiteral("tests"));
    UserNotifications::setProgramIcon(QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral("com.brindlecove.FerrowOSX"));
    const auto restore = qScopeGuard([] { UserNotifications::setProgramIcon(QString()); });
    const struct Case
    {
        const char *name;
        std::optional<QString> appIcon;
        QString sent;
    } cases[] = {
        {"the program's", std::nullopt, QStringLiteral("com.brindlecove.FerrowOSX")},
        {"its own", QStringLiteral("folder-remote"), QStringLiteral("folder-remote")},
        {"a file", QStringLiteral("/usr/share/icons/a b.png"), QStringLiteral("file:///usr/share/icons/a%20b.png")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UserNotification notice = withButton(QString::fromLatin1(c.name));
        notice.appIcon = c.appIcon;
        const qsizetype before = server.calls().size();
        notifications.deliver(notice);
        ASSERT_TRUE(test::waitUntil([&] { return server.calls().size() > before; }));
        EXPECT_EQ(server.calls().last().appIcon, c.sent);
        EXPECT_EQ(server.calls().last().hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("com.brindlecove.FerrowOSX"));
    }
}

TEST(UserNotificationsTest, APressReachesTheHandlerOfItsNoticeOnly)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    test::FakeNotificationServer server(bus.connect(QStringLiteral("server")));
    ASSERT_TRUE(server.isRegistered());
    DBusUserNotifications notifications(bus.connect(QStringLiteral("client")), QStringLiteral("tests"));
    QStringList pressed;
    int clicks = 0;
    notifications.setActivationHandler([&](const UserNotification &) { ++clicks; });
    notifications.setActionHandler(QStringLiteral("one"), [&](const QString &key) { pressed << QStringLiteral("one:") + key; });
    notifications.setActionHandler(QStringLiteral("two"), [&](const QString &key) { pressed << QStringLiteral("two:") + key; });
    notifications.deliver(withButton(QStringLiteral("one")));
    notifications.deliver(withButton(QStringLiteral("two")));
    ASSERT_TRUE(test::waitUntil([&] { return notifications.openNotificationCount() == 2; }));
    const uint one = server.calls().at(0).id;
    const uint two = server.calls().at(1).id;

    // A key the notice does not have and a notice never sent do nothing; the click stays the
    // activation handler's.
    server.sendActionInvoked(one, QStringLiteral("other"));
    server.sendActionInvoked(999, QStringLiteral("stop"));
    server.sendActionInvoked(two, QStringLiteral("default"));
    server.sendActionInvoked(two, QStringLiteral("stop"));
    ASSERT_TRUE(test::waitUntil([&] { return !pressed.isEmpty(); }));
    EXPECT_EQ(pressed, QStringList{QStringLiteral("two:stop")});
    EXPECT_EQ(clicks, 1);

    // A handler removed hears nothing more; the close behind the press shows it came first.
    notifications.removeActionHandler(QStringLiteral("one"));
    server.sendActionInvoked(one, QStringLiteral("stop"));
    server.sendNotificationClosed(one);
    ASSERT_TRUE(test::waitUntil([&] { return notifications.openNotificationCount() == 1; }));
    EXPECT_EQ(pressed, QStringList{QStringLiteral("two:stop")});
}

} // namespace
} // namespace ferrow
