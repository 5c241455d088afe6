// The decisions of the share link window against the local service: the links' request form,
// create then change, the checks before sending, answers after the window closed; and what the
// result sheet shows.

#include "ItemActionsTestSupport.h"

#include "item-actions/viewmodel/ShareLinkResult.h"
#include "item-actions/viewmodel/ShareLinkWindowModel.h"
#include "item-actions/viewmodel/ShareLinksModel.h"
#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"

#include "KVTRestClientSettings.h"

#include "core/UserNotifications.h"
#include "testing/RecordingUserNotifications.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// What a test sees of the model: its alerts and results.
struct ShareLinkObserved
{
    // The slots capture this, so an observer must not be copied or moved after construction, and
    // must stay alive as long as the model can emit. The model is the context object, so the
    // connections end with it.
    explicit ShareLinkObserved(ShareLinkWindowModel &model)
    {
        QObject::connect(&model, &ShareLinkWindowModel::alertRequested, &model, [this](const QString &text) { alerts << text; });
        QObject::connect(&model, &ShareLinkWindowModel::resultReady, &model,
                         [this](const MCSItemMail &mail, const std::optional<QString> &typed) {
                             results.push_back(mail);
                             passwords.push_back(typed);
                         });
    }
    QStringList alerts;
    // Filled together with passwords, one entry in each per resultReady, so equal indexes belong
    // to the same answer.
    std::vector<MCSItemMail> results;
    // An entry is nullopt when the links were sent without a password.
    std::vector<std::optional<QString>> passwords;
};

// Builds one expected entry of the posted destinations. The limit is a QJsonValue so that it can
// be null as well as a number: a null limit is still a key in the object, and a body that leaves
// the key out would not compare equal.
QJsonObject link(const QJsonValue &limit, const QString &identifier)
{
    return QJsonObject{{QStringLiteral("download_limit"), limit}, {QStringLiteral("identifier"), identifier}};
}

class ShareLinkWindowModelTest : public ItemActionsFixture
{
protected:
    void SetUp() override
    {
        m_notifications = processNotifications();
        ItemActionsFixture::SetUp();
    }

    // Starts the load, checks that the model shows itself busy at once, and waits until it reaches
    // the create state. The checks are EXPECT because GoogleTest's ASSERT macros need a function
    // that returns void; after a timeout the test therefore goes on with a model that is not
    // ready.
    std::unique_ptr<ShareLinkWindowModel> loadedModel(const ItemTargets &items)
    {
        auto model = std::make_unique<ShareLinkWindowModel>(items, m_services);
        model->reloadEnterprise();
        EXPECT_TRUE(model->isBusy());
        EXPECT_TRUE(model->isProgressVisible());
        EXPECT_TRUE(waitUntil([&] { return model->uiState() == ShareLinkWindowModel::UIState::create; }));
        return model;
    }
    // The titles of the notices delivered so far.
    QStringList notices() const
    {
        QStringList titles;
        // Titles keep the order of delivery, so a comparison with a one-entry list also shows that
        // no second notice came.
        for (const UserNotification &notification : m_notifications->delivered())
            titles << notification.title;
        return titles;
    }

    std::shared_ptr<RecordingUserNotifications> m_notifications;
    // This initialiser runs while the fixture is constructed, before SetUp, so targets() must not
    // come to depend on anything that SetUp prepares.
    const ItemTargets m_items = targets({QStringLiteral("/Design Review/teaser.mp4"), QStringLiteral("/Design Review/Meetings/")});
};

