#pragma once

#include "support/TransferBehavior.h"
#include "chooser/ChooseItemTreeModel.h"
#include "transfer/upload/suggest/SuggestFolderNameViewController.h"

#include "core/Error.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kvt {
class FerrowRestClient;
}

namespace ferrow {

class DownloadJob;
class UploadJob;
class UserDefaults;

// What the chooser works with; the program's unless a test gives its own.
struct ChooseItemServices
{
    kvt::FerrowRestClient *client = nullptr;      // folder creation; the shared client when none
    ChooseItemTreeModel::Lister lister;           // folder listings; the shared REST client's when empty
    std::shared_ptr<Clock> clock;                 // the shared clock when none
    UserDefaults *defaults = nullptr;             // the standard defaults when none
    // Takes a download job into the download list, false when the list refused it (the item is
    // there already, which the list tells the user); the program's list when empty.
    std::function<bool(std::shared_ptr<DownloadJob>)> registerDownload;
};

// The remote item chooser without its window: the tree, the transfer button, the loading state,
// and what the transfer button starts. A download goes to the download list and the chooser
// stays; an upload goes to the upload queue and the chooser closes. A local folder first gets
// its top folder made on the service; a taken name brings up the folder-name sheet with the
// service's proposal.
//
// Main thread only: the service's answers are taken on the main thread too, so nothing
// touches the sheet's fields from elsewhere.
class ChooseItemViewModel : public QObject, public SuggestFolderNameViewControllerDelegate
{
    Q_OBJECT
public:
    static const QString DefaultDownloadFolderPathKey; // "DefaultDownloadFolderPathKey"

    explicit ChooseItemViewModel(ChooseItemServices services = {}, QObject *parent = nullptr);
    ~ChooseItemViewModel() override;

    ChooseItemTreeModel &tree() { return m_tree; }
    SuggestFolderNameViewController &suggestFolderNameViewController() { return m_sheet; }

    TransferBehavior behavior() const { return m_behavior; }
    void setBehavior(TransferBehavior behavior);
    const std::optional<QStringList> &uploadPaths() const { return m_uploadPaths; }
    void setUploadPaths(std::optional<QStringList> paths) { m_uploadPaths = std::move(paths); }

    // The view is loaded: the Downloads folder becomes the download folder again.
    void viewDidLoad();
    // The window is about to show: the tree starts over.
    void viewWillAppear();
    // The window closed.
    void windowWillClose();

    QString downloadFolder() const;
    void setDownloadFolder(const QString &path);

    // The selection changed to `index` (invalid: nothing selected).
    void selectionChanged(const QModelIndex &index);
    bool isTransferEnabled() const { return m_transferEnabled; }
    bool isLoading() const { return m_loading; }

    // The transfer button, for the row at `index`.
    void transfer(const QModelIndex &index);
    // Makes the folder `name` in `parentID`, then queues the upload of the local folder `url`.
    void precheckUploading(const QString &name, const QString &parentID, const QUrl &url);

    // SuggestFolderNameViewControllerDelegate
    std::optional<QString> suggestedName() const override { return m_suggestedName; }
    void cancelButtonClick(SuggestFolderNameViewController *sender) override;
    void createButtonClick(SuggestFolderNameViewController *sender) override;

    // The proposal of an "item_exists_error", if the error carries one.
    static std::optional<QString> retrieveSuggestedName(const Error &error);

Q_SIGNALS:
    void transferEnabledChanged(bool enabled);
    void loadingChanged(bool loading);
    // The chooser's critical alert: `message`, with the retry text as informative text.
    void alertRequested(const QString &message, const QString &informative);
    // A download job went to the download list: the list comes to the front.
    void downloadListRequested();
    // An upload job is ready: the transfer list shows and queues it.
    void uploadJobReady(std::shared_ptr<ferrow::UploadJob> job);
    // The folder-name sheet is to be shown or taken away.
    void suggestFolderNamePresented();
    void suggestFolderNameDismissed();
    void closeRequested();

private:
    void setTransferEnabled(bool enabled);
    void startLoading();
    void stopLoading();
    // A failure of the service or the network: the alert advises connecting and trying again.
    void showError(const QString &message);
    // A local file that cannot be sent (gone, unreadable, too large): no network can help it.
    void showLocalError(const QString &message);
    void uploadFile(const QString &path, const QString &parentID);
    void download(const ChooseItemTreeModel::Node &node);

    ChooseItemServices m_services;
    ChooseItemTreeModel m_tree;
    SuggestFolderNameViewController m_sheet;
    TransferBehavior m_behavior = TransferBehavior::download;
    std::optional<QStringList> m_uploadPaths;
    std::optional<QString> m_suggestedName;
    QPersistentModelIndex m_selection;
    bool m_transferEnabled = false;
    bool m_loading = false;
};

} // namespace ferrow
