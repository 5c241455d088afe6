// The share link window offscreen against the local service: create, the result sheet with its
// copy and mail actions, Edit and Update, Done; with the screenshots of each state.

#include "ItemActionsTestSupport.h"

#include "item-actions/ui/view/MCSItemMailDownloadLimitCellView.h"
#include "item-actions/ui/view/MCSItemMailSettingsViewController.h"
#include "item-actions/ui/view/MCSShareLinkNameTableCellView.h"
#include "item-actions/ui/view/MCSShareLinkResultActionTableCellView.h"
#include "item-actions/ui/view/MCSShareLinksViewController.h"
#include "item-actions/ui/window/MCSShareLinkResultWindowController.h"
#include "item-actions/ui/window/MCSShareLinkWindowController.h"
#include "item-actions/viewmodel/ShareLinksModel.h"
#include "support/localization/L10n.h"
#include "model/DateAdditions.h"

#include "core/MailComposer.h"
#include "core/UrlOpener.h"
#include "core/UserNotifications.h"
#include "core/UrlSchemeHandlers.h"
#include "testing/MemoryUrlSchemeHandlers.h"
#include "testing/RecordingUrlOpener.h"
#include "testing/RecordingUserNotifications.h"

#include "PortalStandIn.h"
#include "PrivateBus.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QUrlQuery>

#include <optional>

#include <httplib.h>

using namespace ferrow;
using namespace ferrow::test;

namespace {

class ShareLinkWindowTest : public ItemActionsFixture
{
protected:
    void SetUp() override
    {
        m_notifications = processNotifications();
        UrlOpener::setShared(m_opener);
        // The desktop of a bus of the test's own: no portal unless a test plays one.
        ASSERT_TRUE(m_bus.isRunning());
        MailComposer::setShared(std::make_shared<PortalMailComposer>(m_bus.connect(QStringLiteral("composer"))));
        // The desktop has a mail program for mailto: links unless a test takes it away.
        m_handlers->handlers.insert(QStringLiteral("mailto"), QStringLiteral("thunderbird.desktop"));
        UrlSchemeHandlers::setShared(m_handlers);
        ItemActionsFixture::SetUp();
    }
    void TearDown() override
    {
        m_controller.reset();
        UrlSchemeHandlers::setShared(nullptr);
        MailComposer::setShared(nullptr);
        UrlOpener::setShared(nullptr);
        ItemActionsFixture::TearDown();
    }

    MCSShareLinkWindowController &open()
    {
        m_controller.reset(MCSShareLinkWindowController::instantiate(
            targets({QStringLiteral("/Design Review/teaser.mp4"), QStringLiteral("/Design Review/Meetings/")}), m_services));
        QObject::connect(m_controller.get(), &WindowController::windowWillClose, [this] { ++m_willClose; });
        m_controller->showWindow();
        EXPECT_TRUE(waitUntil([this] { return m_controller->requestButton()->isEnabled(); }));
        return *m_controller;
    }
    MCSShareLinkNameTableCellView *nameCell(int row) const
    {
        return qobject_cast<MCSShareLinkNameTableCellView *>(
            m_controller->shareLinksViewController()->cellAt(row, ShareLinksModel::LinkNameColumn));
    }
    void typeName(int row, const QString &name)
    {
        QLineEdit *field = nameCell(row)->nameTextField();
        field->setText(name);
        Q_EMIT field->textEdited(name);
    }
    MCSShareLinkResultWindowController &result() const { return *m_controller->resultWindowController(); }
    // Sends and waits for the result sheet.
    void request()
    {
        m_controller->requestButton()->click();
        ASSERT_TRUE(waitUntil([this] { return result().isSheetShown(); }));
    }
    // A page of the service's web host: its status and text.
    std::pair<int, QString> page(const QString &path)
    {
        httplib::Client client(devService().ipv4BaseUrl().toStdString());
        const auto response = client.Get(path.toStdString());
        if (!response)
            return {0, QString()};
        return {response->status, QString::fromStdString(response->body)};
    }
    QMessageBox *sheet() const { return visibleBox(m_controller->window()); }
    // The alert open on the result sheet, if any.
    QMessageBox *resultAlert() const { return visibleBox(result().window()); }
    static QMessageBox *visibleBox(QWidget *window)
    {
        for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }
    // The result sheet of a link the service made, shown on the window, and the link's actions.
    MCSShareLinkResultActionTableCellView *showResultOfAMadeLink(MCSShareLinkWindowController &window)
    {
        const auto made = MCSItemMail::create(QJsonObject{
            {QStringLiteral("id"), 9},
            {QStringLiteral("share_link"), true},
            {QStringLiteral("destinations"),
             QJsonArray{QJsonObject{{QStringLiteral("identifier"), QStringLiteral("team")}, {QStringLiteral("access_key"), QStringLiteral("K3yOfTheLink")}}}}});
        EXPECT_TRUE(made);
        if (!made)
            return nullptr;
        result().setItemMail(*made);
        result().updateViews();
        result().beginSheet(window.window());
        EXPECT_TRUE(waitUntil([this] { return result().isSheetShown(); }));
        return qobject_cast<MCSShareLinkResultActionTableCellView *>(result().tableView()->cellWidget(0, 3));
    }