// Rows "", "team", "": one POST whose links are named "URL 1", "team", "URL 2" with the
// enterprise's default limit; Edit, rename, Update: one PUT naming every link by its id.
TEST_F(ShareLinkWindowModelTest, CreatesAllLinksAtOnceThenChangesThem)
{
    auto model = loadedModel(m_items);
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/enterprises/current")), 1);
    EXPECT_EQ(model->requestButtonTitle(), L10n::shareLinkWindowButtonCreateTitle());
    EXPECT_EQ(model->cancelButtonTitle(), L10n::cancel());
    ShareLinkObserved observed(*model);
    ShareLinksModel &links = model->links();
    // The model starts with one row, so two more make the three that the expected bodies list.
    links.addLink();
    links.addLink();
    links.setLinkName(1, QStringLiteral("team"));
    links.setDownloadLimit(2, 1);
    model->request();
    // The button is disabled before request() returns, which keeps a second click from creating
    // the links twice.
    EXPECT_FALSE(model->isRequestEnabled());
    // The alerts are printed on failure, so a refused request shows its reason and not just a
    // timeout.
    ASSERT_TRUE(waitUntil([&] { return observed.results.size() == 1; })) << observed.alerts.join(u'|').toStdString();

    ASSERT_EQ(postedItemMails(), 1);
    const QJsonObject body = *postedItemMail();
    // Only rows without a name take a number: row 0 becomes "URL 1", row 1 keeps "team", and row 2
    // becomes "URL 2", not "URL 3". Limits follow their rows, so the 1 set on row 2 arrives in the
    // last entry.
    EXPECT_EQ(body.value(QStringLiteral("destinations")).toArray(),
              (QJsonArray{link(QJsonValue::Null, QStringLiteral("URL 1")), link(QJsonValue::Null, QStringLiteral("team")),
                          link(1, QStringLiteral("URL 2"))}));
    EXPECT_EQ(body.value(QStringLiteral("item_ids")).toArray(),
              (QJsonArray{fileID(QStringLiteral("/Design Review/teaser.mp4")), folderID(QStringLiteral("/Design Review/Meetings/"))}));
    EXPECT_TRUE(body.value(QStringLiteral("share_link")).toBool());
    EXPECT_TRUE(body.value(QStringLiteral("async")).toBool());
    // Links have no recipients to send a password to.
    EXPECT_EQ(body.value(QStringLiteral("auto_send")), QJsonValue(false));
    // The password in use goes two ways, into the body and along with resultReady, since the
    // result sheet cannot get it from the service's answer.
    EXPECT_EQ(body.value(QStringLiteral("password")).toString(), model->settings().password());
    EXPECT_EQ(observed.passwords.front(), model->settings().password());
    EXPECT_EQ(m_events, QStringList{QStringLiteral("Create share link succeeded")});
    // The notice is waited for on its own, as it need not have been delivered by the time the
    // result arrives.
    ASSERT_TRUE(waitUntil([&] { return notices() == QStringList{L10n::shareLinkNotifGenerationCompletion()}; }));

    // Edit: the rows become the links made, with their ids; their number is fixed now.
    model->resultSheetDidEnd();
    EXPECT_EQ(model->uiState(), ShareLinkWindowModel::UIState::update);
    EXPECT_EQ(model->requestButtonTitle(), L10n::shareLinkWindowButtonUpdateTitle());
    EXPECT_EQ(model->cancelButtonTitle(), L10n::close());
    ASSERT_EQ(links.rowCount(), 3);
    // Both ways of changing the number of rows are closed: deleteLink reports false and addLink
    // leaves the count at three. The PUT below can therefore name each created link exactly once.
    EXPECT_FALSE(links.canAddLinks());
    EXPECT_FALSE(links.deleteLink(0));
    links.addLink();
    EXPECT_EQ(links.rowCount(), 3);
    links.setLinkName(0, QStringLiteral("client"));
    // The same call now changes the links instead of creating them; the update state decides
    // between PUT and POST.
    model->request();
    ASSERT_TRUE(waitUntil([&] { return observed.results.size() == 2; })) << observed.alerts.join(u'|').toStdString();

    // The path carries the id of the mail created by the first request, so an update sent to any
    // other mail would not be found here.
    const auto put = devService().log().last(QStringLiteral("PUT"), QStringLiteral("/item_mails/") +
                                                                        QString::number(model->createdItemMail()->identifier()->toLongLong()));
    ASSERT_TRUE(put.has_value());
    // Still the one POST from the creation: the update made no second set of links.
    EXPECT_EQ(devService().log().count(QStringLiteral("POST"), QStringLiteral("/item_mails")), 1);
    const QJsonArray changed = put->json().value(QStringLiteral("destinations")).toArray();
    ASSERT_EQ(changed.size(), 3);
    // Ids are compared by position with the first answer. An update that reordered the rows would
    // give one link the name and limit of another.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(changed[i].toObject().value(QStringLiteral("id")).toInteger(),
                  observed.results.front().destinations()[size_t(i)].identifier()->toLongLong());
    EXPECT_EQ(changed[0].toObject().value(QStringLiteral("identifier")).toString(), QStringLiteral("client"));
    // This reads the answer to the update, not the row in the model, so it shows that the service
    // stored the new name.
    EXPECT_EQ(observed.results.back().destinations().front().linkName(), QStringLiteral("client"));
    // Changing links is no new share link: no event, no notice.
    EXPECT_EQ(m_events.size(), 1);
    EXPECT_EQ(m_notifications->delivered().size(), 1);
}

