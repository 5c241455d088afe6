#include "core/MailComposer.h"
#include "core/UrlOpener.h"
#include "testing/MemoryUrlSchemeHandlers.h"
#include "testing/RecordingUrlOpener.h"

#include "PortalStandIn.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>

using namespace ferrow;

namespace {

class MailComposerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        UrlOpener::setShared(m_opener);
        m_handlers->handlers.insert(QStringLiteral("mailto"), QStringLiteral("thunderbird.desktop"));
        UrlSchemeHandlers::setShared(m_handlers);
    }
    void TearDown() override
    {
        UrlSchemeHandlers::setShared(nullptr);
        UrlOpener::setShared(nullptr);
    }

    // Composes on the test's bus and waits for the answer.
    std::optional<bool> compose(const QString &body)
    {
        PortalMailComposer composer(m_bus.connect(QStringLiteral("composer")));
        std::optional<bool> asked;
        composer.compose(body, [&asked](bool answer) { asked = answer; });
        EXPECT_TRUE(test::waitUntil([&asked] { return asked.has_value(); }));
        return asked;
    }

    test::PrivateBus m_bus;
    std::shared_ptr<test::RecordingUrlOpener> m_opener = std::make_shared<test::RecordingUrlOpener>();
    std::shared_ptr<test::MemoryUrlSchemeHandlers> m_handlers = std::make_shared<test::MemoryUrlSchemeHandlers>();
};

const QString Body = QStringLiteral("http://localhost/dl/k&y=1#2");

// Where the desktop's portal offers mail, the body goes over the bus and this program starts
// nothing with it in its arguments; the request's Response says the mail program was started.
TEST_F(MailComposerTest, ThePortalsMailTakesTheBody)
{
    test::PortalStandIn portal(m_bus.connect(QStringLiteral("portal")), true);
    ASSERT_TRUE(portal.isRegistered());
    EXPECT_EQ(compose(Body), true);
    ASSERT_EQ(portal.calls().size(), 1);
    const QDBusMessage &call = portal.calls().front();
    EXPECT_EQ(call.path(), PortalMailComposer::ObjectPath);
    EXPECT_EQ(call.interface(), PortalMailComposer::Interface);
    EXPECT_EQ(call.member(), QStringLiteral("ComposeEmail"));
    ASSERT_EQ(call.signature(), QStringLiteral("sa{sv}"));
    EXPECT_EQ(call.arguments().at(0).toString(), QString());
    const QVariantMap options = qdbus_cast<QVariantMap>(call.arguments().at(1));
    EXPECT_EQ(options.keys(), (QStringList{QStringLiteral("body"), QStringLiteral("handle_token")}));
    EXPECT_EQ(options.value(QStringLiteral("body")), Body);
    EXPECT_TRUE(m_opener->urls().isEmpty());
}

// Where the desktop has no mail program the caller is told so, and nothing else is tried: the
// portal's request ends with its failure code (the GTK backend finds no program for mailto:),
// or, without a portal, the desktop names no program for mailto: links.
TEST_F(MailComposerTest, NoMailProgramIsTold)
{
    {
        test::PortalStandIn portal(m_bus.connect(QStringLiteral("portal")), true);
        ASSERT_TRUE(portal.isRegistered());
        portal.mailResponse = 2;
        EXPECT_EQ(compose(Body), false);
        EXPECT_EQ(portal.calls().size(), 1);
        // A request the user cancelled in the desktop's dialog was asked all the same.
        portal.mailResponse = 1;
        EXPECT_EQ(compose(Body), true);
    }
    m_handlers->handlers.clear();
    EXPECT_EQ(compose(Body), false);
    EXPECT_TRUE(m_opener->urls().isEmpty());
}

// No portal, or one without a mail backend: the message goes as a mailto: link, its body intact;
// an opener that cannot start the mail program is told.
TEST_F(MailComposerTest, WithoutTheMailPortalTheMessageGoesAsAMailtoLink)
{
    struct Case
    {
        const char *name;
        std::optional<bool> portalOffersEmail; // none: no portal at all
        bool openerStarts;
    };
    const Case cases[] = {
        {"no portal", std::nullopt, true},
        {"portal without mail", false, true},
        {"no mail program", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_opener = std::make_shared<test::RecordingUrlOpener>();
        m_opener->setResult(c.openerStarts);
        UrlOpener::setShared(m_opener);
        std::optional<test::PortalStandIn> portal;
        if (c.portalOffersEmail) {
            portal.emplace(m_bus.connect(QStringLiteral("portal")), *c.portalOffersEmail);
            ASSERT_TRUE(portal->isRegistered());
        }
        EXPECT_EQ(compose(Body), c.openerStarts);
        ASSERT_EQ(m_opener->urls().size(), 1);
        const QUrl mailto = m_opener->urls().front();
        EXPECT_EQ(mailto, MailComposer::mailtoURL(Body));
        EXPECT_EQ(mailto.scheme(), QStringLiteral("mailto"));
        EXPECT_EQ(QUrlQuery(mailto).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), Body);
        if (portal) {
            EXPECT_EQ(portal->calls().size(), 1);
        }
    }
}

} // namespace
