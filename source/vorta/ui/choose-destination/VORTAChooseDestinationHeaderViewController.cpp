/*
 * Shows which files are about to be uploaded: an icon, the names, a description and a button for
 * the full list. update() passes the chooser state to the view model and copies the results into
 * the labels, reloading the icon only when needed. The list is a separate popup created on demand
 * and tracked by a pointer that clears itself, as the popup is deleted when closed.
 */
#include "vorta/ui/choose-destination/VORTAChooseDestinationHeaderViewController.h"

#include "vorta/ui/choose-destination/ItemsViewController.h"

#include "support/localization/L10n.h"
#include "support/ui/PopoverPlacement.h"

#include "ui/FileIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

namespace {

constexpr int HeaderIconSize = 48;

} // namespace

VORTAChooseDestinationHeaderViewController::VORTAChooseDestinationHeaderViewController(QWidget *parent)
    : QWidget(parent)
{
    m_thumbnailImageView = new QLabel(this);
    m_thumbnailImageView->setFixedSize(HeaderIconSize, HeaderIconSize);
    m_filenameLabel = new QLabel(this);
    // File names are shown literally: a name like "<b>a" must not be read as markup.
    m_filenameLabel->setTextFormat(Qt::PlainText);
    m_filenameLabel->setWordWrap(false);
    m_filenameLabel->setMinimumWidth(0);
    QFont bold = m_filenameLabel->font();
    bold.setBold(true);
    m_filenameLabel->setFont(bold);
    m_descriptionLabel = new QLabel(this);
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    m_showItemsButton = new QPushButton(L10n::vortaChooseDestinationItemsShow(), this);

    auto *names = new QVBoxLayout;
    names->addWidget(m_filenameLabel);
    names->addWidget(m_descriptionLabel);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_thumbnailImageView);
    layout->addLayout(names, 1);
    layout->addWidget(m_showItemsButton, 0, Qt::AlignVCenter);

    connect(m_showItemsButton, &QPushButton::clicked, this, &VORTAChooseDestinationHeaderViewController::showItemsAction);
}

// A popup that has already closed and deleted itself leaves the pointer null, so it is not deleted
// twice.
VORTAChooseDestinationHeaderViewController::~VORTAChooseDestinationHeaderViewController()
{
    // A top-level popup of the window: not a child of this view, so not deleted with it.
    if (m_itemsPopover)
        delete m_itemsPopover.data();
}

void VORTAChooseDestinationHeaderViewController::update(const VORTAChooseDestinationState &state)
{
    // Copied before the update, to be compared with the URL that the new state brings.
    const std::optional<QUrl> shown = m_viewModel.thumbnailURL();
    m_viewModel.update(state);
    // Fetching an icon is skipped while the URL stays the same. The second condition tries again
    // when there is a URL but the last attempt gave no pixmap.
    if (m_viewModel.thumbnailURL() != shown || (shown && m_thumbnailImageView->pixmap().isNull())) {
        const auto &url = m_viewModel.thumbnailURL();
        m_thumbnailImageView->setPixmap(
            url ? QPixmap::fromImage(FileIcon::fileIconImageForURL(*url, QSize(HeaderIconSize, HeaderIconSize))) : QPixmap());
    }
    m_filenameLabel->setText(m_viewModel.filenameLabelText());
    m_filenameLabel->setToolTip(m_viewModel.filenameLabelText());
    m_descriptionLabel->setText(m_viewModel.descriptionLabelText());
}

void VORTAChooseDestinationHeaderViewController::closeItemsPopover()
{
    if (m_itemsPopover)
        m_itemsPopover->close();
}

void VORTAChooseDestinationHeaderViewController::showItemsAction()
{
    // The button is a toggle: a click while the list is visible only closes it.
    if (m_itemsPopover && m_itemsPopover->isVisible()) {
        m_itemsPopover->close();
        return;
    }
    const QList<QUrl> &urls = m_viewModel.fileURLs();
    auto *popover = new ItemsViewController(urls, window());
    // The height follows from the number of files and is set before the popup is placed beside the
    // button.
    popover->resize(VORTAChooseDestinationHeaderViewModel::popoverWidth(),
                    VORTAChooseDestinationHeaderViewModel::popoverHeight(int(urls.size())));
    m_itemsPopover = popover;
    showPopover(popover, m_showItemsButton, PopoverEdge::right);
}

} // namespace ferrow