class StrictShareLinkTest : public ShareLinkWindowModelTest
{
protected:
    QString login() const override { return QStringLiteral("strict"); }
};

// An enterprise that restricts downloads: every link starts limited, and the service takes it.
TEST_F(StrictShareLinkTest, LinksStartLimited)
{
    auto model = loadedModel(targets({QStringLiteral("/contract.txt")}));
    ShareLinkObserved observed(*model);
    model->links().addLink();
    model->request();
    // The wait ends on either outcome, so a refusal by the service is reported at once by the next
    // line, with its text, and does not run into the timeout.
    ASSERT_TRUE(waitUntil([&] { return observed.results.size() == 1 || !observed.alerts.isEmpty(); }));
    ASSERT_TRUE(observed.alerts.isEmpty()) << observed.alerts.join(u'|').toStdString();
    // Neither row had a limit set, yet both are posted with the number 0, where the demo account's
    // untouched rows carry null. The names are numbered as usual.
    EXPECT_EQ(postedItemMail()->value(QStringLiteral("destinations")).toArray(),
              (QJsonArray{link(0, QStringLiteral("URL 1")), link(0, QStringLiteral("URL 2"))}));
}

TEST_F(ShareLinkWindowModelTest, RefusesWhatCannotBeSent)
{
    auto model = loadedModel(m_items);
    ShareLinkObserved observed(*model);
    // The box is checked while the field is empty, a combination the model refuses before anything
    // is sent.
    model->settings().setPasswordChecked(true);
    model->settings().setPassword(QString());
    model->request();
    // The alert is there as soon as request() returns, so no wait is needed, and the model stays
    // in the create state, ready for another try.
    EXPECT_EQ(observed.alerts, QStringList{L10n::itemMailAlertEmptyPassword()});
    EXPECT_EQ(model->uiState(), ShareLinkWindowModel::UIState::create);

    // Without the password the links go out unprotected.
    model->settings().setPasswordChecked(false);
    model->request();
    ASSERT_TRUE(waitUntil([&] { return observed.results.size() == 1; }));
    // Both keys are absent, not empty or false. With a password, as in the first test, auto_send
    // is posted as false.
    EXPECT_FALSE(postedItemMail()->contains(QStringLiteral("password")));
    EXPECT_FALSE(postedItemMail()->contains(QStringLiteral("auto_send")));
    EXPECT_EQ(observed.passwords.front(), std::nullopt);
    // One post after two calls of request() shows that the refused one never reached the service.
    EXPECT_EQ(postedItemMails(), 1);
}

