#include "item-actions/viewmodel/DirectItemMailWindowModel.h"

#include "support/UserNotificationSender.h"
#include "support/localization/L10n.h"

#include "FerrowError.h"

#include "core/Log.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace ferrow {

namespace {

// What keeps a file from being sent: a folder, a FIFO, a device, one the user may not read.
// A file that is gone is not refused here; the upload leaves it out and says so.
bool isSendableOrGone(const QString &path)
{
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) && ::access(native.constData(), R_OK) == 0;
}

} // namespace

DirectItemMailWindowModel::DirectItemMailWindowModel(ItemMailWindowModel &itemMail, ItemActionServices &services,
                                                     MCSDirectItemMailManager &manager,
                                                     DirectItemMailServices operationServices, QObject *parent)
    : QObject(parent)
    , m_itemMail(itemMail)
    , m_services(services)
    , m_manager(manager)
    , m_operationServices(std::move(operationServices))
{
    m_itemMail.setDirectItemMailMode(true);
    connect(&m_itemMail, &ItemMailWindowModel::stateChanged, this, &DirectItemMailWindowModel::stateChanged);
}

DirectItemMailWindowModel::~DirectItemMailWindowModel() = default;

void DirectItemMailWindowModel::setUrls(const QList<QUrl> &urls)
{
    m_urls = urls;
    ItemTargets targets;
    for (const QUrl &url : urls)
        targets.append(ItemTarget{url, QString(), false});
    m_itemMail.setTargets(targets);
    Q_EMIT stateChanged();
}

bool DirectItemMailWindowModel::isSendEnabled() const
{
    if (m_uiState == ItemMailWindowModel::UIState::sending)
        return m_progressReported;
    return m_itemMail.isSendEnabled();
}

QString DirectItemMailWindowModel::sendButtonTitle() const
{
    return m_uiState == ItemMailWindowModel::UIState::sending ? L10n::itemMailWindowFooterButtonClose()
                                                              : L10n::itemMailWindowFooterButtonSend();
}

QString DirectItemMailWindowModel::progressText() const
{
    return QStringLiteral("%1 %2%").arg(L10n::directItemMailWindowProgressUploading()).arg(m_fraction * 100.0, 0, 'f', 0);
}

void DirectItemMailWindowModel::send()
{
    if (m_uiState == ItemMailWindowModel::UIState::sending) {
        // Close: the upload goes on without the window.
        Q_EMIT dismissRequested();
        return;
    }
    if (!m_itemMail.isSendEnabled())
        return;
    std::optional<QJsonObject> parameters = m_itemMail.checkedParameters();
    if (!parameters)
        return;
    for (const QUrl &url : m_urls) {
        if (!url.isLocalFile() || !isSendableOrGone(url.toLocalFile())) {
            Q_EMIT alertRequested(L10n::directItemMailAlertNotAFile(url.fileName()));
            return;
        }
    }
    m_fraction = 0;
    m_progressReported = false;
    setUIState(ItemMailWindowModel::UIState::sending);
    m_operation = MCSDirectItemMailManager::operationWithDirectItemMail(MCSDirectItemMail(m_urls, *parameters),
                                                                       m_operationServices);
    m_operation->setDelegate(this, this);
    m_services.track(QStringLiteral("Attempt to send direct item mail"));
    m_manager.addOperation(m_operation);
}

void DirectItemMailWindowModel::cancel()
{
    if (m_operation)
        m_manager.cancelOperation(m_operation.get());
    Q_EMIT dismissRequested();
}

void DirectItemMailWindowModel::directItemMailOperationDidEndOperation(MCSDirectItemMailOperation &)
{
    setUIState(ItemMailWindowModel::UIState::ready);
}

void DirectItemMailWindowModel::directItemMailOperationDidSuccessItemMail(MCSDirectItemMailOperation &operation,
                                                                          const std::optional<MCSItemMail> &itemMail)
{
    Q_EMIT didSucceed(operation.sentFileNames(), operation.missingFileNames(),
                      itemMail ? longLongValue(itemMail->identifier()) : 0);
    Q_EMIT dismissRequested();
}

void DirectItemMailWindowModel::directItemMailOperationDidFailWithError(MCSDirectItemMailOperation &, const Error &error)
{
    // The shell reacts to a device that is not (or no longer) authorized itself.
    if (kvt::isDeviceAuthorizationError(error)) {
        LOG_ERROR(QStringLiteral("[MCSDirectItemMailWindowController] isDeviceAuthorizationError."));
        return;
    }
    Q_EMIT alertRequested(alertMessage(error));
}

void DirectItemMailWindowModel::directItemMailOperationDidUpdateProgress(MCSDirectItemMailOperation &, double fraction)
{
    m_progressReported = true;
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    Q_EMIT stateChanged();
}

QString DirectItemMailWindowModel::alertMessage(const Error &error)
{
    const QString fallback = L10n::directItemMailAlertSendFailed();
    return kvt::ferrow_alertMessageWithDefaultMessage(error, fallback).value_or(fallback);
}

void DirectItemMailWindowModel::setUIState(ItemMailWindowModel::UIState state)
{
    m_uiState = state;
    Q_EMIT stateChanged();
}

} // namespace ferrow
