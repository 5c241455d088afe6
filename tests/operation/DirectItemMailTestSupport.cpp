/*
 * Supplies what the direct item mail tests share: a delegate that turns an operation's callbacks
 * into a list of strings, and a fixture that owns a manager, its services and a scratch folder. A
 * test writes files, has an operation built from their paths and queued, then waits for events,
 * notices or logged posts. The services are built on the base fixture's client and clock, so the
 * queue has to be empty before the base is torn down.
 */
#include "DirectItemMailTestSupport.h"

#include "item-actions/viewmodel/DirectItemMailWindowModel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QJsonArray>

namespace ferrow::test {

void RecordingOperationDelegate::directItemMailOperationWillStartOperation(MCSDirectItemMailOperation &)
{
    events.append(QStringLiteral("willStart"));
}

void RecordingOperationDelegate::directItemMailOperationDidEndOperation(MCSDirectItemMailOperation &)
{
    events.append(QStringLiteral("end"));
}

void RecordingOperationDelegate::directItemMailOperationDidSuccessItemMail(MCSDirectItemMailOperation &,
                                                                           const std::optional<MCSItemMail> &mail)
{
    events.append(QStringLiteral("success"));
    // Stored as it comes, even when empty: a success without a mail is told from no success by the
    // event alone.
    itemMail = mail;
}

void RecordingOperationDelegate::directItemMailOperationDidFailWithError(MCSDirectItemMailOperation &, const Error &error)
{
    // Records the text the window model makes for its alert, so tests compare what a user would
    // read.
    events.append(QStringLiteral("fail: ") + DirectItemMailWindowModel::alertMessage(error));
}

void RecordingOperationDelegate::directItemMailOperationDidUpdateProgress(MCSDirectItemMailOperation &, double fraction)
{
    ++progressReports;
    // lastFraction starts at -1, so a first report of 0 passes, and equal reports pass too. A 0.4
    // after a 0.5 sets the flag, as does 1.2. Nothing here clears it, so one check at the end of a
    // test covers all reports.
    if (fraction < 0 || fraction > 1 || fraction < lastFraction)
        fractionOutOfRange = true;
    lastFraction = fraction;
}

void DirectItemMailFixture::SetUp()
{
    ItemActionsFixture::SetUp();
    m_folder = scratchDir(QStringLiteral("direct-item-mail"));
    m_manager = std::make_unique<MCSDirectItemMailManager>();
    m_notifications = std::make_shared<RecordingUserNotifications>();
    m_sender = std::make_unique<UserNotificationSender>(m_notifications);
    // Only addresses are handed over for the client and the sender, so both must outlive the
    // operations built from these services.
    m_operationServices.restClient = &m_client;
    m_operationServices.clock = m_clock;
    m_operationServices.notifications = m_sender.get();
    m_operationServices.languages = QStringList{QStringLiteral("en-US"), QStringLiteral("ja")};
    // The lambda reads m_storageType at each call, so a test may still change it after SetUp.
    m_operationServices.storageType = [this] { return m_storageType; };
}

void DirectItemMailFixture::TearDown()
{
    // Operations in flight still use the client, the clock and the sender, so they are cancelled
    // and waited for before the manager goes.
    m_manager->cancelAll();
    EXPECT_TRUE(waitUntil([this] { return m_manager->operationCount() == 0; }));
    m_manager.reset();
    // Objects released with deleteLater() wait for an event loop that no longer runs here, so
    // their deletion is forced while the base fixture still stands.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ItemActionsFixture::TearDown();
}

QString DirectItemMailFixture::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_folder + QLatin1Char('/') + name;
    QFile file(path);
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. The
    // path is returned even if the open failed.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
}

QString DirectItemMailFixture::writeFile(const QString &name, qint64 size)
{
    const QString path = m_folder + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Large files are written in pieces of 1 MiB, so no buffer of the full size is needed: 8 MiB
    // takes eight rounds, 200 KiB one short one, and 0 leaves an empty file.
    const QByteArray piece(1024 * 1024, 'z');
    for (qint64 left = size; left > 0; left -= piece.size())
        file.write(piece.constData(), std::min<qint64>(left, piece.size()));
    return path;
}

QJsonObject DirectItemMailFixture::parameters(const QStringList &emails)
{
    QJsonArray destinations;
    for (const QString &email : emails)
        destinations.append(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("lang"), QStringLiteral("en")}});
    // A default QJsonValue is null, so expires_at is present in the object without a date.
    return QJsonObject{{QStringLiteral("destinations"), destinations},
                       {QStringLiteral("expires_at"), QJsonValue()},
                       {QStringLiteral("notify"), true},
                       {QStringLiteral("title"), QStringLiteral("Files")}};
}

std::shared_ptr<MCSDirectItemMailOperation> DirectItemMailFixture::operation(const QStringList &paths,
                                                                             const QJsonObject &fields)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    // The operation is built but not queued, so a test can drive its signals by hand; send() adds
    // the queueing.
    return MCSDirectItemMailManager::operationWithDirectItemMail(MCSDirectItemMail(urls, fields), m_operationServices);
}

std::shared_ptr<MCSDirectItemMailOperation> DirectItemMailFixture::send(const QStringList &paths,
                                                                        RecordingOperationDelegate *delegate,
                                                                        const QJsonObject &fields)
{
    auto sent = operation(paths, fields);
    // Set before the operation is queued, so that an early event such as willStart can't be
    // missed.
    if (delegate)
        sent->setDelegate(delegate, delegate);
    m_manager->addOperation(sent);
    return sent;
}

int DirectItemMailFixture::directPosts()
{
    // Counts what the service has logged, answered or not, so tests can wait on it while a gate
    // still holds the answer.
    return m_service.log().count(QStringLiteral("POST"), QStringLiteral("/item_mails/direct"));
}

std::optional<dev::LoggedRequest> DirectItemMailFixture::lastDirectPost()
{
    return m_service.log().last(QStringLiteral("POST"), QStringLiteral("/item_mails/direct"));
}

void DirectItemMailFixture::expireCredential()
{
    const auto current = m_client.credential();
    // ASSERT leaves this helper only; the test that called it runs on.
    ASSERT_TRUE(current);
    // The tokens and the login stay as they are and just the expiry moves, to 60 seconds ago, so
    // the refresh token is still there to be used.
    m_client.setCredential(kvt::KVTOAuthCredential(current->accessToken(), QStringLiteral("bearer"), current->refreshToken(),
                                                   QDateTime::currentDateTimeUtc().addSecs(-60), current->login()));
}

} // namespace ferrow::test
