#pragma once

#include "support/ItemTarget.h"
#include "item-actions/ItemActionServices.h"
#include "item-actions/viewmodel/ItemMailSettingsModel.h"

#include "core/Error.h"

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace ferrow {

// What the item mail and share link windows decide alike: the items they act on, the item-mail
// options (their expiry rules follow the enterprise held when the window opens), the items'
// service identifiers for a request, whether the window is still open, and the alert of a
// failed request. Main thread only.
class ItemWindowModel : public QObject
{
    Q_OBJECT

public:
    ~ItemWindowModel() override;

    const ItemTargets &targets() const { return m_targets; }
    ItemMailSettingsModel &settings() { return m_settings; }
    // The identifiers of the first two items, for the summary.
    virtual QStringList summaryItemIDs() const;

    // The window has closed: answers still on their way are reported without it.
    void windowDidClose() { m_windowClosed = true; }
    bool isWindowClosed() const { return m_windowClosed; }

Q_SIGNALS:
    void stateChanged();
    // The enterprise is in: the options show its rules.
    void informationLoaded();
    void alertRequested(const QString &message);

protected:
    // `logTag` heads the lines this model logs, `windowLogTag` those about the shell's own errors.
    ItemWindowModel(ItemTargets targets, ItemActionServices &services, const QString &logTag, const QString &windowLogTag,
                    QObject *parent);

    // The identifiers of all the items, for "item_ids"; none, after alertRequested(), when an
    // item has none: leaving it out would act on something else than the user chose.
    std::optional<QJsonArray> itemIDs();
    // Says why a request failed, unless the device is not (or no longer) authorized: the shell
    // reacts to that itself.
    void showAlertSheetWithError(const Error &error);
    // The window's alert text for a failed request.
    virtual QString alertMessageFor(const Error &error) const = 0;
    // The service's own message of a failed request, or `fallback`.
    static QString alertMessage(const Error &error, const QString &fallback);

    ItemTargets m_targets;
    ItemActionServices &m_services;
    ItemMailSettingsModel m_settings;
    const QString m_logTag;
    const QString m_windowLogTag;

private:
    bool m_windowClosed = false;
};

} // namespace ferrow
