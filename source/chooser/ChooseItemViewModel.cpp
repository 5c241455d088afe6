/*
 * Decides when the chooser's transfer button is enabled and starts what it does, reporting to the
 * window through signals. transfer branches into a download job, a file upload job or, for a local
 * directory, precheckUploading, which first creates the folder on the service. If that name is
 * taken, the service's proposal is kept for the sheet, and createButtonClick leads back into
 * precheckUploading with the sheet's name. The tree, the sheet and the loading flag are shared by
 * all these paths.
 */
#include "chooser/ChooseItemViewModel.h"

#include "downloader/controller/DownloadList.h"
#include "downloader/model/job/FileDownloadJob.h"
#include "downloader/model/job/FolderDownloadJob.h"
#include "support/localization/L10n.h"
#include "transfer/upload/job/FileUploadJob.h"
#include "transfer/upload/job/FolderUploadJob.h"
#include "transfer/upload/model/File.h"

#include "FerrowRestClient.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

FERROW_LOG_TAG("ChooseItemViewModel");

namespace ferrow {

const QString ChooseItemViewModel::DefaultDownloadFolderPathKey = QStringLiteral("DefaultDownloadFolderPathKey");

namespace {

// Fills only what the caller left out, so later code uses the client, the defaults and
// registerDownload without null checks. An empty lister is passed on as it is, because the tree
// model picks its own default.
ChooseItemServices withDefaults(ChooseItemServices services)
{
    if (!services.client)
        services.client = &kvt::FerrowRestClient::shared();
    if (!services.clock)
        services.clock = Clock::shared();
    if (!services.defaults)
        services.defaults = &UserDefaults::standard();
    if (!services.registerDownload)
        services.registerDownload = [](std::shared_ptr<DownloadJob> job) { return DownloadList::shared().registerJob(std::move(job)); };
    return services;
}

} // namespace

// The tree is built from m_services after the defaults are filled in, so m_services must stay
// declared before m_tree.
ChooseItemViewModel::ChooseItemViewModel(ChooseItemServices services, QObject *parent)
    : QObject(parent)
    , m_services(withDefaults(std::move(services)))
    , m_tree(m_services.clock, m_services.lister)
{
    m_sheet.setDelegate(this);
    connect(&m_tree, &ChooseItemTreeModel::fetchFailed, this,
            [this](const Error &error) { showError(error.localizedDescription()); });
}

ChooseItemViewModel::~ChooseItemViewModel()
{
    // The sheet is a member and outlives this body, so it must not keep pointing to a delegate
    // that is being destroyed.
    m_sheet.setDelegate(nullptr);
}

// Folders already listed keep the old direction's filter until viewWillAppear resets the tree.
void ChooseItemViewModel::setBehavior(TransferBehavior behavior)
{
    m_behavior = behavior;
    m_tree.setBehavior(behavior);
}

void ChooseItemViewModel::viewDidLoad()
{
    TLOG_INFO(QStringLiteral("viewDidLoad"));
    // Each new chooser starts from the Downloads folder.
    setDownloadFolder(Paths::downloadsDirectory());
    setTransferEnabled(false);
}

void ChooseItemViewModel::viewWillAppear()
{
    TLOG_INFO(QStringLiteral("viewWillAppear"));
    m_tree.setBehavior(m_behavior);
    m_tree.reset();
    // The tree starts over with nothing selected, so nothing is there to transfer yet.
    m_selection = QPersistentModelIndex();
    setTransferEnabled(false);
}

// With no paths left, transfer does nothing in the upload direction until setUploadPaths is called
// again.
void ChooseItemViewModel::windowWillClose()
{
    m_uploadPaths.reset();
}

QString ChooseItemViewModel::downloadFolder() const
{
    // Read from the defaults on every call; no copy is held here, so a change made elsewhere under
    // this key counts at once.
    return m_services.defaults->value(DefaultDownloadFolderPathKey).toString();
}

void ChooseItemViewModel::setDownloadFolder(const QString &path)
{
    m_services.defaults->setValue(DefaultDownloadFolderPathKey, path);
}

void ChooseItemViewModel::setTransferEnabled(bool enabled)
{
    // The signal goes out only on a real change, so callers may set the state as often as they
    // like.
    if (m_transferEnabled == enabled)
        return;
    m_transferEnabled = enabled;
    Q_EMIT transferEnabledChanged(enabled);
}

void ChooseItemViewModel::selectionChanged(const QModelIndex &index)
{
    // Remembered even while loading, when the button stays off, so that stopLoading can judge the
    // row selected by then. The index is persistent and follows its row when rows are inserted or
    // removed.
    m_selection = index;
    setTransferEnabled(!m_loading && ChooseItemTreeModel::canTransfer(m_behavior, m_tree.node(index)));
}

void ChooseItemViewModel::startLoading()
{
    // Set before the signals, so a slot that asks isLoading() gets the new state.
    m_loading = true;
    Q_EMIT loadingChanged(true);
    setTransferEnabled(false);
}

void ChooseItemViewModel::stopLoading()
{
    m_loading = false;
    Q_EMIT loadingChanged(false);
    // The selection may be a row the button must not take: the rule decides again.
    setTransferEnabled(ChooseItemTreeModel::canTransfer(m_behavior, m_tree.node(m_selection)));
}

void ChooseItemViewModel::showError(const QString &message)
{
    TLOG_ERROR(message);
    Q_EMIT alertRequested(message, L10n::itemTreeRetryAfterConnecting());
}

void ChooseItemViewModel::showLocalError(const QString &message)
{
    TLOG_ERROR(message);
    Q_EMIT alertRequested(message, QString());
}

void ChooseItemViewModel::transfer(const QModelIndex &index)
{
    const ChooseItemTreeModel::Node *node = m_tree.node(index);
    // A loading row is never an item, and a press while a folder is being created is ignored, so
    // one press cannot start two uploads.
    if (!node || node->isLoading || m_loading)
        return;
    if (m_behavior == TransferBehavior::download) {
        download(*node);
        return;
    }
    if (!m_uploadPaths || m_uploadPaths->isEmpty())
        return;
    // Only the first path: the chooser names one destination for one item.
    const QString path = m_uploadPaths->first();
    const QFileInfo info(path);
    if (info.isDir()) {
        // A folder's path may end in "/": its name is the last component that is not empty.
        precheckUploading(Paths::lastComponent(path), node->ID, QUrl::fromLocalFile(info.absoluteFilePath()));
        return;
    }
    uploadFile(path, node->ID);
}

// Opening the file and creating the job can each refuse. Either refusal raises the alert, with the
// bare path as text if no reason was given, and leaves the chooser open.
void ChooseItemViewModel::uploadFile(const QString &path, const QString &parentID)
{
    std::optional<Error> error;
    const std::shared_ptr<File> file = File::create(path, &error);
    if (!file) {
        showLocalError(error ? error->localizedDescription() : path);
        return;
    }
    std::optional<UploadError> refusal;
    std::shared_ptr<FileUploadJob> job = FileUploadJob::create(file, parentID, &refusal);
    if (!job) {
        showLocalError(refusal ? refusal->localizedDescription() : path);
        return;
    }
    // The job is handed over before the chooser is asked to close.
    Q_EMIT uploadJobReady(std::move(job));
    Q_EMIT closeRequested();
}

void ChooseItemViewModel::download(const ChooseItemTreeModel::Node &node)
{
    const QString folder = downloadFolder();
    if (folder.isEmpty())
        return;
    // A desktop without its Downloads folder yet gets it the way xdg-user-dirs makes it; a
    // folder the user picked exists or the job says so.
    if (folder == Paths::downloadsDirectory() && !QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        TLOG_WARN(QStringLiteral("cannot make the download folder"));
    const QUrl destination = QUrl::fromLocalFile(folder);
    std::shared_ptr<DownloadJob> job;
    // The row's type picks the job: a folder gets the folder job, anything else the file job.
    if (node.type == MCSNodeType::folder)
        job = FolderDownloadJob::create(node.ID, node.title, destination);
    else
        job = FileDownloadJob::create(node.ID, node.title, destination);
    // A refused job leaves the list where it is: its alert is the user's to answer first.
    if (m_services.registerDownload(std::move(job)))
        Q_EMIT downloadListRequested();
}

void ChooseItemViewModel::precheckUploading(const QString &name, const QString &parentID, const QUrl &url)
{
    TLOG_INFO(QStringLiteral("precheckUploading begin"));
    startLoading();
    // The chooser may be destroyed before the service answers; both callbacks check this pointer
    // first.
    QPointer<ChooseItemViewModel> self(this);
    // The parent's ID goes through serviceFolderID for this call only. The error path keeps the ID
    // as it came in, so a retry from the sheet converts it once and not twice.
    m_services.client->createFolder(
        FileUploadJob::serviceFolderID(parentID), name,
        [self, name, url](const QString &folderID) {
            if (!self)
                return;
            self->stopLoading();
            // The job uploads into the folder just created, by the ID the service returned, not
            // into the parent the user picked.
            Q_EMIT self->uploadJobReady(FolderUploadJob::create(folderID, url.toLocalFile(), name));
            Q_EMIT self->closeRequested();
        },
        [self, parentID, url](const Error &error) {
            if (!self)
                return;
            self->stopLoading();
            // A taken name is not shown as an error. The proposal, parent and local folder are
            // stored before the signal, so they are in place when a slot shows the sheet.
            if (const auto proposal = retrieveSuggestedName(error)) {
                self->m_suggestedName = proposal;
                self->m_sheet.setParentID(parentID);
                self->m_sheet.setUrl(url);
                Q_EMIT self->suggestFolderNamePresented();
                return;
            }
            // A refusal the user can do nothing about from here still has to be told.
            self->showError(error.localizedDescription());
        },
        this);
    TLOG_INFO(QStringLiteral("precheckUploading end"));
}

// Expects userInfo shaped as code "item_exists_error" with info holding new_name: a new_name of
// "Photos (2)" returns "Photos (2)". Types are compared strictly because QVariant converts freely:
// a missing name would otherwise become an empty string and a number would become text.
std::optional<QString> ChooseItemViewModel::retrieveSuggestedName(const Error &error)
{
    const QVariantMap userInfo = error.userInfo();
    const QVariant code = userInfo.value(QStringLiteral("code"));
    if (code.typeId() != QMetaType::QString || code.toString() != QLatin1String("item_exists_error"))
        return std::nullopt;
    const QVariant info = userInfo.value(QStringLiteral("info"));
    if (info.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant name = info.toMap().value(QStringLiteral("new_name"));
    if (name.typeId() != QMetaType::QString)
        return std::nullopt;
    return name.toString();
}

void ChooseItemViewModel::cancelButtonClick(SuggestFolderNameViewController *sender)
{
    // Only the sheet goes away; the chooser stays open with its selection and upload paths, so the
    // transfer can be started again.
    if (sender == &m_sheet)
        Q_EMIT suggestFolderNameDismissed();
}

void ChooseItemViewModel::createButtonClick(SuggestFolderNameViewController *sender)
{
    if (sender != &m_sheet)
        return;
    // The sheet is dismissed before the new attempt. If the new name is taken as well,
    // precheckUploading presents it again with the next proposal.
    Q_EMIT suggestFolderNameDismissed();
    const auto &name = m_sheet.name();
    const auto &parentID = m_sheet.parentID();
    const auto &url = m_sheet.url();
    // All three values are needed for a retry; if one is missing, the sheet closes and nothing is
    // sent.
    if (name && parentID && url)
        precheckUploading(*name, *parentID, *url);
}

} // namespace ferrow
