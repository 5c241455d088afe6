#include "SingleInstance.h"

#include "TestSupport.h"

#include <QDataStream>
#include <QLocalSocket>

#include <gtest/gtest.h>

namespace {

using ferrow::test::scratchDir;
using ferrow::test::waitUntil;

// Writes `message` to the running instance as a raw peer would, then hangs up.
void sendRaw(const QString &name, const QByteArray &message)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(message);
    waitUntil([&socket] { return socket.bytesToWrite() == 0 || socket.state() != QLocalSocket::ConnectedState; },
              std::chrono::seconds(5));
    socket.disconnectFromServer();
}

QByteArray streamed(const QStringList &paths)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << paths;
    return bytes;
}

TEST(UnarchiverSingleInstance, HandsPathsOverAndDropsMessagesThatCannotBeAList)
{
    const QString name = scratchDir(QStringLiteral("unarchiver-single")) + QStringLiteral("/socket");
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    std::vector<QStringList> received;
    QObject::connect(&running, &SingleInstance::pathsReceived,
                     [&received](const QStringList &paths) { received.push_back(paths); });

    // A count with no strings behind it; a count one string more than sent; a message longer
    // than any list of paths, which is cut off instead of gathered without end.
    QByteArray truncated = streamed({QStringLiteral("/a.ferrowz"), QStringLiteral("/b.ferrowz")});
    truncated[3] = 3;
    for (const QByteArray &message : {QByteArray("\x7f\xff\xff\xff", 4), truncated,
                                      streamed({QString(600 * 1024, QLatin1Char('x'))})}) {
        sendRaw(name, message);
    }

    const QStringList paths = {QStringLiteral("/tmp/one.ferrowz"), QStringLiteral("/tmp/two.ferrowz")};
    SingleInstance second(name);
    ASSERT_TRUE(second.sendToRunning(paths));
    ASSERT_TRUE(waitUntil([&received] { return !received.empty(); }));
    ferrow::test::spinFor(std::chrono::milliseconds(100));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front(), paths);
}

} // namespace
