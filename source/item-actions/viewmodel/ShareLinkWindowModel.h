#pragma once

#include "item-actions/viewmodel/ItemWindowModel.h"
#include "support/localization/L10n.h"
#include "item-actions/viewmodel/ShareLinksModel.h"

#include "model/MCSItemMail.h"

#include <QJsonObject>

#include <optional>

namespace ferrow {

// The decisions of the share link window: it refreshes the enterprise, holds the links and the
// options (the item-mail options in share-link mode), creates all links for the items in one
// request and later changes them in another, and tells what came back. The window shows it;
// tests drive it alone.
//
// An answer that arrives after the window closed still counts: created links still bring the
// created notice, and a failure becomes a notice, since no alert can show it. Main thread only.
class ShareLinkWindowModel : public ItemWindowModel
{
    Q_OBJECT

public:
    enum class UIState { create = 0, update = 1, busy = 2 };

    explicit ShareLinkWindowModel(ItemTargets targets, ItemActionServices &services = ItemActionServices::shared(),
                                  QObject *parent = nullptr);
    ~ShareLinkWindowModel() override;

    ShareLinksModel &links() { return m_links; }

    // Fetches the enterprise (busy until it is in, or failed); the options follow its rules.
    void reloadEnterprise();

    UIState uiState() const { return m_uiState; }
    bool isBusy() const { return m_uiState == UIState::busy; }
    bool isRequestEnabled() const { return m_uiState != UIState::busy; }
    // The panes are covered while a request is on its way.
    bool isProgressVisible() const { return m_inFlight; }
    // "Create" before the links exist, "Update" after; the other button cancels, then closes.
    QString requestButtonTitle() const;
    QString cancelButtonTitle() const;

    // Creates the links (state create) or saves the changes (state update). A check that fails
    // (an empty password while the password is on, an item without an identifier) says why in
    // alertRequested() and sends nothing.
    void request();
    // The body request() would send; none, after alertRequested(), when a check fails.
    std::optional<QJsonObject> requestBody();

    // The share link as the service last returned it; none before the first create.
    const std::optional<MCSItemMail> &createdItemMail() const { return m_createdItemMail; }

    // The result sheet ended: with Edit the table shows the links made, to be renamed or
    // limited and saved again; with Done the window closes (the state moves on all the same).
    void resultSheetDidEnd();

    // After windowDidClose(), answers are reported as notices.

    // The alert text of a failed request: the service's own message, or the default text.
    static QString alertMessage(const Error &error) { return ItemWindowModel::alertMessage(error, L10n::shareLinkAlertRequestFailed()); }

Q_SIGNALS:
    // The service made or changed the links: the result sheet shows them, with the password
    // typed for the request (none when the password was off).
    void resultReady(const MCSItemMail &itemMail, const std::optional<QString> &password);

protected:
    QString alertMessageFor(const Error &error) const override { return alertMessage(error); }

private:
    void send(const QJsonObject &body, bool create);
    void setUIState(UIState state);

    ShareLinksModel m_links;
    std::optional<MCSItemMail> m_createdItemMail;
    UIState m_uiState = UIState::create;
    bool m_inFlight = false;
};

} // namespace ferrow
