/*
 * Builds the chooser window, a tree above a folder popup and a button row, and wires it to the
 * view model it owns. Selections, button presses and picked folders go to m_model as calls; it
 * answers with signals that enable the transfer button, show the busy state, raise alerts and the
 * folder-name sheet, hand over upload jobs or close the window. The constructor does the one-time
 * set-up, while showWindow() repeats the set-up of each showing, so the behavior has to be set
 * before it for the button text and the popup to match.
 */
#include "chooser/ui/ChooseItemWindowController.h"

#include "downloader/ui/DownloadListWindowController.h"
#include "support/localization/L10n.h"
#include "transfer/ui/SuggestFolderNameView.h"
#include "transfer/ui/TransferListWindowController.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "ui/Alert.h"
#include "ui/FileIcon.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

FERROW_LOG_TAG("ChooseItemWindowController");

namespace ferrow {

namespace {

// Folder and file rows get their kind's icon; a loading row has none.
class NodeItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call comes first because it fills the option from the model and could otherwise
    // overwrite the icon. HasDecoration is added by hand, as the base sets it only when the model
    // itself supplies a decoration, and without the flag the style draws no icon.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(ChooseItemTreeModel::IsLoadingRole).toBool())
            return;
        const bool folder = index.data(ChooseItemTreeModel::IsFolderRole).toBool();
        option->icon = folder ? m_folderIcon : m_fileIcon;
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(16, 16);
    }

private:
    QIcon m_folderIcon = QFileIconProvider().icon(QAbstractFileIconProvider::Folder);
    QIcon m_fileIcon = QFileIconProvider().icon(QAbstractFileIconProvider::File);
};

// Only queueUpload gets a default here, so its caller needs no check for an empty function. An
// empty showDownloadList is left alone, since showDownloadList() tests for it and then opens a
// window the controller owns.
ChooseItemWindowServices withDefaults(ChooseItemWindowServices services)
{
    if (!services.queueUpload)
        services.queueUpload = [](std::shared_ptr<UploadJob> job) {
            TransferListWindowController::shared().showWindow(std::move(job));
        };
    return services;
}

} // namespace

// m_model is built from m_services.model because the parameter has been moved from by then. This
// relies on m_services being declared before m_model in the class, as members are initialised in
// declaration order.
ChooseItemWindowController::ChooseItemWindowController(ChooseItemWindowServices services, QObject *parent)
    : ChooseItemController(parent)
    , m_services(withDefaults(std::move(services)))
    , m_model(m_services.model)
{
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(L10n::downloadChooseWindowTitle());
    window->resize(460, 520);
    window->setMinimumSize(340, 320);

    m_outline = new QTreeView(window);
    m_outline->setHeaderHidden(true);
    m_outline->setUniformRowHeights(true);
    m_outline->setSelectionMode(QAbstractItemView::SingleSelection);
    m_outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outline->setItemDelegate(new NodeItemDelegate(m_outline));
    // setModel() gives the view a new selection model, so it has to come before the connections to
    // selectionModel() below; a later setModel() would leave those on the old one.
    m_outline->setModel(&m_model.tree());

    m_label = new QLabel(L10n::downloadChooseLabelDefaultDownloadFolder(), window);
    m_label->setTextFormat(Qt::PlainText);
    m_popup = new QComboBox(window);
    m_popup->setMinimumWidth(180);
    // The order of these calls fixes the numbers behind the two constants: the folder row is 0
    // (DownloadFolderItem), the separator takes 1, and the dialog row lands on 2
    // (ChooseFolderItem). The folder row has no text until showDownloadFolder() fills it.
    m_popup->addItem(QString());
    m_popup->insertSeparator(1);
    m_popup->addItem(L10n::downloadChoosePopupOtherFolder());
    // The first row only shows where downloads go; picking a folder is the dialog's.
    if (auto *items = qobject_cast<QStandardItemModel *>(m_popup->model()))
        items->item(DownloadFolderItem)->setEnabled(false);

    m_loadingIndicator = new QProgressBar(window);
    m_loadingIndicator->setRange(0, 0);
    m_loadingIndicator->setTextVisible(false);
    m_loadingIndicator->setFixedWidth(80);
    m_loadingIndicator->hide();
    m_cancelButton = new QPushButton(L10n::downloadChooseButtonCancel(), window);
    m_transferButton = new QPushButton(L10n::chooseTransferTargetButtonDownload(), window);
    m_transferButton->setEnabled(false);

    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(m_label);
    folderRow->addWidget(m_popup, 1);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_loadingIndicator);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_cancelButton);
    buttonRow->addWidget(m_transferButton);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_outline, 1);
    layout->addLayout(folderRow);
    layout->addLayout(buttonRow);

    m_sheet = new SuggestFolderNameView(m_model.suggestFolderNameViewController(), window);
    setWindow(window, true);

    ChooseItemTreeModel &tree = m_model.tree();
    connect(m_outline, &QTreeView::expanded, &tree, &ChooseItemTreeModel::willExpand);
    connect(&tree, &ChooseItemTreeModel::collapseRequested, m_outline, &QTreeView::collapse);
    const auto selectionChanged = [this] {
        const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
        m_model.selectionChanged(rows.isEmpty() ? QModelIndex() : rows.first());
    };
    connect(m_outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, selectionChanged);
    // A selected loading row goes when its folder's children arrive.
    connect(&tree, &QAbstractItemModel::rowsRemoved, this, selectionChanged);
    connect(m_transferButton, &QPushButton::clicked, this, &ChooseItemWindowController::transfer);
    connect(m_cancelButton, &QPushButton::clicked, this, &ChooseItemWindowController::cancel);
    // The signal comes only from the user's choice, so the setCurrentIndex() calls here and in
    // showDownloadFolder() don't run this again. Row 2 opens the dialog; any other row puts the
    // popup back on row 0.
    connect(m_popup, &QComboBox::activated, this, [this](int index) {
        if (index == ChooseFolderItem)
            chooseDownloadFolder();
        else
            m_popup->setCurrentIndex(DownloadFolderItem);
    });

    connect(&m_model, &ChooseItemViewModel::transferEnabledChanged, m_transferButton, &QPushButton::setEnabled);
    connect(&m_model, &ChooseItemViewModel::loadingChanged, this, &ChooseItemWindowController::setLoading);
    connect(&m_model, &ChooseItemViewModel::alertRequested, this, &ChooseItemWindowController::presentAlert);
    connect(&m_model, &ChooseItemViewModel::downloadListRequested, this, &ChooseItemWindowController::showDownloadList);
    connect(&m_model, &ChooseItemViewModel::uploadJobReady, this,
            [this](std::shared_ptr<UploadJob> job) { m_services.queueUpload(std::move(job)); });
    connect(&m_model, &ChooseItemViewModel::suggestFolderNamePresented, this,
            [this] { m_sheet->present(this->window()); });
    connect(&m_model, &ChooseItemViewModel::suggestFolderNameDismissed, m_sheet, &SuggestFolderNameView::dismiss);
    connect(&m_model, &ChooseItemViewModel::closeRequested, this, &ChooseItemWindowController::dismiss);
    connect(this, &WindowController::windowWillClose, this, [this] {
        m_sheet->dismiss();
        m_model.windowWillClose();
    });

    // Comes last because it fills the popup's first row, which has to exist, and because the
    // connections should be in place for whatever the model signals while it loads.
    viewDidLoad();
}

