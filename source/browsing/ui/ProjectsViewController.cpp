#include "browsing/ui/ProjectsViewController.h"

#include "browsing/ui/BrowsingImages.h"

#include "support/localization/L10n.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace ferrow {

namespace {

// Rows 30 pixels high; group rows in small bold type without an icon, project rows with their
// template image in the text colour.
class ProjectOutlineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), ProjectsViewModel::RowHeight);
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(ProjectsViewModel::IsGroupRole).toBool()) {
            option->font.setBold(true);
            option->font.setPointSizeF(option->font.pointSizeF() * 0.9);
            option->palette.setColor(QPalette::Text, option->palette.color(QPalette::PlaceholderText));
            return;
        }
        const QString image = index.data(ProjectsViewModel::ImageNameRole).toString();
        if (!image.isEmpty()) {
            const bool selected = option->state & QStyle::State_Selected;
            option->icon = BrowsingImages::icon(
                image, option->palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->decorationSize = QSize(18, 18);
        }
    }
};

} // namespace

ProjectsViewController::ProjectsViewController(QWidget *parent)
    : QWidget(parent)
    , m_filterTextField(new QLineEdit(this))
    , m_outlineView(new QTreeView(this))
    , m_loadingView(new QWidget(this))
    , m_loadingProgressIndicator(new QProgressBar(m_loadingView))
    , m_loadingLabel(new QLabel(m_loadingView))
{
    // The filter field: empty, with its placeholder, rounded and without a background of its own.
    m_filterTextField->setText(QString());
    m_filterTextField->setPlaceholderText(L10n::projectPlaceholderFilter());
    m_filterTextField->setClearButtonEnabled(true);
    m_filterTextField->setFrame(true);
    m_filterTextField->setObjectName(QStringLiteral("filterTextField"));
    connect(m_filterTextField, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_viewModel)
            m_viewModel->filterTextDidChange(text);
    });

    m_outlineView->setHeaderHidden(true);
    m_outlineView->setUniformRowHeights(true);
    m_outlineView->setFrameShape(QFrame::NoFrame);
    m_outlineView->setItemDelegate(new ProjectOutlineDelegate(m_outlineView));
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_outlineView->setExpandsOnDoubleClick(false);
    m_outlineView->setIconSize(QSize(18, 18));

    m_loadingView->setAutoFillBackground(true);
    m_loadingLabel->setTextFormat(Qt::PlainText);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    m_loadingLabel->setWordWrap(true);
    m_loadingProgressIndicator->setTextVisible(false);
    m_loadingProgressIndicator->setFixedWidth(100);
    auto *overlay = new QVBoxLayout(m_loadingView);
    overlay->addStretch(1);
    overlay->addWidget(m_loadingProgressIndicator, 0, Qt::AlignCenter);
    overlay->addWidget(m_loadingLabel);
    overlay->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_filterTextField);
    layout->addWidget(m_outlineView, 1);

    m_expanded.insert(int(ProjectTopLevelItem::allProjects), true);
    m_expanded.insert(int(ProjectTopLevelItem::quickAccess), true);
}

ProjectsViewController::~ProjectsViewController() = default;

void ProjectsViewController::bindLoadingText()
{
    // Nothing writes the loading text but the overlay below; the binding starts it empty.
    m_loadingLabel->setText(QString());
}

void ProjectsViewController::bindLoadingIndicator()
{
    if (!m_viewModel)
        return;
    m_viewModel->shouldHideProgressIndicator().subscribe(this, [this](bool hide) { showLoadingView(!hide); });
}

void ProjectsViewController::showLoadingView(bool shown)
{
    if (shown) {
        m_loadingLabel->setText(L10n::projectLabelLoadingUserInfo());
        m_loadingProgressIndicator->setRange(0, 0);
        m_loadingView->setGeometry(rect());
        m_loadingView->show();
        m_loadingView->raise();
        m_filterTextField->setEnabled(false);
    } else {
        m_loadingProgressIndicator->setRange(0, 1);
        m_loadingView->hide();
        m_filterTextField->setEnabled(true);
    }
}

bool ProjectsViewController::isLoadingViewShown() const
{
    return !m_loadingView->isHidden();
}

void ProjectsViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_loadingView->setGeometry(rect());
}

void ProjectsViewController::setupOutlineView()
{
    if (!m_viewModel)
        return;
    m_outlineView->setModel(m_viewModel);
    connect(m_outlineView, &QTreeView::doubleClicked, this, &ProjectsViewController::outlineViewDoubleClick);
    connect(m_outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ProjectsViewController::selectionDidChange);
    connect(m_outlineView, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        if (const auto item = m_viewModel->topLevelItemAt(index); item && !m_restoring)
            m_expanded.insert(int(*item), true);
    });
    connect(m_outlineView, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        if (const auto item = m_viewModel->topLevelItemAt(index); item && !m_restoring)
            m_expanded.insert(int(*item), false);
    });
    connect(m_viewModel, &QAbstractItemModel::modelReset, this, &ProjectsViewController::applyExpansion);
    connect(m_viewModel, &ProjectsViewModel::shouldReloadDataAndExpandQuickAccess, this,
            &ProjectsViewController::reloadOutline);
    connect(m_viewModel, &ProjectsViewModel::selectedNodeDidChange, this, [this](const ProjectOutlineViewNode &node) {
        if (m_delegate)
            m_delegate->projectsViewControllerDidSelectVolume(this, node.volume());
    });
    applyExpansion();
}

void ProjectsViewController::reloadOutline(bool expandQuickAccess)
{
    if (expandQuickAccess)
        m_expanded.insert(int(ProjectTopLevelItem::quickAccess), true);
    applyExpansion();
}

void ProjectsViewController::applyExpansion()
{
    if (!m_viewModel)
        return;
    m_restoring = true;
    for (const ProjectTopLevelItem item : {ProjectTopLevelItem::allProjects, ProjectTopLevelItem::quickAccess}) {
        const QModelIndex index = m_viewModel->indexOfTopLevelItem(item);
        if (index.isValid())
            m_outlineView->setExpanded(index, m_expanded.value(int(item), false));
    }
    // The selected project stays selected across a reload when it is still listed.
    if (const auto &selected = m_viewModel->selectedNode()) {
        const auto reselect = [&](const QModelIndex &index) {
            if (m_viewModel->nodeAt(index) == selected) {
                m_outlineView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
                return true;
            }
            return false;
        };
        bool found = false;
        for (int row = 0; row < m_viewModel->rowCount() && !found; ++row) {
            const QModelIndex top = m_viewModel->index(row, 0);
            found = reselect(top);
            for (int child = 0; child < m_viewModel->rowCount(top) && !found; ++child)
                found = reselect(m_viewModel->index(child, 0, top));
        }
    }
    m_restoring = false;
}

void ProjectsViewController::selectionDidChange()
{
    if (m_restoring || !m_viewModel)
        return;
    const QModelIndexList selected = m_outlineView->selectionModel()->selectedIndexes();
    if (!selected.isEmpty())
        m_viewModel->selectIndex(selected.first());
}

void ProjectsViewController::outlineViewDoubleClick(const QModelIndex &index)
{
    if (!m_viewModel)
        return;
    const auto volume = m_viewModel->volumeToOpen(index);
    if (volume && m_delegate)
        m_delegate->projectsViewControllerOpenVolume(this, *volume);
}

void ProjectsViewController::focusToFilterTextField()
{
    m_filterTextField->setFocus(Qt::OtherFocusReason);
}

} // namespace ferrow
