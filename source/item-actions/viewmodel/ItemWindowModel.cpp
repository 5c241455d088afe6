/*
 * Resolves the items a window acts on into identifiers for a request and turns a failed request
 * into an alert text. The constructor loads the options from the enterprise held at that moment. A
 * derived model calls itemIDs() before it sends and showAlertSheetWithError() when the request
 * fails; both report through alertRequested(), so the window has to be connected by then.
 */
#include "item-actions/viewmodel/ItemWindowModel.h"

#include "item-actions/support/ItemIdentifiers.h"
#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"

#include "FerrowError.h"

#include "core/Log.h"

namespace ferrow {

ItemWindowModel::ItemWindowModel(ItemTargets targets, ItemActionServices &services, const QString &logTag,
                                 const QString &windowLogTag, QObject *parent)
    : QObject(parent)
    , m_targets(std::move(targets))
    , m_services(services)
    , m_settings(services)
    , m_logTag(logTag)
    , m_windowLogTag(windowLogTag)
{
    connect(&m_settings, &ItemMailSettingsModel::validateErrorEmptyPassword, this,
            [this] { Q_EMIT alertRequested(L10n::itemMailAlertEmptyPassword()); });
    m_settings.load(MCSUsersManager::sharedManager()->currentEnterprise());
}

ItemWindowModel::~ItemWindowModel() = default;

QStringList ItemWindowModel::summaryItemIDs() const
{
    // Unlike itemIDs(), this ignores `failed` and raises no alert, so the list can come back
    // short.
    return ItemIdentifiers::of(m_targets, 2).identifiers;
}

std::optional<QJsonArray> ItemWindowModel::itemIDs()
{
    const ItemIdentifiers identifiers = ItemIdentifiers::of(m_targets);
    if (identifiers.failed) {
        LOG_ERROR(m_logTag + QStringLiteral(" no identifier for the service path of ") + identifiers.failed->fileName());
        Q_EMIT alertRequested(L10n::itemMailAlertInvalidItem(identifiers.failed->fileName()));
        return std::nullopt;
    }
    return QJsonArray::fromStringList(identifiers.identifiers);
}

void ItemWindowModel::showAlertSheetWithError(const Error &error)
{
    if (kvt::isDeviceAuthorizationError(error)) {
        LOG_ERROR(m_windowLogTag + QStringLiteral(" isDeviceAuthorizationError."));
        return;
    }
    Q_EMIT alertRequested(alertMessageFor(error));
}

QString ItemWindowModel::alertMessage(const Error &error, const QString &fallback)
{
    // The fallback is passed in and applied again by value_or(), so a call that returns nothing
    // still leaves the alert with a text.
    return kvt::ferrow_alertMessageWithDefaultMessage(error, fallback).value_or(fallback);
}

} // namespace ferrow
