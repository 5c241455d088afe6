#pragma once

#include "support/ItemTarget.h"
#include "item-actions/ItemActionServices.h"
#include "item-actions/metadata/MetadataPropertyRow.h"

#include "model/MCSItem.h"

#include "core/Error.h"
#include "core/NotificationCenter.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace ferrow {

class MCSMetadataOperationManager;

// The decisions of the metadata window and of the tag window, which edits the tags alone (for
// the items of the user's own folder, which have no properties). The windows show it; tests
// drive it alone. Main thread only.
//
// It looks the item up, says whether the user may edit it (the item's volume permissions; none
// known means read-only), holds what the user typed, checks it, and saves:
// - the metadata window confirms the item still exists, then sends one operation per change
//   through the metadata operation queue, and reloads the item once the queue is empty;
// - the tag window sends the tag list in one request, changed or not, and shows the answer.
// Nothing can be saved before an item has loaded, or while a request is on its way.
class MetadataWindowModel : public QObject
{
    Q_OBJECT

public:
    enum class Mode { metadata, tagsOnly };

    // `manager` is the shared metadata queue unless given.
    MetadataWindowModel(Mode mode, ItemTarget target, ItemActionServices &services = ItemActionServices::shared(),
                        MCSMetadataOperationManager *manager = nullptr, QObject *parent = nullptr);
    ~MetadataWindowModel() override;

    Mode mode() const { return m_mode; }
    const ItemTarget &target() const { return m_target; }
    // "<Metadata> | <file name>".
    QString windowTitle() const;
    // The last component of the local location, also for a folder.
    QString fileName() const;

    const std::optional<MCSItem> &item() const { return m_item; }
    bool canEditMetadata() const { return m_canEditMetadata; }
    // A request is on its way: the panes are covered.
    bool isLoading() const { return m_loading; }
    // Save and Cancel, or, once an item has shown that the user may not edit it, Close and
    // the notice.
    bool showsSaveButton() const { return m_mode == Mode::tagsOnly || !m_item || m_canEditMetadata; }
    bool isSaveEnabled() const { return m_item.has_value() && m_canEditMetadata && !m_loading; }
    bool areEditorsEnabled() const { return isSaveEnabled(); }
    bool isObserving() const { return m_observing; }

    // The tag editor's text, tags separated by ",".
    const QString &tagText() const { return m_tagText; }
    void setTagText(const QString &text) { m_tagText = text; }
    const std::vector<MetadataPropertyRow> &propertyRows() const { return m_rows; }
    void setPropertyText(std::size_t row, const QString &text);
    void pickDate(std::size_t row, const QDate &day);
    void clearDate(std::size_t row);

    // Opens the window's content: forgets the permission (until the item says otherwise) and
    // looks the item up.
    void updateViews();
    void loadContent();
    // The Save button.
    void save();

    // The text of an alert about a failed metadata operation, from its failure notice.
    static QString operationFailureMessage(const QVariantMap &userInfo);

Q_SIGNALS:
    // Loading, permission or availability changed.
    void stateChanged();
    // An item arrived: the header and the editors show it anew, dropping what was typed.
    void itemLoaded();
    void alertRequested(const QString &message);

private:
    std::optional<QString> itemID() const;
    void setLoading(bool loading);
    void itemDidLoad(const QJsonValue &json);
    void lookupFailed(const Error &error);
    bool validateParameters();
    void confirmItemExistence();
    void startUpdateOperations();
    void startObserving();
    void stopObserving();
    void patchTags();

    const Mode m_mode;
    const ItemTarget m_target;
    ItemActionServices &m_services;
    MCSMetadataOperationManager &m_manager;
    std::optional<MCSItem> m_item;
    bool m_canEditMetadata = false;
    bool m_loading = false;
    bool m_observing = false;
    QString m_tagText;
    std::vector<MetadataPropertyRow> m_rows;
    ObserverToken m_failureObserver;
    QMetaObject::Connection m_queueObservation;
};

} // namespace ferrow
