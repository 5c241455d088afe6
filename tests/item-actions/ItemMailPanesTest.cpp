// The rules of the item mail panes without windows: options under the enterprise's rules,
// recipients, the input rules, the password generator and the item summary.

#include "ItemActionsTestSupport.h"

#include "item-actions/support/InputFormatters.h"
#include "item-actions/support/MCSPasswordGenerator.h"
#include "item-actions/viewmodel/ItemMailDestinationsModel.h"
#include "item-actions/viewmodel/ItemMailSettingsModel.h"
#include "item-actions/viewmodel/ItemSummary.h"
#include "support/localization/L10n.h"
#include "model/DateAdditions.h"
#include "model/MCSUsersManager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace ferrow;
using namespace ferrow::test;

namespace {

MCSEnterprise enterprise(const QByteArray &itemMails)
{
    return MCSEnterprise(QJsonDocument::fromJson(R"({"id": 1, "settings": {"item_mails": )" + itemMails + "}}").object());
}

class ItemMailSettingsTest : public ::testing::Test
{
protected:
    // The pane loaded with the enterprise held when the window opened, then updated with it.
    ItemMailSettingsModel &settingsFor(const QByteArray &itemMails)
    {
        const MCSEnterprise held = enterprise(itemMails);
        m_model = std::make_unique<ItemMailSettingsModel>(m_services);
        m_model->load(held);
        m_model->update(held);
        return *m_model;
    }
    QDateTime now() const { return m_clock->now(); }

    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(QDateTime(QDate(2024, 6, 3), QTime(10, 30), Qt::LocalTime));
    ItemActionServices m_services{nullptr, m_clock, {}, {}};
    std::unique_ptr<ItemMailSettingsModel> m_model;
};

TEST_F(ItemMailSettingsTest, PasswordRulesOfTheEnterprise)
{
    struct Case
    {
        const char *name;
        QByteArray rules;
        bool boxEnabled;
        QString title;
        bool autoSend;
        QString description;
    };
    const Case cases[] = {
        {"required, sent", R"({"password_required": true, "auto_send_password": true})", false, L10n::itemMailLabelPasswordRequired(), true,
         L10n::itemMailCheckBoxAutoSendPasswordTooltip()},
        {"required", R"({"password_required": true})", false, L10n::itemMailLabelPasswordRequired(), false,
         L10n::itemMailLabelPasswordDescription()},
        {"sent", R"({"auto_send_password": true})", true, L10n::itemMailCheckBoxPasswordTitle(), true,
         L10n::itemMailCheckBoxAutoSendPasswordTooltip()},
        {"free", R"({})", true, L10n::itemMailCheckBoxPasswordTitle(), false, L10n::itemMailLabelPasswordDescription()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemMailSettingsModel &model = settingsFor(c.rules);
        EXPECT_TRUE(model.passwordChecked());
        EXPECT_EQ(model.passwordCheckBoxEnabled(), c.boxEnabled);
        EXPECT_EQ(model.passwordTitle(), c.title);
        EXPECT_TRUE(model.passwordFieldEnabled());
        EXPECT_EQ(model.password().size(), 16);
        EXPECT_EQ(model.autoSendShown(), c.autoSend);
        EXPECT_EQ(model.autoSendChecked(), c.autoSend);
        EXPECT_EQ(model.autoSendEnabled(), c.autoSend);
        EXPECT_EQ(model.passwordDescription(), c.description);
        const QJsonObject settings = model.settings();
        EXPECT_EQ(settings.value(QStringLiteral("password")).toString(), model.password());
        EXPECT_EQ(settings.value(QStringLiteral("auto_send")), QJsonValue(c.autoSend));
    }
}

TEST_F(ItemMailSettingsTest, SwitchingThePasswordOffTakesTheAutomaticSendingAlong)
{
    ItemMailSettingsModel &model = settingsFor(R"({"auto_send_password": true})");
    model.setPasswordChecked(false);
    EXPECT_FALSE(model.passwordFieldEnabled());
    EXPECT_FALSE(model.autoSendChecked());
    EXPECT_FALSE(model.autoSendEnabled());
    EXPECT_EQ(model.passwordDescription(), QString());
    const QJsonObject settings = model.settings();
    EXPECT_FALSE(settings.contains(QStringLiteral("password")));
    EXPECT_FALSE(settings.contains(QStringLiteral("auto_send")));

    // A required password cannot be switched off.
    ItemMailSettingsModel &required = settingsFor(R"({"password_required": true})");
    required.setPasswordChecked(false);
    EXPECT_TRUE(required.passwordChecked());
    required.setPassword(QString());
    int refusals = 0;
    QObject::connect(&required, &ItemMailSettingsModel::validateErrorEmptyPassword, [&] { ++refusals; });
    EXPECT_FALSE(required.validateSettings());
    EXPECT_EQ(refusals, 1);
}

TEST_F(ItemMailSettingsTest, ExpiryRulesOfTheEnterprise)
{
    struct Case
    {
        const char *name;
        QByteArray rules;
        bool checked;
        bool boxEnabled;
        std::optional<int> days; // the date, from now
        std::optional<int> latest;
        QString status;
    };
    const QDateTime limit = now().addDays(7);
    const QString limitedStatus =
        L10n::itemMailLabelExpireDateLimitedByAdmin(mcs_foramtter().toString(limit, QStringLiteral("yyyy/MM/dd HH:mm")), 7);
    const Case cases[] = {
        {"required within 7 days, 3 by default", R"({"expires_at_required": true, "max_limit": 7, "default_limit": 3})", true, false, 3, 7,
         limitedStatus},
        // A default term past the limit stays within it.
        {"required within 7 days, 30 by default", R"({"expires_at_required": true, "max_limit": 7, "default_limit": 30})", true, false, 7,
         7, limitedStatus},
        // Without a default term a required expiry stays on: the user could not turn it on again.
        {"required without a default", R"({"expires_at_required": true, "max_limit": -1, "default_limit": -1})", true, false,
         std::nullopt, std::nullopt, L10n::itemMailLabelExpireDateRequiredByAdmin()},
        {"14 days by default", R"({"default_limit": 14})", true, true, 14, std::nullopt, QString()},
        {"no expiry by default", R"({"default_limit": -1, "max_limit": 30})", false, true, std::nullopt, std::nullopt, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemMailSettingsModel &model = settingsFor(c.rules);
        EXPECT_EQ(model.expiryChecked(), c.checked);
        EXPECT_EQ(model.canOpenCalendar(), c.checked);
        EXPECT_EQ(model.expiryCheckBoxEnabled(), c.boxEnabled);
        EXPECT_EQ(model.expiryStatusShown(), !c.status.isEmpty());
        EXPECT_EQ(model.expiryStatus(), c.status);
        if (c.latest) {
            EXPECT_EQ(model.maximumDate(), now().addDays(*c.latest));
            EXPECT_EQ(model.minimumDate(), now());
        } else {
            EXPECT_EQ(model.maximumDate(), std::nullopt);
        }
        const QJsonValue expiresAt = model.settings().value(QStringLiteral("expires_at"));
        if (!c.checked) {
            EXPECT_TRUE(expiresAt.isNull());
        } else if (c.days) {
            EXPECT_EQ(expiresAt.toString(), mcs_string_yyyyMMdd_hyphen(now().addDays(*c.days)));
        }
    }

    // The picker keeps to its days, and the expiry can be switched off unless it is required.
    ItemMailSettingsModel &limited = settingsFor(R"({"expires_at_required": true, "max_limit": 7, "default_limit": 3})");
    limited.setDate(now().addDays(20));
    EXPECT_EQ(limited.date(), now().addDays(7));
    limited.setDate(now().addDays(-2));
    EXPECT_EQ(limited.date(), now());
    limited.setExpiryChecked(false);
    EXPECT_TRUE(limited.expiryChecked());
    ItemMailSettingsModel &free = settingsFor(R"({"default_limit": 14})");
    free.setExpiryChecked(false);
    EXPECT_TRUE(free.settings().value(QStringLiteral("expires_at")).isNull());
    EXPECT_FALSE(free.canOpenCalendar());
}

TEST_F(ItemMailSettingsTest, NotifyFollowsTheEnterprisesDefaultAndShareLinksHideTheSending)
{
    EXPECT_TRUE(settingsFor(R"({})").notifyChecked());
    EXPECT_FALSE(settingsFor(R"({"notify_default_off": true})").notifyChecked());
    EXPECT_EQ(settingsFor(R"({})").settings().value(QStringLiteral("notify")), QJsonValue(true));

    m_model = std::make_unique<ItemMailSettingsModel>(m_services);
    m_model->setShareLinkMode(true);
    m_model->load(enterprise(R"({"auto_send_password": true})"));
    m_model->update(enterprise(R"({"auto_send_password": true})"));
    EXPECT_FALSE(m_model->autoSendShown());
    EXPECT_FALSE(m_model->passwordDescriptionShown());
}

class ItemMailDestinationsTest : public ::testing::Test
{
protected:
    void TearDown() override { MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt); }
    ItemMailDestinationsModel m_model;
};

TEST_F(ItemMailDestinationsTest, OnlyAValidTypedAddressCanBeAdded)
{
    const std::pair<const char *, bool> cases[] = {
        {"", false}, {"taro@example", false}, {"hanakó@example.com", false}, {"a b@example.com", false},
        {"taro@example.co", true}, {"first.last+tag@mail.example.tokyo", true},
    };
    for (const auto &[text, valid] : cases) {
        m_model.setTypedAddress(QString::fromUtf8(text));
        EXPECT_EQ(m_model.canAddTypedAddress(), valid) << text;
    }
    m_model.setTypedAddress(QStringLiteral("client@example.net"));
    m_model.addTypedAddress();
    m_model.setTypedAddress(QStringLiteral("client@example.net"));
    m_model.addTypedAddress();
    EXPECT_TRUE(m_model.typedAddress().isEmpty());
    EXPECT_FALSE(m_model.canAddTypedAddress());
    // The same address twice gives two rows, both sent.
    const QJsonObject row{{QStringLiteral("email"), QStringLiteral("client@example.net")}, {QStringLiteral("lang"), QStringLiteral("ja")}};
    EXPECT_EQ(m_model.destinations(), (QJsonArray{row, row}));
    m_model.removeRowAt(0);
    EXPECT_EQ(m_model.rowCount(), 1);
}

TEST_F(ItemMailDestinationsTest, RowsStartWithTheEnterprisesDownloadLimit)
{
    const MCSAddress withEmail(QJsonObject{{QStringLiteral("email"), QStringLiteral("client@example.net")},
                                           {QStringLiteral("company"), QStringLiteral("Example Corp")},
                                           {QStringLiteral("family_name"), QStringLiteral("Smith")}});
    const MCSAddress withoutEmail(QJsonObject{{QStringLiteral("company"), QStringLiteral("Harbour Event Hall")}});
    for (const bool restricted : {false, true}) {
        SCOPED_TRACE(restricted ? "restricted" : "free");
        MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise(restricted ? R"({"dl_restricted": true})" : R"({})"));
        ItemMailDestinationsModel model;
        // An entry without an address would be a row the request leaves out: it is not added.
        EXPECT_EQ(model.addAddresses({withEmail, withoutEmail}), 1);
        ASSERT_EQ(model.rowCount(), 1);
        EXPECT_EQ(model.index(0, ItemMailDestinationsModel::DownloadLimitColumn).data().toString(),
                  restricted ? L10n::itemMailDownloadLimitLmited() : L10n::itemMailDownloadLimitUnlmited());
        EXPECT_EQ(model.index(0, ItemMailDestinationsModel::MailAddressColumn).data(ItemMailDestinationsModel::CompanyRole).toString(),
                  QStringLiteral("Example Corp"));
        EXPECT_EQ(model.destinations().at(0).toObject().contains(QStringLiteral("download_limit")), restricted);
        model.setDownloadLimit(0, 1);
        model.setLang(0, QStringLiteral("en"));
        EXPECT_EQ(model.destinations().at(0).toObject(),
                  (QJsonObject{{QStringLiteral("email"), QStringLiteral("client@example.net")}, {QStringLiteral("lang"), QStringLiteral("en")},
                               {QStringLiteral("download_limit"), 1}}));
        EXPECT_EQ(model.index(0, ItemMailDestinationsModel::LangColumn).data().toString(), L10n::itemMailLanguageEn());
    }
}

TEST(InputFormatters, PasswordAndIntegerFields)
{
    const std::pair<QString, bool> passwords[] = {
        {QString(), true}, {QStringLiteral("_"), true}, {QStringLiteral("~"), true}, {QStringLiteral("!"), true},
        {QStringLiteral("aZ9#$%&()*+,-./:;<=>?@[]^{|}"), true}, {QStringLiteral("a b"), false}, {QStringLiteral("\""), false},
        {QStringLiteral("\\"), false}, {QStringLiteral("é"), false}, {QStringLiteral("'"), false},
    };
    for (const auto &[text, valid] : passwords)
        EXPECT_EQ(OnlyPasswordValueFormatter::isPartialStringValid(text), valid) << text.toStdString();

    const std::pair<QString, bool> integers[] = {
        {QString(), true}, {QStringLiteral("42"), true}, {QStringLiteral("-7"), true}, {QStringLiteral(" +12 "), true},
        // A lone sign while typing, or no negative number could be entered.
        {QStringLiteral("-"), true}, {QStringLiteral("+"), true},
        {QStringLiteral("4.2"), false}, {QStringLiteral("12a"), false}, {QStringLiteral("--1"), false}, {QStringLiteral(" "), false},
    };
    for (const auto &[text, valid] : integers)
        EXPECT_EQ(OnlyIntegerValueFormatter::isPartialStringValid(text), valid) << text.toStdString();
}

TEST(MCSPasswordGenerator, EveryGroupInRandomPlacesAndNothingConfusable)
{
    const QString confusable = QStringLiteral("ilovwILO01");
    QSet<QString> seen;
    for (int round = 0; round < 200; ++round) {
        const QString password = MCSPasswordGenerator::generate();
        ASSERT_EQ(password.size(), 16);
        seen.insert(password);
        EXPECT_TRUE(OnlyPasswordValueFormatter::isPartialStringValid(password));
        for (int group = 0; group < MCSPasswordGenerator::GroupCount; ++group) {
            EXPECT_TRUE(std::any_of(password.begin(), password.end(),
                                    [&](QChar c) { return MCSPasswordGenerator::group(group).contains(c); }))
                << password.toStdString();
        }
        for (QChar c : password)
            EXPECT_FALSE(confusable.contains(c)) << password.toStdString();
    }
    EXPECT_EQ(seen.size(), 200);
    const QString shortOne = MCSPasswordGenerator::generateWithLength(3);
    ASSERT_EQ(shortOne.size(), 3);
    for (int group = 0; group < 3; ++group)
        EXPECT_TRUE(std::any_of(shortOne.begin(), shortOne.end(), [&](QChar c) { return MCSPasswordGenerator::group(group).contains(c); }));
}

TEST(ItemSummary, NamesCountAndPopoverSize)
{
    const QString existing = scratchDir(QStringLiteral("summary")) + QStringLiteral("/report.pdf");
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const ItemTargets one = {ItemTarget{QUrl::fromLocalFile(existing), QStringLiteral("/report.pdf"), false}};
    const ItemTargets three = {ItemTarget{QUrl::fromLocalFile(QStringLiteral("/Volumes/P/a.txt")), QStringLiteral("/P/a.txt"), false},
                               ItemTarget{QUrl::fromLocalFile(QStringLiteral("/Volumes/P/b.txt")), QStringLiteral("/P/b.txt"), false},
                               ItemTarget{QUrl::fromLocalFile(QStringLiteral("/Volumes/P/c")), QStringLiteral("/P/c/"), true}};
    EXPECT_EQ(ItemSummary::nameLine(one), QStringLiteral("report.pdf"));
    EXPECT_EQ(ItemSummary::countLine(one), QString());
    EXPECT_FALSE(ItemSummary::showsItemsButton(one));
    EXPECT_EQ(ItemSummary::iconURL(one), one.front().url);
    EXPECT_EQ(ItemSummary::nameLine(three), QStringLiteral("a.txt, b.txt, c"));
    EXPECT_EQ(ItemSummary::countLine(three), L10n::itemSummaryLabelItemsCount(3));
    EXPECT_TRUE(ItemSummary::showsItemsButton(three));
    EXPECT_EQ(ItemSummary::iconURL(three), std::nullopt); // not on this disk
    EXPECT_EQ(ItemSummary::itemsPopoverSize(3), QSize(320, 130));
    EXPECT_EQ(ItemSummary::itemsPopoverSize(12), QSize(320, 400));
}

} // namespace
