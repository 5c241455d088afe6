#pragma once

#include "support/ui/WindowController.h"
#include "chooser/ChooseItemViewModel.h"

#include <QFileDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace ferrow {

class SuggestFolderNameView;
class UploadJob;

// What the chooser window hands on; the program's unless a test gives its own.
struct ChooseItemWindowServices
{
    ChooseItemServices model;
    // Shows the upload list and queues the job there; the program's transfer list when empty.
    std::function<void(std::shared_ptr<UploadJob>)> queueUpload;
    // Brings the download list to the front after a download was registered; when empty the
    // chooser shows a download list window of its own over the program's list.
    std::function<void()> showDownloadList;
};

// The remote item chooser's window: the service's folder tree, the download folder (downloads
// only), Cancel and the transfer button, a busy indicator while a folder upload is checked, and
// the folder-name sheet. Its decisions are the view model's; the window only shows them.
//
// The shell keeps one controller and shows it again for each Download or Upload command: every
// showing starts from the two folded-up roots. Main thread only.
class ChooseItemWindowController : public ChooseItemController
{
    Q_OBJECT
public:
    explicit ChooseItemWindowController(ChooseItemWindowServices services = {}, QObject *parent = nullptr);
    ~ChooseItemWindowController() override;

    // The program's chooser.
    static ChooseItemWindowController *instantiate(ChooseItemWindowServices services = {});

    // ChooseItemController
    void setBehavior(TransferBehavior behavior) override;
    void setUploadPaths(const QStringList &paths) override;
    // The tree starts over, then the window comes to the front.
    void showWindow() override;

    ChooseItemViewModel &viewModel() { return m_model; }

    // The window's actions.
    void transfer();
    void cancel();
    // The download-folder popup's "other folder" item: a window-modal folder dialog.
    void chooseDownloadFolder();

    QTreeView *outlineView() const { return m_outline; }
    QComboBox *defaultDownloadFolderPopUpButton() const { return m_popup; }
    QLabel *defaultDownloadFolderLabel() const { return m_label; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *transferButton() const { return m_transferButton; }
    QProgressBar *loadingIndicator() const { return m_loadingIndicator; }
    SuggestFolderNameView *suggestFolderNameView() const { return m_sheet; }
    // The open folder dialog of chooseDownloadFolder(), if one is showing.
    QFileDialog *downloadFolderDialog() const { return m_folderDialog; }

    // The popup's rows: the folder downloads go to (shown, never picked) and the dialog.
    static constexpr int DownloadFolderItem = 0;
    static constexpr int ChooseFolderItem = 2;

private:
    void viewDidLoad();
    void viewWillAppear();
    void showDownloadFolder(const QString &path);
    void setLoading(bool loading);
    void showDownloadList();
    void presentAlert(const QString &message, const QString &informative);

    ChooseItemWindowServices m_services;
    ChooseItemViewModel m_model;
    QTreeView *m_outline = nullptr;
    QComboBox *m_popup = nullptr;
    QLabel *m_label = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_transferButton = nullptr;
    QProgressBar *m_loadingIndicator = nullptr;
    SuggestFolderNameView *m_sheet = nullptr;
    QPointer<QFileDialog> m_folderDialog;
    std::unique_ptr<WindowController> m_downloadList;
};

} // namespace ferrow
