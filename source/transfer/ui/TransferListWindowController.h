#pragma once

#include "support/ui/WindowController.h"
#include "transfer/upload/model/TransferJob.h"

#include "core/NotificationCenter.h"

#include <memory>
#include <vector>

class QToolButton;

namespace ferrow {

class TransferListModel;
class TransferListViewController;

// The transfer list window: the upload queue's jobs, each with its progress and its buttons, and
// a toolbar button that removes the finished ones.
//
// The way in for new uploads: whoever makes an upload job (the remote item chooser, the
// program's upload service) calls showWindow(job), which shows the upload list and appends the
// job to the upload queue, where it starts when its turn comes:
//
//   std::optional<UploadError> refusal;
//   if (auto job = FileUploadJob::create(File::create(path), folderID, &refusal))
//       TransferListWindowController::shared().showWindow(job);
//
// Once its window was loaded, the controller also answers the requests to show the list
// ("com.brindlecove.Ferrow.openUploadListWindow", and the download list's for a controller of
// the download behaviour). Main thread only.
class TransferListWindowController : public WindowController
{
    Q_OBJECT

public:
    // The program's upload list, over TransferListModel::shared(); made on first use.
    static TransferListWindowController &shared();

    explicit TransferListWindowController(TransferListModel &model, QObject *parent = nullptr);
    ~TransferListWindowController() override;

    TransferBehavior behavior() const { return m_behavior; }
    // The list's direction; a window already shown follows it at once.
    void setBehavior(TransferBehavior behavior);

    // Shows the list (loading its window on first use) at the normal level, in front.
    void showWindow() override;
    // Shows the upload list, then appends the job to the upload queue.
    void showWindow(std::shared_ptr<TransferJob> job);
    // The clear button: removes every terminated job.
    void removeTerminatedJobs();

    TransferListViewController *contentViewController() const { return m_content; }
    QToolButton *clearButton() const { return m_clearButton; }

private:
    void loadWindow();
    void windowDidLoad();
    void openDownloadListWindow();
    void openUploadListWindow();

    TransferListModel &m_model;
    TransferBehavior m_behavior = TransferBehavior::download;
    TransferListViewController *m_content = nullptr;
    QToolButton *m_clearButton = nullptr;
    std::vector<ObserverToken> m_observers;
};

} // namespace ferrow
