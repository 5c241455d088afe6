/*
 * Tests how an encrypted host table is deciphered, cached and searched, how the default host is
 * chosen, and how the command-line tool builds such tables. The fixture writes a table with
 * deliberately awkward entries, and the HostTable tests look names up in it or overwrite the file
 * to provoke failures. The default-host tests go first through a plain predicate and then through
 * the table the build carries. The tool test runs the real executable and reads its output with
 * HostTable, so writer and reader must agree on key and format. Log messages are checked as well,
 * since they tell one kind of failure from another.
 */
#include "support/AppConfigFile.h"
#include "support/AppEnvironment.h"
#include "support/HostTable.h"

#include "core/Log.h"
#include "core/UserDefaults.h"
#include "model/DataCrypto.h"

#include "TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

// A complete entry with every optional key set. Several values derive from the host, so a mix-up
// between entries shows: "a.example" gives the client id "id-a.example" and the host port
// "afp.a.example:443".
QJsonObject entry(const QString &host)
{
    return QJsonObject{{QStringLiteral("scheme"), QStringLiteral("https")},
                       {QStringLiteral("host"), host},
                       {QStringLiteral("client_id"), QStringLiteral("id-") + host},
                       {QStringLiteral("client_secret"), QStringLiteral("secret")},
                       {QStringLiteral("allow_invalid_ssl_certificate"), true},
                       {QStringLiteral("stone_host_port"), QStringLiteral("afp.") + host + QStringLiteral(":443")},
                       {QStringLiteral("stone_sport"), QStringLiteral("10548")},
                       {QStringLiteral("stone_health_check"), true},
                       {QStringLiteral("stone_health_check_port"), QStringLiteral("10549")}};
}

// A failed assertion leaves only this helper, not the test that called it. Truncating matters
// because tests overwrite a longer file with a shorter one.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Encrypts with the same DataCrypto call as the other fixtures use, so that HostTable can decipher
// the result.
void writeTable(const QString &path, const QJsonObject &table)
{
    writeBytes(path, *DataCrypto::dataWithAES256Encrypt(QString::fromUtf8(QJsonDocument(table).toJson())));
}

class HostTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::scratchDir(QStringLiteral("host-table"));
        path = dir + QStringLiteral("/hosts.dat");
        // Leaves out both optional flags and gives the health check port as a number instead of a
        // text, to see the defaults taken.
        QJsonObject minimal{{QStringLiteral("scheme"), QStringLiteral("http")},
                            {QStringLiteral("host"), QStringLiteral("min.example")},
                            {QStringLiteral("client_id"), QStringLiteral("c")},
                            {QStringLiteral("client_secret"), QStringLiteral("s")},
                            {QStringLiteral("stone_host_port"), QStringLiteral("min.example:1")},
                            {QStringLiteral("stone_sport"), QStringLiteral("2")},
                            {QStringLiteral("stone_health_check_port"), 7}};
        // Each odd item serves one lookup case: "both" is a host and an alias at once,
        // "not-an-entry" is no object, "dangling" points to a host that is not in the table, one
        // alias bears the reserved name "alias", and "number" has a target that is not a text.
        writeTable(path, QJsonObject{
                             {QStringLiteral("a.example"), entry(QStringLiteral("a.example"))},
                             {QStringLiteral("both"), entry(QStringLiteral("both"))},
                             {QStringLiteral("minimal"), minimal},
                             {QStringLiteral("not-an-entry"), QStringLiteral("text")},
                             {QStringLiteral("alias"),
                              QJsonObject{{QStringLiteral("a"), QStringLiteral("a.example")},
                                          {QStringLiteral("both"), QStringLiteral("a.example")},
                                          {QStringLiteral("dangling"), QStringLiteral("gone.example")},
                                          {QStringLiteral("alias"), QStringLiteral("a.example")},
                                          {QStringLiteral("number"), 3}}},
                         });
    }

    QString dir;
    QString path;
};