TEST_F(ShareLinkWindowModelTest, AFailureKeepsTheRowsAndSaysWhy)
{
    auto model = loadedModel(m_items);
    ShareLinkObserved observed(*model);
    // The name is set so that the check below can tell a kept row from a fresh, empty one.
    model->links().setLinkName(0, QStringLiteral("kept"));
    devService().faults().add(dev::Fault::on("POST", "/item_mails").respondWith(500, R"({"error": "server_error"})"));
    model->request();
    ASSERT_TRUE(waitUntil([&] { return !observed.alerts.isEmpty(); }));
    EXPECT_EQ(model->uiState(), ShareLinkWindowModel::UIState::create);
    // The progress view has to go on failure too, or it would stay over the rows the user needs
    // for another try.
    EXPECT_FALSE(model->isProgressVisible());
    EXPECT_EQ(model->links().links().front().name, QStringLiteral("kept"));
    EXPECT_EQ(m_events, QStringList{QStringLiteral("Create share link failed")});
}

// Answers after the window closed: created links still bring their notice; a failure becomes one.
TEST_F(ShareLinkWindowModelTest, AnswersAfterClosingBecomeNotices)
{
    // The success runs first, then the failure, each with a model and a gate of its own. The
    // recorder is shared by both rounds, so it is cleared at the start; otherwise the notice of
    // the first would break the exact comparison in the second.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "fails" : "succeeds");
        m_notifications->clear();
        auto model = loadedModel(m_items);
        ShareLinkObserved observed(*model);
        RequestGate gate(fails ? 403 : 201, fails ? R"({"error": "forbidden", "error_description": "No."})"
                                                  : R"({"id": 9, "share_link": true, "destinations": []})");
        devService().faults().add(dev::Fault::on("POST", "/item_mails").respondWith(gate.handler()).times(1));
        // The order matters from here on: the request is under way, the model hears of the closing
        // and is destroyed, and only then is the answer let through. The notice must therefore
        // come from something that outlives the model.
        model->request();
        model->windowDidClose();
        model.reset(); // the window's controller goes with its window
        gate.release();
        const QString title = fails ? L10n::shareLinkNotifFailed() : L10n::shareLinkNotifGenerationCompletion();
        ASSERT_TRUE(waitUntil([&] { return notices() == QStringList{title}; })) << notices().join(u'|').toStdString();
        // The window is gone, so the outcome may show up only as a notice and never as a result
        // for a sheet.
        EXPECT_TRUE(observed.results.empty());
    }
}

TEST(ShareLinksModelTest, RowsFollowTheirRules)
{
    // The manager is shared by the whole process and may still hold the enterprise of an earlier
    // test. A restricting one would make new rows start limited, and the null limit expected at
    // the end would fail.
    MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
    ShareLinksModel links;
    ASSERT_EQ(links.rowCount(), 1);
    EXPECT_FALSE(links.canDeleteLinks());
    EXPECT_FALSE(links.deleteLink(0)); // the only link stays
    links.addLink();
    links.setLinkName(1, QStringLiteral("second"));
    // Once there are two rows the first may go, and the other moves up: the link named at row 1 is
    // read back at row 0.
    EXPECT_TRUE(links.deleteLink(0));
    ASSERT_EQ(links.rowCount(), 1);
    EXPECT_EQ(links.links().front().name, QStringLiteral("second"));
    links.setLinkName(5, QStringLiteral("nowhere")); // a row that went: nothing changes
    EXPECT_EQ(links.destinations(), QJsonArray{link(QJsonValue::Null, QStringLiteral("second"))});
}

// One row of the table below: a service answer, the password typed in this session if there was
// one, and the texts the result sheet should show for them.
struct ResultCase
{
    const char *name;
    const char *json;
    std::optional<QString> typed;
    QString notify, passwordSetting;
    bool showsPassword;
    QString expiration;
};

// GoogleTest finds this function through the parameter's namespace, so it has to stay beside
// ResultCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ResultCase &c, std::ostream *os)
{
    *os << c.name;
}

// Only carries the parameter; these cases work on fixed JSON and need no local service.
class ShareLinkResultTest : public ::testing::TestWithParam<ResultCase>
{
};