ChooseItemWindowController::~ChooseItemWindowController() = default;

ChooseItemWindowController *ChooseItemWindowController::instantiate(ChooseItemWindowServices services)
{
    return new ChooseItemWindowController(std::move(services));
}

void ChooseItemWindowController::setBehavior(TransferBehavior behavior)
{
    m_model.setBehavior(behavior);
}

void ChooseItemWindowController::setUploadPaths(const QStringList &paths)
{
    m_model.setUploadPaths(paths);
}

// The set-up runs before the window is shown, so the user doesn't see the previous showing's
// expanded folders or button text.
void ChooseItemWindowController::showWindow()
{
    viewWillAppear();
    WindowController::showWindow();
}

void ChooseItemWindowController::viewDidLoad()
{
    m_model.viewDidLoad();
    showDownloadFolder(m_model.downloadFolder());
}

void ChooseItemWindowController::viewWillAppear()
{
    m_model.viewWillAppear();
    m_outline->collapseAll();
    const bool upload = m_model.behavior() == TransferBehavior::upload;
    m_transferButton->setText(upload ? L10n::chooseTransferTargetButtonUpload() : L10n::chooseTransferTargetButtonDownload());
    m_transferButton->setEnabled(m_model.isTransferEnabled());
    m_popup->setVisible(!upload);
    m_label->setVisible(!upload);
}

// The full path goes into the tool tip, so that two folders with the same name can be told apart.
// Making row 0 current also takes the popup off the dialog row after a pick.
void ChooseItemWindowController::showDownloadFolder(const QString &path)
{
    const QString name = Paths::lastComponent(path);
    m_popup->setItemText(DownloadFolderItem, name);
    m_popup->setItemIcon(DownloadFolderItem, FileIcon::workspaceFileIconForURL(QUrl::fromLocalFile(path)));
    m_popup->setItemData(DownloadFolderItem, path, Qt::ToolTipRole);
    m_popup->setCurrentIndex(DownloadFolderItem);
}

void ChooseItemWindowController::chooseDownloadFolder()
{
    if (!window())
        return;
    TLOG_INFO(QStringLiteral("chooseDownloadFolder"));
    auto *dialog = new QFileDialog(window());
    // The dialog deletes itself on closing, and m_folderDialog, being a QPointer, then turns null,
    // so downloadFolderDialog() doesn't hand out a dead pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(m_model.downloadFolder());
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (path.isEmpty())
            return;
        m_model.setDownloadFolder(path);
        showDownloadFolder(path);
    });
    // A cancelled dialog emits this signal too, but not fileSelected; without it the popup would
    // stay on the dialog row.
    connect(dialog, &QDialog::finished, this, [this] { m_popup->setCurrentIndex(DownloadFolderItem); });
    m_folderDialog = dialog;
    dialog->open();
}

void ChooseItemWindowController::transfer()
{
    const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
    if (!rows.isEmpty())
        m_model.transfer(rows.first());
}

void ChooseItemWindowController::cancel()
{
    dismiss();
}

// The tree and Cancel are locked while the model is busy, so the user can't change the selection
// under a running check. The transfer button isn't touched here: its state comes through
// transferEnabledChanged.
void ChooseItemWindowController::setLoading(bool loading)
{
    m_outline->setEnabled(!loading);
    m_cancelButton->setEnabled(!loading);
    m_loadingIndicator->setVisible(loading);
}

void ChooseItemWindowController::showDownloadList()
{
    if (m_services.showDownloadList) {
        m_services.showDownloadList();
        return;
    }
    // Created on first need and then owned by m_downloadList, so later downloads bring back the
    // same window.
    if (!m_downloadList)
        m_downloadList.reset(DownloadListWindowController::instantiate());
    m_downloadList->showWindow();
}

void ChooseItemWindowController::presentAlert(const QString &message, const QString &informative)
{
    Alert alert = Alert::standardAlertMessage(message, AlertStyle::Critical);
    alert.informativeText = informative;
    alert.presentAlertSheetWithWindow(window());
}

} // namespace ferrow
