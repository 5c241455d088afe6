#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/viewmodel/ItemMailWindowModel.h"
#include "operation/MCSDirectItemMailManager.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace ferrow {

// The decisions of the direct item mail window: the item mail window's recipients, options and
// message (ItemMailWindowModel, in direct mode) with local files that go with the mail in one
// upload of the shared queue. Send checks as the item mail window does, plus that every file
// is a regular file that can be read; then the upload is queued and the window shows its
// progress. While sending, Send reads Close: the window may go and the upload goes on (its
// result then comes as a notice). Cancel cancels the upload. Main thread only.
class DirectItemMailWindowModel : public QObject, public MCSDirectItemMailOperationDelegate
{
    Q_OBJECT

public:
    DirectItemMailWindowModel(ItemMailWindowModel &itemMail, ItemActionServices &services = ItemActionServices::shared(),
                              MCSDirectItemMailManager &manager = MCSDirectItemMailManager::sharedManager(),
                              DirectItemMailServices operationServices = {}, QObject *parent = nullptr);
    ~DirectItemMailWindowModel() override;

    // The local files, in the order the user chose them; the summary shows them.
    const QList<QUrl> &urls() const { return m_urls; }
    void setUrls(const QList<QUrl> &urls);

    ItemMailWindowModel::UIState uiState() const { return m_uiState; }
    bool isProgressVisible() const { return m_uiState == ItemMailWindowModel::UIState::sending || m_itemMail.isProgressVisible(); }
    // Send while ready (once the information is in); Close while sending, from the first
    // progress report on.
    bool isSendEnabled() const;
    QString sendButtonTitle() const;
    // The share of the body sent, 0…1, and its text ("Uploading… 42%").
    double progressFraction() const { return m_fraction; }
    QString progressText() const;

    // The send button: Close while sending, else the checks and the upload.
    void send();
    // The cancel button: cancels the upload, if any, and asks to close.
    void cancel();
    const std::shared_ptr<MCSDirectItemMailOperation> &operation() const { return m_operation; }

    void directItemMailOperationDidEndOperation(MCSDirectItemMailOperation &operation) override;
    void directItemMailOperationDidSuccessItemMail(MCSDirectItemMailOperation &operation,
                                                   const std::optional<MCSItemMail> &itemMail) override;
    void directItemMailOperationDidFailWithError(MCSDirectItemMailOperation &operation, const Error &error) override;
    void directItemMailOperationDidUpdateProgress(MCSDirectItemMailOperation &operation, double fraction) override;

    static QString alertMessage(const Error &error);

Q_SIGNALS:
    void stateChanged();
    void alertRequested(const QString &message);
    // The window should close (sent, closed while sending, or cancelled).
    void dismissRequested();
    // The service took the mail while the window was open: the files sent and those left out, by
    // name, and the mail's number (0 when the answer had none). Whoever listens tells the user.
    void didSucceed(const QStringList &fileNames, const QStringList &leftOutNames, qint64 itemMailID);

private:
    void setUIState(ItemMailWindowModel::UIState state);

    ItemMailWindowModel &m_itemMail;
    ItemActionServices &m_services;
    MCSDirectItemMailManager &m_manager;
    DirectItemMailServices m_operationServices;
    QList<QUrl> m_urls;
    ItemMailWindowModel::UIState m_uiState = ItemMailWindowModel::UIState::ready;
    bool m_progressReported = false;
    double m_fraction = 0;
    std::shared_ptr<MCSDirectItemMailOperation> m_operation;
};

} // namespace ferrow
