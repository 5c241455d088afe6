#pragma once

#include "item-actions/viewmodel/ItemMailDestinationsModel.h"
#include "item-actions/viewmodel/ItemMailMessageModel.h"
#include "item-actions/viewmodel/ItemWindowModel.h"
#include "support/localization/L10n.h"

#include "model/MCSEnterprise.h"
#include "model/MCSItemMail.h"

#include <QJsonObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace ferrow {

// The decisions of the item mail window: it refreshes the signed-in user and the enterprise,
// holds the recipients, options and message, checks them, turns the items into identifiers,
// posts the item mail and tells what happened. The window shows it; tests drive it alone.
//
// A post on its way keeps going when the window closes: its answer still arrives here, and is
// reported through didSendItemMail() or didFailAfterClosing(). Main thread only.
class ItemMailWindowModel : public ItemWindowModel
{
    Q_OBJECT

public:
    enum class UIState { ready = 0, sending = 1 };

    explicit ItemMailWindowModel(ItemTargets targets, ItemActionServices &services = ItemActionServices::shared(),
                                 QObject *parent = nullptr);
    ~ItemMailWindowModel() override;

    void setTargets(const ItemTargets &targets) { m_targets = targets; }
    // Local files sent with the mail itself (the direct item mail): no service identifiers.
    bool isDirectItemMailMode() const { return m_directItemMailMode; }
    void setDirectItemMailMode(bool direct) { m_directItemMailMode = direct; }

    ItemMailDestinationsModel &destinations() { return m_destinations; }
    ItemMailMessageModel &message() { return m_message; }

    // Fetches the signed-in user, then the enterprise; once the enterprise is in, the options
    // and the message follow its rules and templates and Send is possible. A failure leaves
    // only Cancel.
    void reloadInformation();
    bool hasEnterprise() const { return m_enterprise.has_value(); }

    UIState uiState() const { return m_uiState; }
    // The panes are covered while the information loads and while the post is on its way.
    bool isProgressVisible() const { return m_loading || m_uiState == UIState::sending; }
    bool isSendEnabled() const { return m_enterprise.has_value() && !m_loading && m_uiState == UIState::ready; }
    // "Sending takes a while", once the panes are ready.
    bool isAttentionVisible() const { return m_enterprise.has_value(); }

    // The identifiers of the first two items, for the summary; none in direct mode.
    QStringList summaryItemIDs() const override;

    // Runs the checks in order (a recipient, valid addresses, a password when it is on, a
    // message within the Basic Multilingual Plane, an identifier for every item) and posts the
    // item mail. The first check that fails says why in alertRequested(); nothing is posted and
    // nothing the user entered changes.
    void send();
    // The body send() would post; none, after alertRequested(), when a check fails.
    std::optional<QJsonObject> requestBody();
    // The checks of the recipients, options and message, and the item-mail fields they give
    // ("destinations", the options, "title", "message"), without the items; none, after
    // alertRequested(), when a check fails.
    std::optional<QJsonObject> checkedParameters();
    bool isPosting() const { return m_uiState == UIState::sending; }

    // The recipients pane's address-book button.
    void openAddressBook();

    // After windowDidClose(), a failed post is reported as didFailAfterClosing().

    // The alert text of a failed request: the service's own message, or the default text with
    // the error's description.
    static QString alertMessage(const Error &error) { return ItemWindowModel::alertMessage(error, L10n::itemMailAlertSendFailed()); }

Q_SIGNALS:
    void addressBookRequested();
    // The service took the item mail.
    void didSendItemMail(const MCSItemMail &itemMail);
    // A post failed after the window had closed; `message` is what the alert would have said.
    void didFailAfterClosing(const QString &message);
    // The post's answer has been handled, either way.
    void postFinished();

protected:
    QString alertMessageFor(const Error &error) const override { return alertMessage(error); }

private:
    void loadEnterprise();
    // The failure of a load: logged, and reported while the model is there.
    static std::function<void(const Error &)> loadFailure(QPointer<ItemMailWindowModel> self);
    void loadFailed(const Error &error);
    void updateViewControllers();
    void postItemMail(const QJsonObject &body);
    void setUIState(UIState state);

    bool m_directItemMailMode = false;
    ItemMailDestinationsModel m_destinations;
    ItemMailMessageModel m_message;
    std::optional<MCSEnterprise> m_enterprise;
    bool m_loading = false;
    UIState m_uiState = UIState::ready;
};

} // namespace ferrow
