// The transport log's day file and the monitors' repeating timer.

#include "VortaTestSupport.h"

#include "vorta/infra/RepeatingTimer.h"
#include "vorta/infra/VORTAHelperAPI.h"
#include "vorta/infra/VORTATransportLogger.h"

#include "support/AppEnvironment.h"
#include "support/HostTable.h"
#include "model/DataCrypto.h"

#include "core/Paths.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

TEST(VortaTransportLoggerTest, OpensTheDaysFileWithoutTruncatingIt)
{
    // The folder is removed first so that the size check of 0 below measures a file made by this
    // run, not one left by an earlier run.
    const QString folder = VORTATransportLogger::folder();
    EXPECT_EQ(folder, Paths::logsDirectory(QStringLiteral("FerrowOSX")) + QStringLiteral("/VORTA"));
    QDir(folder).removeRecursively();

    // Five past midnight in local time tells the local date from the UTC one. In a zone one hour
    // east of UTC this moment is 23:05 on the 8th in UTC, so a name built from UTC would end in
    // 20240308 there.
    const QDateTime moment(QDate(2024, 3, 9), QTime(0, 5), QTimeZone::systemTimeZone());
    {
        const auto backend = VORTATransportLogger::makeBackend(folder, moment);
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->filePath(), folder + QStringLiteral("/vorta_transport_20240309.jsonl"));
        EXPECT_EQ(QFileInfo(backend->filePath()).size(), 0);
        // The transport log names the account's files: the user's only from the first byte.
        const auto othersMay = [](const QString &path) {
            // Only the group and other bits are kept, so an empty result means that nobody but the
            // owner has any access. The owner's own bits are not judged.
            return QFileInfo(path).permissions()
                & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                   | QFileDevice::WriteOther | QFileDevice::ExeOther);
        };
        EXPECT_EQ(othersMay(folder), QFileDevice::Permissions());
        EXPECT_EQ(othersMay(backend->filePath()), QFileDevice::Permissions());
    }
    QFile file(folder + QStringLiteral("/vorta_transport_20240309.jsonl"));
    // The three bytes written here are the mark for the next check: a second backend that
    // truncated the file would leave 0 instead of 3.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("{}\n");
    file.close();
    // A second window of the same day keeps what is there.
    EXPECT_TRUE(VORTATransportLogger::makeBackend(folder, moment));
    EXPECT_EQ(QFileInfo(file.fileName()).size(), 3);

    // A folder that cannot be made leaves no backend.
    const QString blocked = scratchDir(QStringLiteral("vorta-blocked")) + QStringLiteral("/file");
    // A plain file stands where a parent directory would be needed, so the folder below it cannot
    // be created.
    QFile(blocked).open(QIODevice::WriteOnly);
    EXPECT_FALSE(VORTATransportLogger::makeBackend(blocked + QStringLiteral("/VORTA"), moment));
}

TEST(RepeatingTimerTest, TicksAtOnceThenKeepsItsSchedule)
{
    auto clock = std::make_shared<ManualClock>();
    RepeatingTimer timer(3, clock);
    std::vector<qint64> ticks; // seconds since the start
    const QDateTime start = clock->now();
    // Each tick records the clock's own reading. The list 0, 3, 6 after one advance of 7 seconds
    // therefore also shows that the manual clock stands at each due time while its tick runs.
    timer.setEventHandler([&] { ticks.push_back(start.secsTo(clock->now())); });

    timer.resume();
    EXPECT_EQ(ticks, std::vector<qint64>{0});
    clock->advance(7s);
    EXPECT_EQ(ticks, (std::vector<qint64>{0, 3, 6}));

    // Suspended over two due ticks: one comes at once on resume, the rest keep the period.
    timer.suspend();
    clock->advance(10s); // t = 17
    EXPECT_EQ(ticks.size(), 3u);
    // The ticks for 9, 12 and 15 were held back. The late tick at 17 starts a new period, so the
    // next one comes at 20; the old schedule would have given 18.
    timer.resume();
    EXPECT_EQ(ticks.back(), 17);
    clock->advance(3s);
    EXPECT_EQ(ticks.back(), 20);

    // Resumed before the next tick falls due: it waits for it.
    timer.suspend();
    clock->advance(1s);
    // The last tick was at 20 and the resume comes at 21. The next tick stays at 23, so resuming
    // neither fires early nor starts a fresh period, which would end at 24.
    timer.resume();
    EXPECT_EQ(ticks.back(), 20);
    clock->advance(2s);
    EXPECT_EQ(ticks.back(), 23);
    EXPECT_EQ(timer.state(), RepeatingTimer::State::resumed);
}