    std::shared_ptr<RecordingUserNotifications> m_notifications;
    std::shared_ptr<RecordingUrlOpener> m_opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<MemoryUrlSchemeHandlers> m_handlers = std::make_shared<MemoryUrlSchemeHandlers>();
    test::PrivateBus m_bus;
    std::unique_ptr<MCSShareLinkWindowController> m_controller;
    int m_willClose = 0;
};

TEST_F(ShareLinkWindowTest, CreatesRenamesAndCloses)
{
    MCSShareLinkWindowController &window = open();
    EXPECT_EQ(window.window()->windowTitle(), L10n::shareLinkWindowTitle());
    EXPECT_TRUE(window.window()->isModal());
    EXPECT_EQ(window.requestButton()->text(), L10n::shareLinkWindowButtonCreateTitle());
    // The options in share-link mode: no automatic sending of the password.
    EXPECT_TRUE(window.settingsViewController()->autoSendPasswordCheckBox()->isHidden());
    shoot(window.window(), QStringLiteral("share-link-create"));

    MCSShareLinksViewController *links = window.shareLinksViewController();
    links->addLinkButton()->click();
    links->addLinkButton()->click();
    typeName(1, QStringLiteral("team"));
    // With three rows any delete works; the second row goes, the third moves up.
    nameCell(1)->deleteButton()->click();
    ASSERT_EQ(links->model().rowCount(), 2);
    typeName(1, QStringLiteral("team"));
    shoot(window.window(), QStringLiteral("share-link-two-rows"));
    links->addLinkButton()->click();

    request();
    ASSERT_EQ(postedItemMails(), 1);
    QStringList identifiers;
    for (const QJsonValue &destination : postedItemMail()->value(QStringLiteral("destinations")).toArray())
        identifiers << destination.toObject().value(QStringLiteral("identifier")).toString();
    EXPECT_EQ(identifiers, (QStringList{QStringLiteral("URL 1"), QStringLiteral("team"), QStringLiteral("URL 2")}));

    // The sheet: each link's page on the service's host, its limit, and the typed password.
    QTableWidget *table = result().tableView();
    ASSERT_EQ(table->rowCount(), 3);
    const MCSItemMail &made = *window.model().createdItemMail();
    const QString key = *made.destinations()[1].accessKey();
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("team"));
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("http://") + devService().host() + QStringLiteral("/dl/") + key);
    EXPECT_EQ(table->item(1, 2)->text(), L10n::itemMailDownloadLimitUnlmited());
    EXPECT_EQ(result().passwordSettingValueLabel()->text(), QStringLiteral("ON"));
    EXPECT_TRUE(result().passwordValueLabel()->isVisibleTo(result().window()));
    EXPECT_EQ(result().passwordValueLabel()->text(), window.model().settings().password());
    ASSERT_TRUE(window.model().settings().expiryChecked());
    EXPECT_EQ(result().expirationValueLabel()->text(), mcs_string_yyyyMMdd_slash(window.model().settings().date()));
    shoot(window.window(), QStringLiteral("share-link-result-password"));

    // Copy puts the page on the clipboard and says so; Mail starts a message with it.
    auto *actions = qobject_cast<MCSShareLinkResultActionTableCellView *>(table->cellWidget(1, 3));
    ASSERT_NE(actions, nullptr);
    actions->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), table->item(1, 1)->text());
    ASSERT_TRUE(waitUntil([this] { return m_notifications->delivered().size() == 2; })); // created, copied
    EXPECT_EQ(m_notifications->delivered().back().title, L10n::shareLinkNotifCopySucceededTitle());
    EXPECT_EQ(m_notifications->delivered().back().informativeText, L10n::shareLinkNotifCopySucceededMessage(QStringLiteral("team")));
    // Without a mail portal on the desktop, as a mailto: link.
    actions->mailButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !m_opener->urls().isEmpty(); }));
    ASSERT_EQ(m_opener->urls().size(), 1);
    EXPECT_EQ(m_opener->urls().front().scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(QUrlQuery(m_opener->urls().front()).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), table->item(1, 1)->text());

    // The copied link opens its page on the service.
    const auto [status, text] = page(QStringLiteral("/dl/") + key);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(text.contains(QStringLiteral("type=\"password\""))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("teaser.mp4")));

    // Edit: the links made, renamed and saved again.
    result().editButton()->click();
    ASSERT_TRUE(waitUntil([&] { return window.requestButton()->text() == L10n::shareLinkWindowButtonUpdateTitle(); }));
    EXPECT_FALSE(result().isSheetShown());
    EXPECT_TRUE(links->addLinkButton()->isHidden());
    EXPECT_TRUE(nameCell(0)->deleteButton()->isHidden());
    EXPECT_EQ(window.cancelButton()->text(), L10n::close());
    EXPECT_EQ(nameCell(1)->nameTextField()->text(), QStringLiteral("team"));
    typeName(1, QStringLiteral("team B"));
    shoot(window.window(), QStringLiteral("share-link-update"));
    request();
    EXPECT_EQ(devService().log().count(QStringLiteral("PUT"), QStringLiteral("/item_mails/") +
                                                                 QString::number(made.identifier()->toLongLong())),
              1);
    EXPECT_EQ(result().tableView()->item(1, 0)->text(), QStringLiteral("team B"));

    // Done closes the window; it tells so once.
    result().doneButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !window.isWindowVisible(); }));
    EXPECT_EQ(m_willClose, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ShareLinkWindowTest, ResultWithoutPasswordAndRefusals)
{
    MCSShareLinkWindowController &window = open();
    // An empty password is refused before anything is sent.
    window.settingsViewController()->passwordTextField()->clear();
    window.model().settings().setPassword(QString());
    window.requestButton()->click();
    ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->text(), L10n::itemMailAlertEmptyPassword());
    sheet()->accept();
    EXPECT_EQ(postedItemMails(), 0);

    window.settingsViewController()->passwordCheckBox()->click();
    ASSERT_FALSE(window.model().settings().passwordChecked());
    typeName(0, QStringLiteral("<b>client</b>"));
    request();
    EXPECT_EQ(result().passwordSettingValueLabel()->text(), QStringLiteral("OFF"));
    EXPECT_FALSE(result().passwordValueLabel()->isVisibleTo(result().window()));
    EXPECT_EQ(result().tableView()->item(0, 0)->text(), QStringLiteral("<b>client</b>"));
    shoot(window.window(), QStringLiteral("share-link-result"));

    // The page of an unprotected link names its items.
    const QString key = *window.model().createdItemMail()->destinations().front().accessKey();
    const auto [status, text] = page(QStringLiteral("/dl/") + key);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(text.contains(QStringLiteral("teaser.mp4")));
    EXPECT_TRUE(text.contains(QStringLiteral("&lt;b&gt;client&lt;/b&gt;"))) << text.toStdString();
    EXPECT_EQ(page(QStringLiteral("/dl/nothing")).first, 404);
}

