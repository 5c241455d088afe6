/*
 * Runs the share link window as a small state machine around two kinds of request.
 * reloadEnterprise() goes through busy to create; request() checks the input and has send() post
 * new links or put changes to existing ones. After a success the state stays busy until
 * resultSheetDidEnd() moves it to update, while a failure brings back the state from before. The
 * callbacks can outlive the model, so they reach it through a QPointer and test that first.
 */
#include "item-actions/viewmodel/ShareLinkWindowModel.h"

#include "support/UserNotificationSender.h"
#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

#include <QJsonArray>

FERROW_LOG_TAG("ShareLink");

namespace ferrow {

ShareLinkWindowModel::ShareLinkWindowModel(ItemTargets targets, ItemActionServices &services, QObject *parent)
    : ItemWindowModel(std::move(targets), services, QStringLiteral("[ShareLink]"),
                      QStringLiteral("[MCSShareLinkWindowController]"), parent)
{
    // The base constructor has already loaded the options at this point, so the mode is switched
    // on loaded settings.
    m_settings.setShareLinkMode(true);
}

ShareLinkWindowModel::~ShareLinkWindowModel() = default;

void ShareLinkWindowModel::reloadEnterprise()
{
    m_inFlight = true;
    setUIState(UIState::busy);
    // Turns null when the model is destroyed, which can happen before the client answers; a
    // captured `this` would dangle.
    QPointer<ShareLinkWindowModel> self(this);
    m_services.client().currentEnterpriseWithSuccess(
        [self](const QJsonValue &json) {
            if (!self) {
                TLOG_INFO(QStringLiteral("the window is gone; the enterprise is not stored."));
                return;
            }
            self->m_inFlight = false;
            if (json.isObject())
                MCSUsersManager::sharedManager()->setCurrentEnterprise(MCSEnterprise(json));
            else
                TLOG_ERROR(QStringLiteral("reload enterprise: the answer is not an enterprise"));
            // Reads the manager again and not the answer, so an answer that is no object leaves
            // the options with the enterprise already held.
            self->m_settings.update(MCSUsersManager::sharedManager()->currentEnterprise());
            // Sets create whatever the state was, so this method belongs before the links are
            // made: run afterwards, the next request() would post a second set instead of changing
            // the first.
            self->setUIState(UIState::create);
            Q_EMIT self->informationLoaded();
        },
        [self](const Error &error) {
            LOG_ERROR(QStringLiteral("[Share Link] Reload Informatoin Error: ") + error.debugDescription());
            if (!self)
                return;
            self->m_inFlight = false;
            // The window stays usable with the enterprise already held.
            self->m_settings.update(MCSUsersManager::sharedManager()->currentEnterprise());
            self->setUIState(UIState::create);
            Q_EMIT self->informationLoaded();
            // Comes last, so the window is out of busy and shows its options before the alert
            // appears.
            self->showAlertSheetWithError(error);
        });
}

QString ShareLinkWindowModel::requestButtonTitle() const
{
    return m_createdItemMail ? L10n::shareLinkWindowButtonUpdateTitle() : L10n::shareLinkWindowButtonCreateTitle();
}

QString ShareLinkWindowModel::cancelButtonTitle() const
{
    return m_createdItemMail ? L10n::close() : L10n::cancel();
}

std::optional<QJsonObject> ShareLinkWindowModel::requestBody()
{
    // The options are checked before the items and the first failure returns, so one call does not
    // raise both alerts.
    if (!m_settings.validateSettings())
        return std::nullopt; // the options said why
    const std::optional<QJsonArray> itemIDs = this->itemIDs();
    if (!itemIDs)
        return std::nullopt;
    QJsonObject body = m_settings.settings();
    body.insert(QStringLiteral("destinations"), m_links.destinations());
    body.insert(QStringLiteral("item_ids"), *itemIDs);
    body.insert(QStringLiteral("share_link"), true);
    body.insert(QStringLiteral("async"), true);
    return body;
}

void ShareLinkWindowModel::request()
{
    switch (m_uiState) {
    case UIState::busy:
        return;
    case UIState::create:
        if (const std::optional<QJsonObject> body = requestBody())
            send(*body, true);
        return;
    case UIState::update: {
        // Without an identifier there is nothing to address the change to, and request() returns
        // without sending. send() relies on this check, since it dereferences both the item mail
        // and its identifier.
        const QString id = m_createdItemMail && m_createdItemMail->identifier()
                               ? QString::number(m_createdItemMail->identifier()->toLongLong())
                               : QString();
        if (id.isEmpty())
            return;
        if (const std::optional<QJsonObject> body = requestBody())
            send(*body, false);
        return;
    }
    }
}

void ShareLinkWindowModel::send(const QJsonObject &body, bool create)
{
    // Kept before busy overwrites it, so a failure returns a create to create and an update to
    // update.
    const UIState previous = m_uiState;
    m_inFlight = true;
    setUIState(UIState::busy);
    const std::optional<QString> password = body.contains(QStringLiteral("password"))
                                                ? std::optional<QString>(body.value(QStringLiteral("password")).toString())
                                                : std::nullopt;
    QPointer<ShareLinkWindowModel> self(this);
    // Captured on its own because tracking has to work after the model is gone; the services must
    // outlive the request.
    ItemActionServices *services = &m_services;
    const auto success = [self, services, create, password](const QJsonValue &json) {
        if (create) {
            services->track(QStringLiteral("Create share link succeeded"));
            // The links exist whether or not the window still shows them. The service's notice
            // that they are ready takes this one's place.
            const auto created = MCSItemMail::create(json);
            UserNotificationSender::shared().postShareLinkSuccessToCreateNotification(
                created && created->identifier() ? std::optional<qint64>(created->identifier()->toLongLong()) : std::nullopt);
        }
        if (!self || self->isWindowClosed()) {
            TLOG_INFO(QStringLiteral("the window is gone; the answer is not shown."));
            return;
        }
        self->m_inFlight = false;
        // An answer that cannot be read is stored as a default item mail, so the optional holds a
        // value when resultReady() dereferences it.
        self->m_createdItemMail = MCSItemMail::create(json).value_or(MCSItemMail());
        // Only the progress ends here. The state is still busy, which keeps the request button
        // disabled while the result sheet is up.
        Q_EMIT self->stateChanged();
        Q_EMIT self->resultReady(*self->m_createdItemMail, password);
    };
    const auto failure = [self, services, create, previous](const Error &error) {
        TLOG_ERROR(QStringLiteral("create fail: ") + error.debugDescription());
        if (create)
            services->track(QStringLiteral("Create share link failed"));
        if (self && !self->isWindowClosed()) {
            self->m_inFlight = false;
            self->setUIState(previous);
            self->showAlertSheetWithError(error);
            return;
        }
        if (kvt::isDeviceAuthorizationError(error))
            return; // the shell reacts to it itself
        UserNotificationSender::shared().post(L10n::shareLinkNotifFailed(), alertMessage(error));
    };
    if (create)
        m_services.client().postItemMailWithParameters(body, success, failure);
    else
        m_services.client().putItemMailWithIdentifier(QString::number(m_createdItemMail->identifier()->toLongLong()), body,
                                                      success, failure);
}

void ShareLinkWindowModel::resultSheetDidEnd()
{
    // The rows take over the service's ids below, and with them the next destinations() names the
    // links to change. Update mode then stops rows from being added or deleted.
    setUIState(UIState::update);
    if (m_createdItemMail)
        m_links.updateWithItemMail(*m_createdItemMail);
    m_links.setEditMode(ShareLinksModel::UpdateMode);
}

void ShareLinkWindowModel::setUIState(UIState state)
{
    m_uiState = state;
    Q_EMIT stateChanged();
}

} // namespace ferrow
