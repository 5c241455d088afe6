// The decisions of the item mail window against the local service: loading, the request body
// for an ordinary and a strict enterprise, the checks before sending, and answers that arrive
// after the window closed.

#include "ItemActionsTestSupport.h"

#include "item-actions/viewmodel/ItemMailWindowModel.h"
#include "support/localization/L10n.h"
#include "model/DateAdditions.h"

#include "FerrowError.h"

#include "core/Log.h"

#include <QJsonArray>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// What a test sees of the model: its alerts and its outcome.
struct Observed
{
    explicit Observed(ItemMailWindowModel &model)
    {
        QObject::connect(&model, &ItemMailWindowModel::alertRequested, &model, [this](const QString &text) { alerts << text; });
        QObject::connect(&model, &ItemMailWindowModel::didSendItemMail, &model, [this](const MCSItemMail &mail) { sent.push_back(mail); });
        QObject::connect(&model, &ItemMailWindowModel::didFailAfterClosing, &model, [this](const QString &text) { failedAfterClosing << text; });
        QObject::connect(&model, &ItemMailWindowModel::postFinished, &model, [this] { ++answers; });
    }
    QStringList alerts;
    std::vector<MCSItemMail> sent;
    QStringList failedAfterClosing;
    int answers = 0;
};

MCSAddress address(const QString &email)
{
    return MCSAddress(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("company"), QStringLiteral("Partner Inc.")}});
}

class ItemMailWindowModelTest : public ItemActionsFixture
{
protected:
    // A model over the items whose enterprise has arrived.
    std::unique_ptr<ItemMailWindowModel> loadedModel(const ItemTargets &items)
    {
        auto model = std::make_unique<ItemMailWindowModel>(items, m_services);
        model->reloadInformation();
        EXPECT_TRUE(waitUntil([&] { return model->isSendEnabled(); }));
        return model;
    }
    // One valid recipient typed in.
    static void addClient(ItemMailWindowModel &model)
    {
        model.destinations().setTypedAddress(QStringLiteral("client@example.net"));
        model.destinations().addTypedAddress();
    }
};

struct SendCase
{
    const char *login;
    QStringList paths; // the last one a folder
    bool notify;
    bool autoSend;
    int expiryDays;
    bool restricted;
    QString title;
    QString message;
};

class ItemMailSendTest : public ItemMailWindowModelTest, public ::testing::WithParamInterface<SendCase>
{
protected:
    QString login() const override { return QString::fromLatin1(GetParam().login); }
};

// A file and a folder to two recipients, one English, one allowed a single download: one post
// whose body is the enterprise's rules and templates, the recipients and the items in order.
TEST_P(ItemMailSendTest, PostsOneItemMailWithTheEnterprisesRules)
{
    const SendCase &c = GetParam();
    auto model = loadedModel(targets(c.paths));
    const auto requests = devService().log().entries();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, QStringLiteral("/users/me"));
    EXPECT_EQ(requests[1].path, QStringLiteral("/enterprises/current"));
    EXPECT_TRUE(model->isAttentionVisible());

    Observed observed(*model);
    addClient(*model);
    model->destinations().setLang(0, QStringLiteral("en"));
    model->destinations().addAddresses({address(QStringLiteral("partner@example.org"))});
    model->destinations().setDownloadLimit(1, 1);
    model->send();
    EXPECT_FALSE(model->isSendEnabled());
    EXPECT_TRUE(model->isProgressVisible());
    ASSERT_TRUE(waitUntil([&] { return observed.sent.size() == 1; })) << observed.alerts.join(u'|').toStdString();

    QJsonObject client{{QStringLiteral("email"), QStringLiteral("client@example.net")}, {QStringLiteral("lang"), QStringLiteral("en")}};
    if (c.restricted)
        client.insert(QStringLiteral("download_limit"), 0);
    QJsonObject expected{
        {QStringLiteral("notify"), c.notify},
        {QStringLiteral("password"), model->settings().password()},
        {QStringLiteral("auto_send"), c.autoSend},
        {QStringLiteral("expires_at"), mcs_string_yyyyMMdd_hyphen(m_clock->now().addDays(c.expiryDays))},
        {QStringLiteral("title"), c.title},
        {QStringLiteral("destinations"),
         QJsonArray{client, QJsonObject{{QStringLiteral("email"), QStringLiteral("partner@example.org")},
                                        {QStringLiteral("lang"), QStringLiteral("ja")},
                                        {QStringLiteral("download_limit"), 1}}}},
        {QStringLiteral("item_ids"), QJsonArray{fileID(c.paths[0]), folderID(c.paths[1])}},
        {QStringLiteral("async"), true},
    };
    if (!c.message.isEmpty())
        expected.insert(QStringLiteral("message"), c.message);
    EXPECT_EQ(postedItemMails(), 1);
    EXPECT_EQ(postedItemMail(), expected);
    EXPECT_EQ(model->settings().password().size(), 16);
    EXPECT_TRUE(observed.alerts.isEmpty());
    EXPECT_EQ(observed.answers, 1);
    EXPECT_FALSE(observed.sent.front().isDirect());
    EXPECT_TRUE(m_events.contains(QStringLiteral("Send item mail succeeded")));
    EXPECT_EQ(model->uiState(), ItemMailWindowModel::UIState::ready);
}

