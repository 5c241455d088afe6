#include "VolumesTestSupport.h"

#include "volumes/MCSStoneExecutor.h"
#include "volumes/RelayArguments.h"

#include "TestSupport.h"
#include "core/UserDefaults.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

const QString CA = QStringLiteral("/ca.pem");

QStringList tlsOptions(const QString &host, const QString &subject)
{
    return {QStringLiteral("-r"), QStringLiteral("-X"), QStringLiteral("16384"), QStringLiteral("-q"), QStringLiteral("verify"), QStringLiteral("-q"),
            QStringLiteral("CAfile=/ca.pem"), QStringLiteral("-q"), QStringLiteral("sni"), QStringLiteral("-q"),
            QStringLiteral("servername=") + host, QStringLiteral("-q"), QStringLiteral("re0=") + subject};
}

TEST(RelayArgumentsTest, DirectListsListenOnLoopbackAndAlwaysSpeakTls)
{
    struct Case
    {
        QString hostPort;
        QString sport;
        std::optional<QStringList> expected;
    };
    const QStringList local{QStringLiteral("localhost:18548/ssl"), QStringLiteral("127.0.0.1:10548")};
    const std::vector<Case> cases{
        {QStringLiteral("localhost:18548"), QStringLiteral("10548"), tlsOptions(QStringLiteral("localhost"), QStringLiteral("/CN=localhost$")) + local},
        // A destination that already carries stone's "/ssl" does not get it twice.
        {QStringLiteral("localhost:18548/ssl"), QStringLiteral("10548"), tlsOptions(QStringLiteral("localhost"), QStringLiteral("/CN=localhost$")) + local},
        {QStringLiteral("afp.ferrow.jp:443"), QStringLiteral("10548"),
         tlsOptions(QStringLiteral("afp.ferrow.jp"), QStringLiteral("/CN=afp\\.ferrow\\.jp$"))
             + QStringList{QStringLiteral("afp.ferrow.jp:443/ssl"), QStringLiteral("127.0.0.1:10548")}},
        {QStringLiteral("localhost"), QStringLiteral("10548"), std::nullopt},           // no port
        {QStringLiteral("two words:1"), QStringLiteral("10548"), std::nullopt},         // not a host name
        {QStringLiteral("-z:443"), QStringLiteral("10548"), std::nullopt},              // would read as an option
        {QStringLiteral("localhost:70000"), QStringLiteral("10548"), std::nullopt},
        {QStringLiteral("localhost:18548"), QStringLiteral("0.0.0.0:10548"), std::nullopt}, // only a port
        {QStringLiteral("localhost:18548"), QStringLiteral(""), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hostPort.toStdString() + " " + c.sport.toStdString());
        EXPECT_EQ(RelayArguments::build(c.hostPort, c.sport, CA), c.expected);
    }
}

TEST(RelayArgumentsTest, ProxyListTunnelsTheTlsSessionThroughConnect)
{
    const auto arguments = RelayArguments::build(QStringLiteral("afp.ferrow.jp:443"), QStringLiteral("10548"), CA,
                                                 RelayProxy{QStringLiteral("proxy.example"), 3128}, 40001);
    ASSERT_TRUE(arguments);
    const QStringList expected = tlsOptions(QStringLiteral("afp.ferrow.jp"), QStringLiteral("/CN=afp\\.ferrow\\.jp$"))
        + QStringList{QStringLiteral("127.0.0.1:40001/ssl"), QStringLiteral("127.0.0.1:10548"), QStringLiteral("--"),
                      QStringLiteral("proxy.example:3128/http"), QStringLiteral("127.0.0.1:40001"),
                      QStringLiteral("CONNECT afp.ferrow.jp:443 HTTP/1.0")};
    EXPECT_EQ(*arguments, expected);
    // The hop must be a port of its own.
    EXPECT_FALSE(RelayArguments::build(QStringLiteral("afp.ferrow.jp:443"), QStringLiteral("10548"), CA,
                                       RelayProxy{QStringLiteral("proxy.example"), 3128}, 10548));
}

class FixedProxySettings : public DesktopProxySettings
{
public:
    SystemProxySettings settings;
    SystemProxySettings current() const override { return settings; }
};

