/*
 * Shows the jobs of a DownloadList as rows in a window and turns clicks into actions. No copy of
 * the jobs is kept: the rows are rebuilt from the list when it reports a change and when the
 * window is shown. A row number is therefore an index into the list's jobs, and clickRow() looks
 * the job up by it. Folder rows share a single details window, which is filled anew for each click
 * that opens it.
 */
#include "downloader/ui/DownloadListWindowController.h"

#include "downloader/controller/DownloadList.h"
#include "downloader/ui/FolderDownloadDetailWindowController.h"
#include "downloader/model/job/FolderDownloadJob.h"
#include "downloader/ui/DownloadCellView.h"
#include "support/localization/L10n.h"

#include "core/Log.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

FERROW_LOG_TAG("DownloadListWindowController");

namespace ferrow {

DownloadListWindowController::DownloadListWindowController(DownloadList &list, QObject *parent)
    : WindowController(parent)
    , m_list(list)
{
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(L10n::downloadListWindowTitle());
    window->resize(520, 420);
    window->setMinimumSize(360, 240);

    m_table = new QListWidget(window);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setFocusPolicy(Qt::NoFocus);
    // Mouse events go to the table's viewport and not to the table itself, so the filter has to
    // sit there.
    m_table->viewport()->installEventFilter(this);
    // The row number is worked out at the click, since a reload replaces the items.
    connect(m_table, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { clickRow(m_table->row(item)); });

    m_clearButton = new QPushButton(L10n::downloadListButtonClear(), window);
    connect(m_clearButton, &QPushButton::clicked, this, &DownloadListWindowController::clear);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(10, 6, 10, 8);
    bar->addStretch(1);
    bar->addWidget(m_clearButton);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_table, 1);
    layout->addLayout(bar);

    setWindow(window, true);
    connect(&m_list, &DownloadList::jobsChanged, this, &DownloadListWindowController::reloadData);
    // The list may already hold jobs, for which no change will be reported.
    reloadData();
}

DownloadListWindowController::~DownloadListWindowController() = default;

DownloadListWindowController *DownloadListWindowController::instantiate()
{
    // Made without a parent, so no parent object will delete it.
    return new DownloadListWindowController(DownloadList::shared());
}

void DownloadListWindowController::registerJob(std::shared_ptr<DownloadJob> job)
{
    m_list.registerJob(std::move(job));
}

void DownloadListWindowController::clear()
{
    TLOG_DEBUG(QStringLiteral("clear"));
    // The rows are not touched here; they are rebuilt when the list emits jobsChanged.
    m_list.clear();
}

void DownloadListWindowController::closeWindowAction()
{
    dismiss();
}

int DownloadListWindowController::numberOfRows() const
{
    return m_table->count();
}

DownloadCellView *DownloadListWindowController::cellAt(int row) const
{
    // item() gives null for a row out of range, and this method then returns null too.
    QListWidgetItem *item = m_table->item(row);
    return item ? qobject_cast<DownloadCellView *>(m_table->itemWidget(item)) : nullptr;
}

FolderDownloadDetailWindowController &DownloadListWindowController::detailWindowController()
{
    if (!m_detailWindowController)
        m_detailWindowController = std::make_unique<FolderDownloadDetailWindowController>();
    return *m_detailWindowController;
}

void DownloadListWindowController::clickRow(int row)
{
    // Only a finished folder download has details of its own to show; a file row, or a click
    // below the rows, opens nothing.
    const auto &jobs = m_list.jobs();
    // The test for a negative row comes before the cast to size_t, which would turn -1 into a huge
    // number. With 3 jobs, rows 0 to 2 are looked up, while -1 and 3 give null, as does a job of
    // another kind.
    const auto folder = row >= 0 && std::size_t(row) < jobs.size()
        ? std::dynamic_pointer_cast<FolderDownloadJob>(jobs[std::size_t(row)])
        : nullptr;
    if (!folder) {
        TLOG_DEBUG(QStringLiteral("empty"));
        return;
    }
    if (folder->state() != DownloadJobState::completed)
        return;
    TLOG_DEBUG(QStringLiteral("%1").arg(folder->name()));
    detailWindowController().showWindow(folder->steps());
}

bool DownloadListWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // The table sends itemClicked only for a click on an item, so a release that hits none is
        // reported here as row -1.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_table->itemAt(mouse->position().toPoint()))
            clickRow(-1);
    } else if (watched == window() && event->type() == QEvent::Show) {
        reloadData();
    }
    // Handled events are passed on as well, so the base class still sees them.
    return WindowController::eventFilter(watched, event);
}

// Clearing the table also deletes the row widgets, and with them their timers and their
// connections to the jobs.
void DownloadListWindowController::reloadData()
{
    // Rows are cheap and few: each reload makes them again, for the jobs in list order.
    m_table->clear();
    for (const auto &job : m_list.jobs()) {
        auto *item = new QListWidgetItem(m_table);
        auto *cell = new DownloadCellView(m_list);
        // The new item is already counted: the first row sees a count of 1 and gets no line above
        // it, the second sees 2 and gets one.
        cell->setDrawUpperSeparator(m_table->count() > 1);
        cell->configure(job);
        // The item does not take its height from the widget, so the hint must match the cell's
        // fixed height.
        item->setSizeHint(QSize(0, DownloadCellView::RowHeight));
        // The table takes ownership of the cell, which was made without a parent.
        m_table->setItemWidget(item, cell);
    }
}

} // namespace ferrow