INSTANTIATE_TEST_SUITE_P(Enterprises, ItemMailSendTest,
                         ::testing::Values(SendCase{"demo", {QStringLiteral("/Design Review/teaser.mp4"), QStringLiteral("/Design Review/Meetings/")},
                                                    true, true, 7, false, QStringLiteral("Files from Demo Enterprise"),
                                                    QStringLiteral("Please find the files below.")},
                                           SendCase{"strict", {QStringLiteral("/contract.txt"), QStringLiteral("/Evidence/")},
                                                    false, false, 3, true, QStringLiteral("Documents from Strict Enterprise"), QString()}),
                         [](const ::testing::TestParamInfo<SendCase> &info) { return std::string(info.param.login); });

struct BadInputCase
{
    const char *name;
    std::function<void(ItemMailWindowModel &)> enter;
    QString alert;
    QStringList paths = {QStringLiteral("/Design Review/teaser.mp4")};
};

// Each check stops the send with its alert; nothing is posted and nothing entered is lost.
TEST_F(ItemMailWindowModelTest, BadInputGivesItsAlertAndPostsNothing)
{
    const QString longName = QString(5000, QLatin1Char('x')) + QStringLiteral(".txt");
    const BadInputCase cases[] = {
        {"no recipient", [](ItemMailWindowModel &) {}, L10n::itemMailAlertNoEmail()},
        {"no dot after the at sign",
         [](ItemMailWindowModel &m) {
             addClient(m);
             m.destinations().addAddresses({address(QStringLiteral("taro@example"))});
         },
         L10n::itemMailAlertInvalidEmailAddress(QStringLiteral("taro@example"))},
        {"non-ASCII address",
         [](ItemMailWindowModel &m) { m.destinations().addAddresses({address(QStringLiteral("hanakó@example.com"))}); },
         L10n::itemMailAlertInvalidEmailAddress(QStringLiteral("hanakó@example.com"))},
        {"empty password",
         [](ItemMailWindowModel &m) {
             addClient(m);
             m.settings().setPassword(QString());
         },
         L10n::itemMailAlertEmptyPassword()},
        {"emoji in the message",
         [](ItemMailWindowModel &m) {
             addClient(m);
             m.message().setMessage(QStringLiteral("Here you are \U0001F600 and \U0001F4C4"));
         },
         L10n::itemMailAlertInvalidMessageString(QStringLiteral("\U0001F600\U0001F4C4"))},
        {"an identifier the codec cannot make", [](ItemMailWindowModel &m) { addClient(m); },
         L10n::itemMailAlertInvalidItem(longName), {QStringLiteral("/Design Review/teaser.mp4"), QStringLiteral("/Design Review/") + longName}},
    };
    for (const BadInputCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto model = loadedModel(targets(c.paths));
        Observed observed(*model);
        c.enter(*model);
        const QJsonArray before = model->destinations().destinations();
        const QJsonObject options = model->settings().settings();
        model->send();
        ASSERT_EQ(observed.alerts, QStringList{c.alert});
        EXPECT_EQ(model->destinations().destinations(), before);
        EXPECT_EQ(model->settings().settings(), options);
        EXPECT_TRUE(model->isSendEnabled());
    }
    EXPECT_EQ(postedItemMails(), 0);
}

// The subject is never checked: without subject and message neither key is sent.
TEST_F(ItemMailWindowModelTest, AnEmptySubjectAndMessageAreLeftOut)
{
    auto model = loadedModel(targets({QStringLiteral("/Welcome.txt")}));
    Observed observed(*model);
    addClient(*model);
    model->message().setSubject(QString());
    model->message().setMessage(QString());
    model->send();
    ASSERT_TRUE(waitUntil([&] { return observed.answers == 1; }));
    const QJsonObject body = *postedItemMail();
    EXPECT_FALSE(body.contains(QStringLiteral("title")));
    EXPECT_FALSE(body.contains(QStringLiteral("message")));
    EXPECT_EQ(observed.sent.size(), 1u);
}

// The summary gets the identifiers of the first two items only.
TEST_F(ItemMailWindowModelTest, TheSummaryGetsTheFirstTwoIdentifiers)
{
    const QStringList paths = {QStringLiteral("/Welcome.txt"), QStringLiteral("/Photos/"), QStringLiteral("/Drafts/")};
    ItemMailWindowModel model(targets(paths), m_services);
    EXPECT_EQ(model.summaryItemIDs(), (QStringList{fileID(paths[0]), folderID(paths[1])}));
}

struct LoadFailureCase
{
    const char *name;
    dev::Fault fault;
    bool alerts;
};