// Which proxy the relay goes through, for each proxy choice of the user.
TEST(RelayArgumentsTest, ProxyChoiceTable)
{
    const QString folder = scratchDir(QStringLiteral("pac"));
    const auto script = [&folder](const QString &name, const QString &answer) {
        QFile file(folder + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("function FindProxyForURL(url, host) { return host === 'afp.ferrow.jp' ? '%1' : 'DIRECT'; }")
                       .arg(answer)
                       .toUtf8());
        return QUrl::fromLocalFile(file.fileName()).toString();
    };
    const QString twoProxies = script(QStringLiteral("two.pac"), QStringLiteral("PROXY first.example:3128; PROXY second.example:8080"));
    const QString directFirst = script(QStringLiteral("direct.pac"), QStringLiteral("DIRECT; PROXY first.example:3128"));
    const QString socksFirst = script(QStringLiteral("socks.pac"), QStringLiteral("SOCKS5 socks.example:1080; PROXY first.example:3128"));
    const QString httpsEntry = script(QStringLiteral("https.pac"), QStringLiteral("HTTPS secure.example:443"));
    const QString missing = QUrl::fromLocalFile(folder + QStringLiteral("/missing.pac")).toString();

    SystemProxySettings both;
    both.httpsEnabled = true;
    both.httpsHost = QStringLiteral("https-proxy.example");
    both.httpsPort = 8443;
    both.httpEnabled = true;
    both.httpHost = QStringLiteral("http-proxy.example");
    both.httpPort = 8080;
    SystemProxySettings httpOnly;
    httpOnly.httpEnabled = true;
    httpOnly.httpHost = QStringLiteral("http-proxy.example");
    httpOnly.httpPort = 8080;
    SystemProxySettings automatic = both;
    automatic.autoConfigEnabled = true;
    automatic.autoConfigURL = twoProxies;

    struct Case
    {
        const char *name;
        qint64 type;
        QString pac;
        SystemProxySettings system;
        QString proxy; // "host:port", empty for a direct relay
    };
    const std::vector<Case> cases{
        {"no proxy even with one configured", 0, twoProxies, both, QString()},
        {"system: HTTPS wins over HTTP", 1, QString(), both, QStringLiteral("https-proxy.example:8443")},
        {"system: HTTP", 1, QString(), httpOnly, QStringLiteral("http-proxy.example:8080")},
        {"system: automatic configuration wins", 1, QString(), automatic, QStringLiteral("first.example:3128")},
        {"system: nothing set", 1, QString(), SystemProxySettings{}, QString()},
        {"other type: system", 7, twoProxies, httpOnly, QStringLiteral("http-proxy.example:8080")},
        {"PAC: first of two", 2, twoProxies, both, QStringLiteral("first.example:3128")},
        {"PAC: HTTPS entry", 2, httpsEntry, both, QStringLiteral("secure.example:443")},
        {"PAC: empty URL uses the system", 2, QString(), both, QStringLiteral("https-proxy.example:8443")},
        {"PAC: cannot load", 2, missing, both, QString()},
        {"PAC: direct first", 2, directFirst, both, QString()},
        {"PAC: SOCKS first", 2, socksFirst, both, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults defaults(scratchDir(QStringLiteral("defaults")) + QStringLiteral("/d.ini"));
        defaults.setInteger(MCSStoneExecutor::ProxySelectedTypeKey, c.type);
        defaults.setValue(MCSStoneExecutor::ProxyPACURLStringKey, c.pac);
        auto settings = std::make_shared<FixedProxySettings>();
        settings->settings = c.system;
        MCSStoneExecutor::Options options;
        options.defaults = &defaults;
        options.proxySettings = settings;
        MCSStoneExecutor executor(options);
        executor.setHost(QStringLiteral("afp.ferrow.jp:443"));
        executor.setSport(QStringLiteral("10548"));
        const auto arguments = executor.stoneArguments();
        ASSERT_TRUE(arguments);
        if (c.proxy.isEmpty()) {
            EXPECT_EQ(arguments->mid(arguments->size() - 2),
                      (QStringList{QStringLiteral("afp.ferrow.jp:443/ssl"), QStringLiteral("127.0.0.1:10548")}));
            continue;
        }
        ASSERT_EQ(arguments->size(), 19);
        EXPECT_EQ(arguments->at(16), c.proxy + QStringLiteral("/http"));
        EXPECT_EQ(arguments->at(18), QStringLiteral("CONNECT afp.ferrow.jp:443 HTTP/1.0"));
        // The hop the first relay reaches is the one the second listens on.
        EXPECT_EQ(arguments->at(13), arguments->at(17) + QStringLiteral("/ssl"));
    }
}

TEST(RelayArgumentsTest, GnomeSettingsAndEnvironmentVariables)
{
    const auto manual = GnomeProxySettings::fromGsettingsListing(QStringLiteral(
        "org.gnome.system.proxy mode 'manual'\n"
        "org.gnome.system.proxy autoconfig-url ''\n"
        "org.gnome.system.proxy.http host 'http-proxy.example'\n"
        "org.gnome.system.proxy.http port 8080\n"
        "org.gnome.system.proxy.https host 'https-proxy.example'\n"
        "org.gnome.system.proxy.https port 8443\n"));
    ASSERT_TRUE(manual);
    EXPECT_TRUE(manual->httpsEnabled && manual->httpEnabled);
    EXPECT_EQ(manual->httpsHost, QStringLiteral("https-proxy.example"));
    EXPECT_EQ(manual->httpsPort, 8443);
    EXPECT_EQ(manual->httpPort, 8080);

    const auto automatic = GnomeProxySettings::fromGsettingsListing(
        QStringLiteral("org.gnome.system.proxy mode 'auto'\norg.gnome.system.proxy autoconfig-url 'http://wpad.example/proxy.pac'\n"));
    ASSERT_TRUE(automatic);
    EXPECT_TRUE(automatic->autoConfigEnabled);
    EXPECT_EQ(automatic->autoConfigURL, QStringLiteral("http://wpad.example/proxy.pac"));

    EXPECT_FALSE(GnomeProxySettings::fromGsettingsListing(QStringLiteral("org.gnome.system.proxy mode 'none'\n")));

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("https_proxy"), QStringLiteral("http://secure-proxy.example:3129/"));
    environment.insert(QStringLiteral("HTTP_PROXY"), QStringLiteral("plain-proxy.example"));
    const SystemProxySettings fromEnvironment = GnomeProxySettings::fromEnvironment(environment);
    EXPECT_TRUE(fromEnvironment.httpsEnabled);
    EXPECT_EQ(fromEnvironment.httpsHost, QStringLiteral("secure-proxy.example"));
    EXPECT_EQ(fromEnvironment.httpsPort, 3129);
    EXPECT_TRUE(fromEnvironment.httpEnabled);
    EXPECT_EQ(fromEnvironment.httpPort, 80);
}

} // namespace
} // namespace ferrow::test
