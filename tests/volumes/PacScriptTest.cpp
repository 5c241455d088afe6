#include "VolumesTestSupport.h"

#include "volumes/PacScript.h"

#include "TestSupport.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

const QUrl Intended(QStringLiteral("https://afp.ferrow.jp"));

QString evaluateExpression(const QString &expression)
{
    const auto result = PacScript::evaluate(
        QStringLiteral("function FindProxyForURL(url, host) { return String(%1); }").arg(expression), Intended);
    return result.answer.value_or(QStringLiteral("error: ") + result.error);
}

TEST(PacScriptTest, HelperFunctionTable)
{
    struct Case
    {
        const char *expression;
        const char *expected;
    };
    const std::vector<Case> cases{
        {"url + ' ' + host", "https://afp.ferrow.jp afp.ferrow.jp"},
        {"isPlainHostName('www')", "true"},
        {"isPlainHostName('www.example.com')", "false"},
        {"dnsDomainIs('www.example.com', '.example.com')", "true"},
        {"dnsDomainIs('www.example.org', '.example.com')", "false"},
        {"localHostOrDomainIs('www', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
        {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
        {"dnsDomainLevels('www.example.com')", "2"},
        {"shExpMatch('http://home.example.com/a', '*/a')", "true"},
        {"shExpMatch('a.b', 'a?b')", "true"},
        {"shExpMatch('axb', 'a.b')", "false"},
        {"isInNet('192.168.1.20', '192.168.0.0', '255.255.0.0')", "true"},
        {"isInNet('10.0.0.1', '192.168.0.0', '255.255.0.0')", "false"},
        {"dnsResolve('127.0.0.1')", "127.0.0.1"},
        {"isResolvable('localhost')", "true"},
        {"weekdayRange('SUN', 'SAT')", "true"},
        {"weekdayRange('SAT', 'FRI', 'GMT')", "true"},
        {"timeRange(0, 24)", "true"},
        {"dateRange('JAN', 'DEC')", "true"},
        {"dateRange(1, 31)", "true"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(evaluateExpression(QLatin1String(c.expression)), QLatin1String(c.expected));
    }
}

TEST(PacScriptTest, AnswerEntries)
{
    using Entry = PacScript::Entry;
    EXPECT_EQ(PacScript::parseAnswer(QStringLiteral("PROXY a.example:3128; https b.example:443;DIRECT")),
              (QList<Entry>{{QStringLiteral("PROXY"), QStringLiteral("a.example"), 3128},
                            {QStringLiteral("HTTPS"), QStringLiteral("b.example"), 443},
                            {QStringLiteral("DIRECT"), QString(), 0}}));
    EXPECT_EQ(PacScript::parseAnswer(QStringLiteral("SOCKS5 s.example:1080")),
              (QList<Entry>{{QStringLiteral("SOCKS5"), QStringLiteral("s.example"), 1080}}));
    EXPECT_TRUE(PacScript::parseAnswer(QStringLiteral(" ; ")).isEmpty());
}

TEST(PacScriptTest, AnEndlessScriptIsInterrupted)
{
    const auto result = PacScript::evaluate(QStringLiteral("function FindProxyForURL(url, host) { for (;;) {} }"), Intended,
                                            std::chrono::milliseconds(200));
    EXPECT_FALSE(result.answer);
    EXPECT_FALSE(result.error.isEmpty());
}

TEST(PacScriptTest, ScriptsThatCannotAnswer)
{
    for (const char *script : {"function FindProxyForURL(url, host) { throw new Error('broken'); }",
                               "var nothing = 1;", "function FindProxyForURL(url, host) { return 42; }", "this is not JavaScript"}) {
        SCOPED_TRACE(script);
        const auto result = PacScript::evaluate(QLatin1String(script), Intended);
        EXPECT_FALSE(result.answer);
        EXPECT_FALSE(result.error.isEmpty());
    }
}

TEST(PacScriptTest, LoadingIsBounded)
{
    const QString folder = scratchDir(QStringLiteral("pac-load"));
    QFile small(folder + QStringLiteral("/small.pac"));
    small.open(QIODevice::WriteOnly);
    small.write("function FindProxyForURL(url, host) { return 'PROXY p.example:1'; }");
    small.close();
    QFile large(folder + QStringLiteral("/large.pac"));
    large.open(QIODevice::WriteOnly);
    large.write("function FindProxyForURL(url, host) { return 'PROXY p.example:1'; }\n//");
    large.write(QByteArray(1024 * 1024, 'x'));
    large.close();
    // Accepts connections but never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));

    PacScript::Limits limits;
    limits.loadTimeout = std::chrono::milliseconds(300);
    EXPECT_EQ(PacScript::findProxyForURL(QUrl::fromLocalFile(small.fileName()), Intended, limits).answer,
              QStringLiteral("PROXY p.example:1"));
    for (const QUrl &url : {QUrl::fromLocalFile(large.fileName()), QUrl::fromLocalFile(folder + QStringLiteral("/none.pac")),
                            QUrl(QStringLiteral("http://127.0.0.1:%1/proxy.pac").arg(silent.serverPort())),
                            QUrl(QStringLiteral("ftp://example.com/proxy.pac"))}) {
        SCOPED_TRACE(url.toString().toStdString());
        const auto result = PacScript::findProxyForURL(url, Intended, limits);
        EXPECT_FALSE(result.answer);
        EXPECT_FALSE(result.error.isEmpty());
    }
}

} // namespace
} // namespace ferrow::test