// The link's page address holds its key: where the desktop's portal offers mail, the address
// goes to the portal over the bus, and this program starts nothing with it in its arguments
// (xdg-open mailto:...). How the desktop's backend starts the mail program is the desktop's:
// Debian's GTK backend puts a mailto: link in the mail program's arguments.
// No mail program on the desktop: the sheet says so, whether the portal's backend found none or,
// without a portal, the desktop names no program for mailto: links; nothing is started.
TEST_F(ShareLinkWindowTest, MailWithoutAMailProgramSaysSo)
{
    MCSShareLinkWindowController &window = open();
    MCSShareLinkResultActionTableCellView *actions = showResultOfAMadeLink(window);
    ASSERT_NE(actions, nullptr);
    for (const bool portalThere : {true, false}) {
        SCOPED_TRACE(portalThere ? "a portal whose backend finds no mail program" : "no portal, no mailto: program");
        std::optional<test::PortalStandIn> portal;
        if (portalThere) {
            portal.emplace(m_bus.connect(QStringLiteral("portal")), true);
            ASSERT_TRUE(portal->isRegistered());
            portal->mailResponse = 2;
        } else {
            m_handlers->handlers.remove(QStringLiteral("mailto"));
        }
        actions->mailButton()->click();
        ASSERT_TRUE(waitUntil([this] { return resultAlert() != nullptr; }));
        EXPECT_EQ(resultAlert()->text(), L10n::shareLinkAlertNoMailProgram());
        if (portalThere)
            shoot(result().window(), QStringLiteral("share-link-no-mail-program"));
        resultAlert()->accept();
        EXPECT_TRUE(result().isSheetShown());
    }
    EXPECT_TRUE(m_opener->urls().isEmpty());
}

TEST_F(ShareLinkWindowTest, MailGoesThroughTheDesktopsMailPortalWhereThereIsOne)
{
    MCSShareLinkWindowController &window = open();
    MCSShareLinkResultActionTableCellView *actions = showResultOfAMadeLink(window);
    ASSERT_NE(actions, nullptr);
    const QString page = result().tableView()->item(0, 1)->text();
    ASSERT_TRUE(page.endsWith(QStringLiteral("/dl/K3yOfTheLink"))) << page.toStdString();

    test::PortalStandIn portal(m_bus.connect(QStringLiteral("portal")), true);
    ASSERT_TRUE(portal.isRegistered());
    actions->mailButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !portal.calls().isEmpty(); }));
    const QDBusMessage call = portal.calls().front();
    EXPECT_EQ(call.interface(), PortalMailComposer::Interface);
    EXPECT_EQ(call.member(), QStringLiteral("ComposeEmail"));
    ASSERT_EQ(call.signature(), QStringLiteral("sa{sv}"));
    EXPECT_EQ(qdbus_cast<QVariantMap>(call.arguments().at(1)).value(QStringLiteral("body")).toString(), page);
    EXPECT_TRUE(m_opener->urls().isEmpty());
}

} // namespace