TEST(RepeatingTimerTest, KeepsItsPeriodWhenTheDateIsSetBackOrForward)
{
    for (const auto moved : {-1h, 1h}) {
        SCOPED_TRACE(moved.count());
        auto clock = std::make_shared<ManualClock>();
        RepeatingTimer timer(3, clock);
        int ticks = 0;
        timer.setEventHandler([&] { ++ticks; });
        timer.resume();
        clock->advance(1s);
        // Only the date jumps here, one second into the period. A timer that worked from the date
        // would stall for about an hour when set back, or find its tick long overdue when set
        // forward.
        clock->setNow(clock->now().addSecs(std::chrono::seconds(moved).count()));
        clock->advance(8s); // t = 9: ticks at 0, 3, 6 and 9
        EXPECT_EQ(ticks, 4);
        // Suspended and resumed the same way: the due tick comes at once, no sooner.
        timer.suspend();
        // The opposite jump, so each pass covers both directions. The last tick was at 9 and the
        // resume comes at 11, hence nothing new until 12.
        clock->setNow(clock->now().addSecs(-std::chrono::seconds(moved).count()));
        clock->advance(2s);
        timer.resume();
        EXPECT_EQ(ticks, 4);
        clock->advance(1s);
        EXPECT_EQ(ticks, 5);
    }
}

TEST(VortaHelperHostTest, TheHelperHostComesFromTheEnvironmentInForce)
{
    const auto entry = [](const QString &host, const QJsonValue &helperHost) {
        QJsonObject object{{"scheme", "https"},          {"host", host},        {"client_id", "c"},
                           {"client_secret", "s"},       {"stone_host_port", host + QStringLiteral(":443")},
                           {"stone_sport", "10548"}};
        // Undefined leaves the member out altogether, which is how the "plain" entry stands for a
        // host without a helper setting.
        if (!helperHost.isUndefined())
            object.insert(QStringLiteral("vorta_helper_host"), helperHost);
        return object;
    };
    const QString path = scratchDir(QStringLiteral("vorta-hosts")) + QStringLiteral("/hosts.dat");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*DataCrypto::dataWithAES256Encrypt(QString::fromUtf8(QJsonDocument(QJsonObject{
        {"named", entry(QStringLiteral("named.example"), QStringLiteral("localhost:18080"))},
        {"plain", entry(QStringLiteral("plain.example"), QJsonValue::Undefined)},
        {"odd", entry(QStringLiteral("odd.example"), QStringLiteral("http://elsewhere.example/job?x"))},
    }).toJson())));
    file.close();

    // The table is built only after the file is closed, because QFile may hold written bytes in
    // its buffer until then.
    HostTable table(path);
    struct Case
    {
        const char *host;
        const char *baseURL;
    };
    // A plain host and port is used as given. Without the member, or with a value that brings its
    // own scheme, path and query, the address falls back to "vorta-helper." before the entry's
    // host.
    for (const Case &c : {Case{"named", "http://localhost:18080"}, Case{"plain", "http://vorta-helper.plain.example"},
                          Case{"odd", "http://vorta-helper.odd.example"}}) {
        const auto environment = table.prepareAppEnvironment(QLatin1String(c.host));
        ASSERT_TRUE(environment) << c.host;
        EXPECT_EQ(VORTAHelperAPI::baseURL(*environment), QUrl(QLatin1String(c.baseURL))) << c.host;
    }
}

} // namespace
} // namespace ferrow::test