TEST_F(HostTableTest, ResolveAndPrepare)
{
    HostTable table(path);
    // Resolving and preparing are separate steps. For "a", resolvedHostname finds no such host and
    // follows the alias to "a.example", while prepareAppEnvironment looks at host keys only and
    // gives nothing. A caller with a typed name therefore has to resolve it first and prepare the
    // result.
    const struct
    {
        const char *typed;
        const char *resolved; // nullptr: none
        bool prepares;        // prepareAppEnvironment(typed) gives an environment
    } cases[] = {
        {"a.example", "a.example", true},
        {"both", "both", true},             // a key beats an alias of the same name
        {"a", "a.example", false},          // aliases resolve, but are no environments
        {"dangling", "gone.example", false}, // an alias target is not looked up
        {"A.EXAMPLE", nullptr, false},      // exact comparison
        {" a.example", nullptr, false},
        {"not-an-entry", nullptr, false},
        {"number", nullptr, false},
        {"unknown", nullptr, false},
        {"alias", "a.example", false},      // the reserved key is never a host, only an alias may carry its name
    };
    for (const auto &c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        const auto resolved = table.resolvedHostname(typed);
        if (c.resolved)
            EXPECT_EQ(resolved, QString::fromUtf8(c.resolved)) << c.typed;
        else
            EXPECT_FALSE(resolved.has_value()) << c.typed;
        // A new capture for each case, so a message left by an earlier name cannot satisfy the
        // checks below.
        log::ScopedLogCapture capture;
        EXPECT_EQ(table.prepareAppEnvironment(typed).has_value(), c.prepares) << c.typed;
        // hasEnvironment must agree with prepareAppEnvironment on every name.
        EXPECT_EQ(table.hasEnvironment(typed), c.prepares) << c.typed;
        // The name is logged whether or not the lookup succeeds; the format message is required
        // only when no environment results.
        EXPECT_TRUE(capture.logger().contains(QStringLiteral("[AppConfigFile] host name: ") + typed));
        if (!c.prepares) {
            EXPECT_TRUE(capture.logger().contains(QStringLiteral("[AppConfigFile] Invalid environment JSON format. (hostname: ")
                                                  + typed + QStringLiteral(")")))
                << c.typed;
        }
    }
}

