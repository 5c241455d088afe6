#include "item-actions/metadata/MetadataWindowModel.h"

#include "item-actions/metadata/MCSMetadataOperationManager.h"
#include "item-actions/metadata/MetadataTags.h"
#include "item-actions/support/ItemIdentifiers.h"

#include "support/localization/L10n.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QFileInfo>
#include <QPointer>

FERROW_LOG_TAG("Metadata");

namespace ferrow {

MetadataWindowModel::MetadataWindowModel(Mode mode, ItemTarget target, ItemActionServices &services,
                                         MCSMetadataOperationManager *manager, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
    , m_target(std::move(target))
    , m_services(services)
    , m_manager(manager ? *manager : MCSMetadataOperationManager::shared())
    // The tag window is only opened for the user's own folder, where tags are the user's.
    , m_canEditMetadata(mode == Mode::tagsOnly)
{
    if (m_mode == Mode::metadata) {
        m_failureObserver = NotificationCenter::defaultCenter().addObserver(
            MetadataOperationDidFailNotification, this, [this](const Notification &notification) {
                LOG_INFO(QStringLiteral("[MetadataWindowController] Received MetadataOperationDidFailNotification | operation=%1")
                             .arg(notification.userInfo.value(QStringLiteral("operation")).toString()));
                const QString message = operationFailureMessage(notification.userInfo);
                if (!message.isEmpty())
                    Q_EMIT alertRequested(message);
            });
    }
}

MetadataWindowModel::~MetadataWindowModel()
{
    stopObserving();
    NotificationCenter::defaultCenter().removeObserver(m_failureObserver);
}

QString MetadataWindowModel::fileName() const
{
    if (m_target.name)
        return *m_target.name;
    QString path = m_target.url.isLocalFile() ? m_target.url.toLocalFile() : m_target.url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return QFileInfo(path).fileName();
}

QString MetadataWindowModel::windowTitle() const
{
    return QStringLiteral("%1 | %2").arg(L10n::metadataWindowTitle(), fileName());
}

void MetadataWindowModel::setPropertyText(std::size_t row, const QString &text)
{
    if (row < m_rows.size())
        m_rows[row].text = text;
}

void MetadataWindowModel::pickDate(std::size_t row, const QDate &day)
{
    if (row < m_rows.size())
        m_rows[row].pickDate(day);
}

void MetadataWindowModel::clearDate(std::size_t row)
{
    if (row < m_rows.size())
        m_rows[row].clearDate();
}

std::optional<QString> MetadataWindowModel::itemID() const
{
    return ItemIdentifiers::of(m_target);
}

void MetadataWindowModel::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT stateChanged();
}

void MetadataWindowModel::updateViews()
{
    if (m_mode == Mode::metadata)
        m_canEditMetadata = false;
    Q_EMIT stateChanged();
    loadContent();
}

void MetadataWindowModel::loadContent()
{
    const std::optional<QString> identifier = itemID();
    if (!identifier) {
        TLOG_ERROR(QStringLiteral("Error: no identifier for %1").arg(m_target.servicePath));
        Q_EMIT alertRequested(L10n::metadataAlertGetItem());
        return;
    }
    setLoading(true);
    QPointer<MetadataWindowModel> self(this);
    m_services.client().itemWithID(
        *identifier, m_target.isFolder, {QStringLiteral("path_collection"), QStringLiteral("volumes")}, {},
        [self](const QJsonValue &json) {
            if (!self) {
                TLOG_INFO(QStringLiteral("the window closed before the item arrived"));
                return;
            }
            self->itemDidLoad(json);
        },
        [self](const Error &error) {
            if (self)
                self->lookupFailed(error);
        });
}

void MetadataWindowModel::itemDidLoad(const QJsonValue &json)
{
    m_item = MCSItem(json);
    if (m_mode == Mode::metadata)
        m_canEditMetadata = m_item->permissions().canEditMetadata();
    m_tagText = MetadataTags::textOfTags(m_item->tags());
    m_rows = m_mode == Mode::metadata ? propertyRowsOfItem(m_item) : std::vector<MetadataPropertyRow>();
    m_loading = false;
    Q_EMIT itemLoaded();
    Q_EMIT stateChanged();
}

void MetadataWindowModel::lookupFailed(const Error &error)
{
    if (m_mode == Mode::metadata) {
        TLOG_ERROR(QStringLiteral("Error Get Item: %1").arg(error.debugDescription()));
        TLOG_ERROR(QStringLiteral("Error: %1").arg(m_target.servicePath));
    } else {
        LOG_ERROR(QStringLiteral("[TagWindowController] Error Get Item: %1").arg(error.debugDescription()));
    }
    setLoading(false);
    if (m_mode == Mode::metadata && kvt::isDeviceAuthorizationError(error)) {
        LOG_ERROR(QStringLiteral("[MCSMetadataWindowController] DeviceAuthorizationError."));
        return;
    }
    Q_EMIT alertRequested(kvt::ferrow_alertMessageWithDefaultMessage(error, L10n::metadataAlertGetItem()).value_or(L10n::metadataAlertGetItem()));
}

bool MetadataWindowModel::validateParameters()
{
    const MCSTagValidationResult tags = MetadataTags::validateTags(m_tagText);
    if (!tags.isValid()) {
        Q_EMIT alertRequested(tags.localizedFailureReason().value_or(QString()));
        return false;
    }
    QString message;
    for (const QString &reason : invalidReasons(m_rows))
        message += reason + QLatin1Char('\n');
    if (!message.isEmpty()) {
        Q_EMIT alertRequested(message);
        return false;
    }
    return true;
}

void MetadataWindowModel::save()
{
    // Nothing to compare with or send for before the item is in, nor twice at once.
    if (!isSaveEnabled())
        return;
    if (!validateParameters())
        return;
    if (m_mode == Mode::tagsOnly)
        patchTags();
    else
        confirmItemExistence();
}

void MetadataWindowModel::confirmItemExistence()
{
    const std::optional<QString> identifier = itemID();
    if (!identifier)
        return;
    setLoading(true);
    QPointer<MetadataWindowModel> self(this);
    m_services.client().itemWithID(
        *identifier, m_target.isFolder, {}, {},
        [self](const QJsonValue &) {
            if (!self)
                return;
            self->setLoading(false);
            self->startUpdateOperations();
        },
        [self](const Error &error) {
            if (self)
                self->lookupFailed(error);
        });
}

void MetadataWindowModel::startUpdateOperations()
{
    if (!m_item)
        return;
    const QJsonObject tagParameter = MetadataTags::parameter(m_tagText);
    const QStringList tags = MetadataTags::tokens(m_tagText);
    const std::vector<MCSPropertyValueRequestParameter> requests = requestParameters(m_rows);
    const bool tagsChanged = !m_item->isEqualToTagStrings(tags);
    if (!tagsChanged && m_item->isEqualToProperties(requests))
        return;

    startObserving();
    setLoading(true);
    if (tagsChanged)
        m_manager.addOperation(m_manager.patchTagsOperationWithItem(*m_item, tagParameter));
    for (const MCSPropertyValueRequestParameter &request : requests) {
        if (!m_item->isEqualToPropertyValueRequestParameter(request))
            m_manager.addOperation(m_manager.operationWithItem(*m_item, request));
    }
}

void MetadataWindowModel::startObserving()
{
    stopObserving();
    // Counted out on whichever thread ended the operation; acted on here, on the main thread,
    // after the failure notices that came before.
    m_queueObservation = dispatchSignal(
        &m_manager, &MCSMetadataOperationManager::operationCountChanged, this, [this](int count) {
            if (count != 0)
                return;
            setLoading(false);
            loadContent();
        });
    m_observing = true;
}

void MetadataWindowModel::stopObserving()
{
    if (m_queueObservation)
        disconnect(m_queueObservation);
    m_queueObservation = {};
    m_observing = false;
}

void MetadataWindowModel::patchTags()
{
    setLoading(true);
    QPointer<MetadataWindowModel> self(this);
    ItemActionServices *services = &m_services;
    m_services.client().patchTagsWithItemID(
        m_item->identifier().value_or(QString()), m_item->isFolder(), MetadataTags::parameter(m_tagText),
        [self, services](const QJsonValue &json) {
            services->track(QStringLiteral("Tagging succeeded"));
            if (self)
                self->itemDidLoad(json);
        },
        [self, services](const Error &error) {
            LOG_ERROR(QStringLiteral("[TagWindowController] Error: patch tags | %1").arg(error.debugDescription()));
            services->track(QStringLiteral("Tagging failed"));
            if (!self)
                return;
            self->setLoading(false);
            if (kvt::isDeviceAuthorizationError(error)) {
                LOG_ERROR(QStringLiteral("[MCSTagWindowController] DeviceAuthorizationError."));
                return;
            }
            Q_EMIT self->alertRequested(kvt::ferrow_alertMessageWithDefaultMessage(error, L10n::metadataAlertTagOperation())
                                            .value_or(L10n::metadataAlertTagOperation()));
        });
}

QString MetadataWindowModel::operationFailureMessage(const QVariantMap &userInfo)
{
    const QString operation = userInfo.value(QStringLiteral("operation")).toString();
    const QString name = userInfo.value(QStringLiteral("parameters")).toMap().value(QStringLiteral("name")).toString();
    QString first;
    if (operation == QLatin1String("patch_tag"))
        first = L10n::metadataAlertTagOperation();
    else if (operation == QLatin1String("post_property_value") || operation == QLatin1String("put_property_value")
             || operation == QLatin1String("delete_property_value"))
        first = L10n::metadataAlertPropertyOperation(name);
    return QStringLiteral("%1\n%2").arg(first, userInfo.value(QStringLiteral("error")).toString());
}

} // namespace ferrow
