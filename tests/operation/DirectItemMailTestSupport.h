#pragma once

#include "ItemActionsTestSupport.h"

#include "support/UserNotificationSender.h"
#include "operation/MCSDirectItemMailManager.h"

#include "testing/RecordingUserNotifications.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <memory>

namespace ferrow::test {

// Hears an operation as a window would and writes down what it heard, in order:
// "willStart", "end", "success", "fail: <alert text>"; progress reports are counted.
class RecordingOperationDelegate : public QObject, public MCSDirectItemMailOperationDelegate
{
    Q_OBJECT
public:
    void directItemMailOperationWillStartOperation(MCSDirectItemMailOperation &) override;
    void directItemMailOperationDidEndOperation(MCSDirectItemMailOperation &) override;
    void directItemMailOperationDidSuccessItemMail(MCSDirectItemMailOperation &, const std::optional<MCSItemMail> &itemMail) override;
    void directItemMailOperationDidFailWithError(MCSDirectItemMailOperation &, const Error &error) override;
    void directItemMailOperationDidUpdateProgress(MCSDirectItemMailOperation &, double fraction) override;

    QStringList events;
    std::optional<MCSItemMail> itemMail;
    int progressReports = 0;
    double lastFraction = -1;
    bool fractionOutOfRange = false;
};

// The item-action fixture with a queue of direct item mails of its own, operations that use
// the fixture's client and clock, and notices recorded.
class DirectItemMailFixture : public ItemActionsFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of the test's scratch folder.
    QString writeFile(const QString &name, const QByteArray &bytes);
    QString writeFile(const QString &name, qint64 size);
    // Recipients by address, in English, notify on, no expiry.
    static QJsonObject parameters(const QStringList &emails = {QStringLiteral("hanako@example.com")});
    std::shared_ptr<MCSDirectItemMailOperation> operation(const QStringList &paths,
                                                          const QJsonObject &fields = parameters());
    // Queues an operation that reports to `delegate` (none: to the notices).
    std::shared_ptr<MCSDirectItemMailOperation> send(const QStringList &paths, RecordingOperationDelegate *delegate,
                                                     const QJsonObject &fields = parameters());
    int directPosts();
    std::optional<dev::LoggedRequest> lastDirectPost();
    // Makes the client's credential an expired one, so the next request refreshes first.
    void expireCredential();

    std::unique_ptr<MCSDirectItemMailManager> m_manager;
    std::shared_ptr<RecordingUserNotifications> m_notifications;
    std::unique_ptr<UserNotificationSender> m_sender;
    DirectItemMailServices m_operationServices;
    QString m_storageType = QStringLiteral("BLOCK STORAGE");
    QString m_folder;
};

} // namespace ferrow::test