// A failed load leaves only Cancel; a device that is not authorized is the shell's to handle.
TEST_F(ItemMailWindowModelTest, AFailedLoadLeavesOnlyCancel)
{
    const QJsonObject deviceRefusal{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("status"), 401},
                                    {QStringLiteral("code"), kvt::FerrowErrorCodeThisDeviceDoesNotPermittedByAdmin},
                                    {QStringLiteral("message"), QStringLiteral("This device is not permitted.")}};
    const LoadFailureCase cases[] = {
        {"enterprise unavailable", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/enterprises/current")).respondWith(503).times(1), true},
        {"user unavailable", dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).respondWith(500).times(1), true},
        {"device not permitted",
         dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).respondWithJson(401, deviceRefusal).times(1), false},
    };
    for (const LoadFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        devService().faults().add(c.fault);
        log::ScopedLogCapture capture;
        ItemMailWindowModel model(targets({QStringLiteral("/Welcome.txt")}), m_services);
        Observed observed(model);
        model.reloadInformation();
        EXPECT_TRUE(model.isProgressVisible());
        ASSERT_TRUE(waitUntil([&] { return !model.isProgressVisible(); }));
        EXPECT_FALSE(model.isSendEnabled());
        EXPECT_FALSE(model.isAttentionVisible());
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("[ItemMail] Reload Informatoin Error: ")));
        if (c.alerts) {
            ASSERT_EQ(observed.alerts.size(), 1);
            EXPECT_TRUE(observed.alerts.front().startsWith(L10n::itemMailAlertSendFailed()));
        } else {
            EXPECT_TRUE(observed.alerts.isEmpty());
            EXPECT_TRUE(capture.logger().contains(QStringLiteral("[MCSItemMailWindowController] isDeviceAuthorizationError.")));
        }
        addClient(model);
        model.send();
        EXPECT_EQ(postedItemMails(), 0);
    }
}

struct AnswerCase
{
    const char *name;
    std::optional<dev::Fault> fault;
    bool windowOpen;
    int sent;
    int alerts;
    int failedAfterClosing;
};

// The answer of a post always reaches the model, whether or not its window is still open: a
// success is reported either way, a failure as an alert while the window shows, else as a
// notice for the shell.
TEST_F(ItemMailWindowModelTest, TheAnswerIsReportedAlsoAfterTheWindowClosed)
{
    const auto refusal = dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails")).respondWith(500).times(1);
    const AnswerCase cases[] = {
        {"success, window open", std::nullopt, true, 1, 0, 0},
        {"success, window closed", std::nullopt, false, 1, 0, 0},
        {"failure, window open", refusal, true, 0, 1, 0},
        {"failure, window closed", refusal, false, 0, 0, 1},
    };
    for (const AnswerCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault)
            devService().faults().add(*c.fault);
        auto model = loadedModel(targets({QStringLiteral("/Welcome.txt")}));
        Observed observed(*model);
        addClient(*model);
        model->send();
        if (!c.windowOpen)
            model->windowDidClose();
        ASSERT_TRUE(waitUntil([&] { return observed.answers == 1; }));
        EXPECT_FALSE(model->isPosting());
        EXPECT_EQ(int(observed.sent.size()), c.sent);
        EXPECT_EQ(observed.alerts.size(), c.alerts);
        EXPECT_EQ(observed.failedAfterClosing.size(), c.failedAfterClosing);
        for (const QString &text : observed.alerts + observed.failedAfterClosing)
            EXPECT_TRUE(text.startsWith(L10n::itemMailAlertSendFailed())) << text.toStdString();
        // What was entered stays for another try.
        EXPECT_EQ(model->destinations().rows().size(), 1u);
    }
    EXPECT_EQ(m_events.count(QStringLiteral("Send item mail failed")), 2);
}

class StrictItemMailTest : public ItemMailWindowModelTest
{
protected:
    QString login() const override { return QStringLiteral("strict"); }
};

// The service's refusal speaks for itself, as plain text, and nothing entered is lost.
TEST_F(StrictItemMailTest, TheServicesRefusalIsShownAsItsOwnText)
{
    auto model = loadedModel(targets({QStringLiteral("/contract.txt")}));
    Observed observed(*model);
    addClient(*model);
    model->destinations().setDownloadLimit(0, std::nullopt); // unlimited, which the enterprise forbids
    model->send();
    ASSERT_TRUE(waitUntil([&] { return observed.answers == 1; }));
    ASSERT_EQ(observed.alerts.size(), 1);
    EXPECT_EQ(observed.alerts.front(), QStringLiteral("Your enterprise does not allow unlimited downloads (client@example.net)."));
    EXPECT_EQ(model->uiState(), ItemMailWindowModel::UIState::ready);
    EXPECT_TRUE(model->isSendEnabled());
    EXPECT_EQ(model->destinations().destinations().size(), 1);
    EXPECT_TRUE(m_events.contains(QStringLiteral("Send item mail failed")));
}

} // namespace
