// The local service refuses item mails as the service does: bad addresses, a missing password,
// an unlimited recipient or a missing or too distant expiry date where the enterprise forbids
// them, each with its typed error.

#include "ItemActionsTestSupport.h"

#include "model/DateAdditions.h"

#include "FerrowError.h"

#include <QJsonArray>

using namespace ferrow;
using namespace ferrow::test;

namespace {

class ItemMailServiceRulesTest : public ItemActionsFixture
{
protected:
    // The answer to the body, posted as `login`: none for an accepted mail, else the error code.
    std::optional<QString> post(const QString &login, const QJsonObject &body)
    {
        kvt::KVTRestClient client;
        client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), devService().host(), devService().clientId(),
                                                      devService().clientSecret()));
        const auto grant = devService().signIn(login);
        client.setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                     QDateTime::currentDateTimeUtc().addSecs(3600), grant.login));
        bool done = false;
        std::optional<QString> code;
        client.postItemMailWithParameters(
            body, [&](const QJsonValue &) { done = true; },
            [&](const Error &error) {
                code = kvt::ferrowErrorCode(error).value_or(QStringLiteral("status %1").arg(error.code()));
                done = true;
            });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return code;
    }
    static QString inDays(int days) { return mcs_string_yyyyMMdd_hyphen(QDateTime::currentDateTime().addDays(days)); }
};

struct RuleCase
{
    const char *name;
    const char *login;
    std::function<void(QJsonObject &)> change;
    std::optional<QString> refusal;
};

TEST_F(ItemMailServiceRulesTest, RefusesWhatTheEnterpriseForbids)
{
    const auto destination = [](const QJsonObject &extra) {
        QJsonObject d{{QStringLiteral("email"), QStringLiteral("client@example.net")}, {QStringLiteral("lang"), QStringLiteral("ja")},
                      {QStringLiteral("download_limit"), 0}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            d.insert(it.key(), it.value());
        return QJsonArray{d};
    };
    // Within every rule of the strict enterprise.
    const auto strictBody = [&] {
        return QJsonObject{{QStringLiteral("notify"), false}, {QStringLiteral("password"), QStringLiteral("Ab3#xyzXYZ234567")},
                           {QStringLiteral("auto_send"), false}, {QStringLiteral("expires_at"), inDays(7)},
                           {QStringLiteral("destinations"), destination({})},
                           {QStringLiteral("item_ids"), QJsonArray{fileID(QStringLiteral("/contract.txt"))}}, {QStringLiteral("async"), true}};
    };
    const auto set = [](const char *key, QJsonValue value) {
        return [key, value](QJsonObject &body) { body.insert(QString::fromLatin1(key), value); };
    };
    const RuleCase cases[] = {
        {"within the rules", "strict", [](QJsonObject &) {}, std::nullopt},
        {"no password", "strict", [](QJsonObject &b) { b.remove(QStringLiteral("password")); }, QStringLiteral("password_required")},
        {"empty password", "strict", set("password", QString()), QStringLiteral("password_required")},
        {"unlimited recipient", "strict",
         [](QJsonObject &b) {
             QJsonObject d = b.value(QStringLiteral("destinations")).toArray().at(0).toObject();
             d.remove(QStringLiteral("download_limit"));
             b.insert(QStringLiteral("destinations"), QJsonArray{d});
         },
         QStringLiteral("download_limit_required")},
        {"no expiry", "strict", set("expires_at", QJsonValue::Null), QStringLiteral("expires_at_required")},
        {"expiry past the limit", "strict", set("expires_at", inDays(8)), QStringLiteral("expires_at_exceeds_limit")},
        {"expiry in another form", "strict", set("expires_at", QStringLiteral("2030/01/01")), QStringLiteral("invalid_parameter")},
        {"expiry in the past", "strict", set("expires_at", inDays(-1)), QStringLiteral("invalid_parameter")},
        {"no dot after the at sign", "strict", set("destinations", destination({{QStringLiteral("email"), QStringLiteral("taro@example")}})),
         QStringLiteral("invalid_email_address")},
        {"non-ASCII address", "strict", set("destinations", destination({{QStringLiteral("email"), QStringLiteral("hanakó@example.com")}})),
         QStringLiteral("invalid_email_address")},
        {"unknown language", "strict", set("destinations", destination({{QStringLiteral("lang"), QStringLiteral("fr")}})),
         QStringLiteral("invalid_parameter")},
        {"download limit 5", "strict", set("destinations", destination({{QStringLiteral("download_limit"), 5}})),
         QStringLiteral("invalid_parameter")},
        // The demo enterprise asks for none of it.
        {"demo without password and expiry", "demo",
         [&](QJsonObject &b) {
             b.remove(QStringLiteral("password"));
             b.insert(QStringLiteral("expires_at"), QJsonValue::Null);
             b.insert(QStringLiteral("item_ids"), QJsonArray{fileID(QStringLiteral("/Welcome.txt"))});
             QJsonObject d = b.value(QStringLiteral("destinations")).toArray().at(0).toObject();
             d.remove(QStringLiteral("download_limit"));
             b.insert(QStringLiteral("destinations"), QJsonArray{d});
         },
         std::nullopt},
        {"demo beyond its 30 days", "demo",
         [&](QJsonObject &b) {
             b.insert(QStringLiteral("expires_at"), inDays(31));
             b.insert(QStringLiteral("item_ids"), QJsonArray{fileID(QStringLiteral("/Welcome.txt"))});
         },
         QStringLiteral("expires_at_exceeds_limit")},
    };
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject body = strictBody();
        c.change(body);
        EXPECT_EQ(post(QString::fromLatin1(c.login), body), c.refusal);
    }
}

} // namespace