TEST_F(HostTableTest, EnvironmentCarriesBothSettings)
{
    HostTable table(path);
    // The expected values below are those entry() builds for this host.
    const auto full = table.prepareAppEnvironment(QStringLiteral("a.example"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->apiSettings().scheme(), QStringLiteral("https"));
    EXPECT_EQ(full->apiSettings().host(), QStringLiteral("a.example"));
    EXPECT_EQ(full->apiSettings().clientID(), QStringLiteral("id-a.example"));
    EXPECT_EQ(full->apiSettings().clientSecret(), QStringLiteral("secret"));
    EXPECT_TRUE(full->apiSettings().allowInvalidSSLCertificate());
    EXPECT_EQ(full->afpSettings().stoneHostPort(), QStringLiteral("afp.a.example:443"));
    EXPECT_EQ(full->afpSettings().stoneSPort(), QStringLiteral("10548"));
    EXPECT_TRUE(full->afpSettings().stoneEnableHelthCheck());
    EXPECT_EQ(full->afpSettings().stoneHelthCheckPort(), QStringLiteral("10549"));

    // Optional keys that are absent or of another type take their defaults.
    const auto minimal = table.prepareAppEnvironment(QStringLiteral("minimal"));
    ASSERT_TRUE(minimal.has_value());
    EXPECT_FALSE(minimal->apiSettings().allowInvalidSSLCertificate());
    EXPECT_FALSE(minimal->afpSettings().stoneEnableHelthCheck());
    // The table holds the number 7 here; since a text is wanted, it is not converted and the port
    // reads as empty.
    EXPECT_EQ(minimal->afpSettings().stoneHelthCheckPort(), QString());
}

TEST_F(HostTableTest, DecipheredOnceAndRetriedAfterFailure)
{
    HostTable table(path);
    // This first load succeeds and is kept, which is why the overwritten file below has no effect
    // on this object.
    ASSERT_TRUE(table.loadJSON().has_value());
    writeBytes(path, "garbage"); // a second load does not touch the file
    EXPECT_TRUE(table.loadJSON().has_value());
    EXPECT_TRUE(table.hasEnvironment(QStringLiteral("a.example")));

    // The rows fail at successive stages. The first is 20 bytes long, not a whole number of
    // 16-byte AES blocks, and the second is encrypted under a different key. The third deciphers,
    // but its bytes are not valid UTF-8, which still counts as a decryption error. The fourth is
    // text but not JSON, and the fifth is valid JSON with an array where an object is needed.
    const struct
    {
        QByteArray bytes;
        const char *log;
    } failures[] = {
        {"0123456789abcdef0123", "[AppConfigFile] Error: decrypt data."},
        {*DataCrypto::encrypt("{\"a\":1}", "another key text of 32 letters.."), "[AppConfigFile] Error: decrypt data."},
        {*DataCrypto::dataWithAES256Encrypt(QByteArray("\xff\xfe{}")), "[AppConfigFile] Error: decrypt data."},
        {*DataCrypto::dataWithAES256Encrypt(QStringLiteral("not json")), "[AppConfigFile] Error: json serialization."},
        {*DataCrypto::dataWithAES256Encrypt(QStringLiteral("[1, 2]")), "[AppConfigFile] Error: json serialization."},
    };
    for (const auto &f : failures) {
        writeBytes(path, f.bytes);
        // Each case needs its own table object, because one that has loaded successfully no longer
        // reads the file.
        HostTable fresh(path);
        log::ScopedLogCapture capture;
        EXPECT_FALSE(fresh.loadJSON().has_value()) << f.log;
        EXPECT_TRUE(capture.logger().contains(QString::fromUtf8(f.log))) << f.log;
        // A failed load leaves nothing cached: the next use reads the file again.
        writeTable(path, QJsonObject{{QStringLiteral("h"), entry(QStringLiteral("h"))}});
        EXPECT_TRUE(fresh.hasEnvironment(QStringLiteral("h")));
    }

    // An absent file is reported as a read error, distinct from the decryption and JSON errors
    // above.
    HostTable missing(dir + QStringLiteral("/none.dat"));
    log::ScopedLogCapture capture;
    EXPECT_FALSE(missing.loadJSON().has_value());
    EXPECT_TRUE(capture.logger().contains(QStringLiteral("[AppConfigFile] Error: read config file.")));
}

TEST(AppEnvironment, DefaultHostnameSources)
{
    // Takes the place of a host table lookup: only these two names count as existing, so
    // "stale.example" is a remembered host that has since gone.
    const auto known = [](const QString &h) { return h == QLatin1String("last.example") || h == QLatin1String("info.example"); };
    const QString builtIn = AppEnvironment::builtInHostname();
    // The last used host wins if it is known, then the info value, then the built-in name. An
    // error is logged only when the last host is a text that is unknown; a missing value or one of
    // another type is passed over quietly. With "stale.example" and "info.example", the first is
    // refused with one error and the second is returned.
    const struct
    {
        QVariant last, info;
        QString expected;
        bool logsError;
    } cases[] = {
        {QStringLiteral("last.example"), QStringLiteral("info.example"), QStringLiteral("last.example"), false},
        {QVariant(), QStringLiteral("info.example"), QStringLiteral("info.example"), false},
        {42, QStringLiteral("info.example"), QStringLiteral("info.example"), false},   // not a text: ignored
        {QStringLiteral("stale.example"), QStringLiteral("info.example"), QStringLiteral("info.example"), true},
        {QStringLiteral("stale.example"), QVariant(), builtIn, true},
        {QVariant(), QVariant(7), builtIn, false},
        {QVariant(), QVariant(), builtIn, false},
    };
    for (const auto &c : cases) {
        log::ScopedLogCapture capture;
        EXPECT_EQ(AppEnvironment::defaultHostname(c.last, c.info, known), c.expected);
        // Counts the errors exactly, so a second message for the same stale host would fail too.
        EXPECT_EQ(capture.logger().count(log::Error), c.logsError ? 1 : 0) << qPrintable(c.expected);
    }
}

TEST(AppConfigFile, BuiltInTableAndStandardDefaults)
{
    // The test is about the table the build carries, so it stops unless the variable is unset or
    // empty.
    ASSERT_TRUE(qEnvironmentVariableIsEmpty(AppConfigFile::HostsFileVariable));
    ASSERT_TRUE(AppConfigFile::loadJSON().has_value());

    const QString dir = test::scratchDir(QStringLiteral("app-config-defaults"));
    UserDefaults::setStandard(std::make_shared<UserDefaults>(dir + QStringLiteral("/defaults.ini")));
    // A name that should be in no table, so the remembered host has to be refused.
    UserDefaults::standard().setValue(QStringLiteral("LastHostname"), QStringLiteral("no-longer-in-the-table.example"));
    const QString host = AppEnvironment::defaultHostname();
    // The standard defaults are shared by the process, so they are reset right after the one call
    // that needs them.
    UserDefaults::setStandard(nullptr);

    // Whichever table this build carries, the stale default is passed over for a host it has
    // (the build's default host), or for the built-in domain.
    if (AppEnvironment::infoDefaultHostDomainName().isValid()) {
        // A default host configured in the build must also be a usable entry of its table, not
        // merely a name.
        EXPECT_EQ(host, AppEnvironment::infoDefaultHostDomainName().toString());
        EXPECT_TRUE(AppConfigFile::prepareAppEnvironment(host).has_value());
    } else {
        EXPECT_EQ(host, AppEnvironment::builtInHostname());
    }
}

TEST(HostsDatTool, BuildsTablesTheProgramReadsAndRefusesBrokenOnes)
{
    const QString tool = QStringLiteral(FERROW_HOSTS_DAT_TOOL);
    const QString tables = QStringLiteral(FERROW_HOST_TABLES_DIR);

    // The development table of the build deciphers under the data key and holds its hosts.
    HostTable development(tables + QStringLiteral("/development/hosts.dat"));
    // "localhost" is no key of its own here: it resolves to the name with the port, and that full
    // name is what prepareAppEnvironment takes.
    EXPECT_EQ(development.resolvedHostname(QStringLiteral("localhost")), QStringLiteral("localhost:18080"));
    const auto local = development.prepareAppEnvironment(QStringLiteral("localhost:18080"));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->apiSettings().scheme(), QStringLiteral("http"));

    const QString dir = test::scratchDir(QStringLiteral("hosts-dat-tool"));
    // Gives the tool's exit code, or -1 if it crashed, so a crash cannot pass for the refusal code
    // 1 expected further down.
    const auto run = [&](const QStringList &args) {
        QProcess p;
        p.start(tool, args);
        p.waitForFinished(ferrow::test::scaledMs(30000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString json = dir + QStringLiteral("/table.json");
    const QString out = dir + QStringLiteral("/hosts.dat");
    // The tool is given the key file that DataCrypto names, since HostTable has to decipher what
    // the tool encrypts.
    const QString key = DataCrypto::keyFilePath();

    QJsonObject good{{QStringLiteral("x.example"), entry(QStringLiteral("x.example"))},
                     {QStringLiteral("alias"), QJsonObject{{QStringLiteral("x"), QStringLiteral("x.example")}}}};
    writeBytes(json, QJsonDocument(good).toJson());
    // Asserted, not just expected, because the rest of the test works on this output file.
    ASSERT_EQ(run({QStringLiteral("encrypt"), QStringLiteral("--key-file"), key, json, out}), 0);
    HostTable built(out);
    // Following the alias shows that both the alias section and the encryption came through the
    // tool intact.
    EXPECT_EQ(built.resolvedHostname(QStringLiteral("x")), QStringLiteral("x.example"));

    // Deciphering answers the table, and a failure when it cannot be written out.
    const QStringList decrypt = {QStringLiteral("decrypt"), QStringLiteral("--key-file"), key, out};
    const QString plain = dir + QStringLiteral("/plain.json");
    // On Linux, /dev/full accepts being opened but fails each write for lack of space. The tool
    // must notice that its output was lost and exit with 1 instead of reporting success.
    for (const auto &[target, expectedCode] : {std::pair{plain, 0}, std::pair{QStringLiteral("/dev/full"), 1}}) {
        QProcess p;
        p.setStandardOutputFile(target);
        p.start(tool, decrypt);
        ASSERT_TRUE(p.waitForFinished(ferrow::test::scaledMs(30000)));
        EXPECT_EQ(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, expectedCode) << qPrintable(target);
    }
    QFile deciphered(plain);
    ASSERT_TRUE(deciphered.open(QIODevice::ReadOnly));
    // Compared as objects, so indentation and key order in the tool's output do not matter.
    EXPECT_EQ(QJsonDocument::fromJson(deciphered.readAll()).object(), good);

    // Two ways for a required value to be lacking: here the key is absent, and below it is present
    // but empty. The tool must refuse both.
    QJsonObject missingKey = entry(QStringLiteral("y"));
    missingKey.remove(QStringLiteral("client_id"));
    QJsonObject emptySecret = entry(QStringLiteral("y"));
    emptySecret.insert(QStringLiteral("client_secret"), QString());
    // The form of the production table in the repository has no credentials: it never builds.
    QFile example(test::sourcePath(QStringLiteral("libraries/support/hosts/production.example.json")));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const QJsonObject productionForm = QJsonDocument::fromJson(example.readAll()).object();
    // Makes sure that the form was really read: an unreadable file would give an empty object, and
    // its refusal would prove nothing about the form.
    EXPECT_TRUE(productionForm.contains(AppEnvironment::builtInHostname()));
    // The last two cases concern the table as a whole: an alias whose target is not a host in it,
    // and a table with an alias section but no hosts. HostTable itself resolves a dangling alias
    // without complaint, so the tool is where such a mistake gets caught.
    const QJsonObject broken[] = {
        QJsonObject{{QStringLiteral("y"), missingKey}},
        QJsonObject{{QStringLiteral("y"), emptySecret}},
        productionForm,
        QJsonObject{{QStringLiteral("x.example"), entry(QStringLiteral("x.example"))},
                    {QStringLiteral("alias"), QJsonObject{{QStringLiteral("z"), QStringLiteral("nowhere")}}}},
        QJsonObject{{QStringLiteral("alias"), QJsonObject{}}},
    };
    for (const QJsonObject &table : broken) {
        writeBytes(json, QJsonDocument(table).toJson());
        EXPECT_EQ(run({QStringLiteral("encrypt"), QStringLiteral("--key-file"), key, json, dir + QStringLiteral("/bad.dat")}), 1);
        // A refusal must leave no output behind. The name is the same for every case, so a file
        // left by one would also fail those after it.
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/bad.dat")));
    }
}

} // namespace
