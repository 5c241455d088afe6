#include "item-actions/viewmodel/ItemMailWindowModel.h"

#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"
#include "model/StringAdditions.h"
#include "model/StringNormalization.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

#include <QJsonArray>
#include <QPointer>

FERROW_LOG_TAG("ItemMail");

namespace ferrow {

ItemMailWindowModel::ItemMailWindowModel(ItemTargets targets, ItemActionServices &services, QObject *parent)
    : ItemWindowModel(std::move(targets), services, QStringLiteral("[ItemMail]"),
                      QStringLiteral("[MCSItemMailWindowController]"), parent)
{
}

ItemMailWindowModel::~ItemMailWindowModel() = default;

void ItemMailWindowModel::reloadInformation()
{
    m_loading = true;
    Q_EMIT stateChanged();
    QPointer<ItemMailWindowModel> self(this);
    m_services.client().currentUserWithSuccess(
        [self](const QJsonValue &json) {
            if (!self) {
                TLOG_INFO(QStringLiteral("the window is gone; the signed-in user is not stored."));
                return;
            }
            MCSUsersManager::sharedManager()->setMe(MCSUser(json));
            self->loadEnterprise();
        },
        loadFailure(self));
}

void ItemMailWindowModel::loadEnterprise()
{
    QPointer<ItemMailWindowModel> self(this);
    m_services.client().currentEnterpriseWithSuccess(
        [self](const QJsonValue &json) {
            if (!self) {
                TLOG_INFO(QStringLiteral("the window is gone; the enterprise is not stored."));
                return;
            }
            if (!json.isObject()) {
                TLOG_ERROR(QStringLiteral("Reload Informatoin Error: the answer is not an enterprise"));
                self->loadFailed(Error(Error::NetworkDomain, Error::CannotParseResponse));
                return;
            }
            const MCSEnterprise enterprise(json);
            MCSUsersManager::sharedManager()->setCurrentEnterprise(enterprise);
            self->m_enterprise = enterprise;
            self->m_loading = false;
            self->updateViewControllers();
        },
        loadFailure(self));
}

std::function<void(const Error &)> ItemMailWindowModel::loadFailure(QPointer<ItemMailWindowModel> self)
{
    return [self](const Error &error) {
        TLOG_ERROR(QStringLiteral("Reload Informatoin Error: ") + error.debugDescription());
        if (self)
            self->loadFailed(error);
    };
}

void ItemMailWindowModel::loadFailed(const Error &error)
{
    m_loading = false;
    Q_EMIT stateChanged();
    showAlertSheetWithError(error);
}

void ItemMailWindowModel::updateViewControllers()
{
    m_settings.update(m_enterprise);
    m_message.update(m_enterprise);
    Q_EMIT informationLoaded();
    Q_EMIT stateChanged();
}

QStringList ItemMailWindowModel::summaryItemIDs() const
{
    if (m_directItemMailMode)
        return {};
    return ItemWindowModel::summaryItemIDs();
}

std::optional<QJsonObject> ItemMailWindowModel::checkedParameters()
{
    const QJsonArray destinations = m_destinations.destinations();
    if (destinations.isEmpty()) {
        Q_EMIT alertRequested(L10n::itemMailAlertNoEmail());
        return std::nullopt;
    }
    for (const QJsonValue &destination : destinations) {
        const QString email = destination.toObject().value(QStringLiteral("email")).toString();
        if (!isValidEmailAddress(email)) {
            Q_EMIT alertRequested(L10n::itemMailAlertInvalidEmailAddress(email));
            return std::nullopt;
        }
    }
    if (!m_settings.validateSettings())
        return std::nullopt; // the options said why

    QJsonObject body = m_settings.settings();
    const QJsonObject message = m_message.settings();
    for (auto it = message.begin(); it != message.end(); ++it)
        body.insert(it.key(), it.value());
    const QStringList outside = surrogatePairs(body.value(QStringLiteral("message")).toString());
    if (!outside.isEmpty()) {
        Q_EMIT alertRequested(L10n::itemMailAlertInvalidMessageString(outside.join(QString())));
        return std::nullopt;
    }
    body.insert(QStringLiteral("destinations"), destinations);
    return body;
}

std::optional<QJsonObject> ItemMailWindowModel::requestBody()
{
    std::optional<QJsonObject> body = checkedParameters();
    if (!body)
        return std::nullopt;
    const std::optional<QJsonArray> itemIDs = this->itemIDs();
    if (!itemIDs)
        return std::nullopt;
    body->insert(QStringLiteral("item_ids"), *itemIDs);
    body->insert(QStringLiteral("async"), true);
    return body;
}

void ItemMailWindowModel::send()
{
    if (!isSendEnabled())
        return;
    if (const std::optional<QJsonObject> body = requestBody())
        postItemMail(*body);
}

void ItemMailWindowModel::postItemMail(const QJsonObject &body)
{
    setUIState(UIState::sending);
    // The model lives until the answer is in (its window's controller waits for postFinished()),
    // so the completions always find it.
    QPointer<ItemMailWindowModel> self(this);
    ItemActionServices *services = &m_services;
    m_services.client().postItemMailWithParameters(
        body,
        [self, services](const QJsonValue &json) {
            services->track(QStringLiteral("Send item mail succeeded"));
            if (!self)
                return;
            MCSItemMail itemMail = MCSItemMail::create(json).value_or(MCSItemMail());
            itemMail.setIsDirect(self->m_directItemMailMode);
            self->setUIState(UIState::ready);
            Q_EMIT self->didSendItemMail(itemMail);
            Q_EMIT self->postFinished();
        },
        [self, services](const Error &error) {
            TLOG_ERROR(QStringLiteral("Send Fail: ") + error.debugDescription());
            services->track(QStringLiteral("Send item mail failed"));
            if (!self)
                return;
            self->setUIState(UIState::ready);
            if (!self->isWindowClosed())
                self->showAlertSheetWithError(error);
            else if (kvt::isDeviceAuthorizationError(error))
                LOG_ERROR(QStringLiteral("[MCSItemMailWindowController] isDeviceAuthorizationError."));
            else
                Q_EMIT self->didFailAfterClosing(alertMessage(error));
            Q_EMIT self->postFinished();
        });
}

void ItemMailWindowModel::openAddressBook()
{
    LOG_INFO(QStringLiteral("Open address book"));
    m_services.track(QStringLiteral("Open address book"));
    Q_EMIT addressBookRequested();
}

void ItemMailWindowModel::setUIState(UIState state)
{
    m_uiState = state;
    Q_EMIT stateChanged();
}

} // namespace ferrow