TEST_P(ShareLinkResultTest, ShowsTheOptions)
{
    const ResultCase &c = GetParam();
    // The result of create is dereferenced unchecked, so each case must hold JSON that it accepts;
    // the empty object is one of them.
    const MCSItemMail mail = *MCSItemMail::create(QJsonDocument::fromJson(c.json).object());
    const ShareLinkResult result(mail, c.typed, kvt::KVTRestClientSettings(QStringLiteral("https"), QStringLiteral("x.example"),
                                                                           QString(), QString()));
    EXPECT_EQ(result.notify(), c.notify);
    EXPECT_EQ(result.passwordSetting(), c.passwordSetting);
    EXPECT_EQ(result.showsPassword(), c.showsPassword);
    // Both sides are read only when a password is shown. That is the "typed" case alone, and there
    // c.typed has a value.
    if (c.showsPassword) {
        EXPECT_EQ(result.password(), *c.typed);
    }
    EXPECT_EQ(result.expiration(), c.expiration);
}

// The password is shown only when has_password is true and one was typed; the last two cases each
// lack one of the two. Absent keys read as OFF. The expiry lies at noon UTC, so it falls on 5
// March in any zone from twelve hours behind UTC to just under twelve ahead.
INSTANTIATE_TEST_SUITE_P(
    Options, ShareLinkResultTest,
    ::testing::Values(ResultCase{"plain", R"({"notify": false})", std::nullopt, "OFF", "OFF", false, "OFF"},
                      ResultCase{"typed", R"({"notify": true, "has_password": true, "expires_at": "2026-03-05T12:00:00Z"})",
                                 QStringLiteral("s3cret"), "ON", "ON", true, "2026/03/05"},
                      // The service never sends the password back: one not typed now stays hidden.
                      ResultCase{"not typed", R"({"has_password": true})", std::nullopt, "OFF", "ON", false, "OFF"},
                      ResultCase{"typed, no password set", R"({})", QStringLiteral("s3cret"), "OFF", "OFF", false, "OFF"}),
    [](const ::testing::TestParamInfo<ResultCase> &info) {
        // GoogleTest allows only letters, digits and underscores in these names, and they must
        // stay distinct. "typed, no password set" becomes "typed__no_password_set", since the
        // comma and the space are each replaced.
        std::string name = info.param.name;
        for (char &ch : name) {
            // The cast is needed because isalnum is undefined for negative values, which a plain
            // char can have.
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return name;
    });

// A slash in a key would start another path segment, a question mark a query and a hash sign a
// fragment, so each is escaped: "a/b?c" becomes "a%2Fb%3Fc". Characters that URLs leave
// unreserved, such as the dash, dot and tilde of the first case, stay as they are.
TEST(ShareLinkAddressTest, KeysBecomeOnePathSegment)
{
    const kvt::KVTRestClientSettings settings(QStringLiteral("http"), QStringLiteral("localhost:18080"), QString(), QString());
    const struct
    {
        QString key;
        QString url;
    } cases[] = {
        {QStringLiteral("Ab3-_.~x9"), QStringLiteral("http://localhost:18080/dl/Ab3-_.~x9")},
        {QStringLiteral("a/b?c"), QStringLiteral("http://localhost:18080/dl/a%2Fb%3Fc")},
        {QStringLiteral("k y#z"), QStringLiteral("http://localhost:18080/dl/k%20y%23z")},
    };
    // FullyEncoded matters here: the default form of QUrl::toString decodes some escapes, such as
    // that of the space, and would hide what is really sent.
    for (const auto &c : cases)
        EXPECT_EQ(ShareLinkResult::accessURL(settings, c.key).toString(QUrl::FullyEncoded), c.url) << c.key.toStdString();
    // The link is escaped once more as a whole for the mail body, its percent signs included, so
    // "%2F" turns into "%252F". A mail program that decodes the body once gets back the original
    // link with its escaped slash intact.
    EXPECT_EQ(ShareLinkResult::mailURL(QUrl(QStringLiteral("http://h/dl/a%2Fb"))).toString(QUrl::FullyEncoded),
              QStringLiteral("mailto:?body=http%3A%2F%2Fh%2Fdl%2Fa%252Fb"));
}

} // namespace
