/*
 * Keeps an address field and a table of recipients in step with an ItemMailDestinationsModel.
 * Typing and adding go to the model, whose signals then update the field, the button and the rows.
 * Each row carries three live widgets set over the table's cells: makeCells creates them for
 * inserted rows or after a reset, and refreshCells fills them from the model when data changes. A
 * widget that reports input is traced to its current row by rowOf before the model is called. The
 * model is held by reference and must outlive this pane.
 */
#include "item-actions/ui/view/MCSItemMailDestinationsViewController.h"

#include "item-actions/ui/view/MCSItemMailDestinationCellView.h"
#include "item-actions/ui/view/MCSItemMailDownloadLimitCellView.h"
#include "item-actions/ui/view/MCSItemMailLangCellView.h"
#include "item-actions/viewmodel/ItemMailDestinationsModel.h"
#include "support/localization/L10n.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace ferrow {

namespace {

// The cells show the row's texts: the table draws only the row's background and selection.
class RowBackgroundDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // initStyleOption has just put the index's text and icon into the option. They are emptied
        // after that call, since otherwise they would be painted beneath the cell widgets and show
        // through.
        background.text.clear();
        background.icon = QIcon();
        const QWidget *widget = option.widget;
        (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    }
};

} // namespace

MCSItemMailDestinationsViewController::MCSItemMailDestinationsViewController(ItemMailDestinationsModel &model,
                                                                             QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_destinationLabel(new QLabel(L10n::itemMailLabelDestination(), this))
    , m_downloadDescriptionLabel(new QLabel(L10n::itemMailLabelDestinationDescription(), this))
    , m_destinationTextField(new QLineEdit(this))
    , m_addDestinationButton(new QPushButton(L10n::itemMailButtonDestinationAdd(), this))
    , m_tableView(new QTableView(this))
{
    auto *layout = new QVBoxLayout(this);
    QFont bold = m_destinationLabel->font();
    bold.setBold(true);
    m_destinationLabel->setFont(bold);
    m_destinationLabel->setTextFormat(Qt::PlainText);
    m_downloadDescriptionLabel->setTextFormat(Qt::PlainText);
    m_downloadDescriptionLabel->setWordWrap(true);
    layout->addWidget(m_destinationLabel);

    auto *field = new QHBoxLayout;
    m_destinationTextField->setPlaceholderText(L10n::itemMailTextfieldMailAddressPlaceholder());
    m_addressBookButton = m_destinationTextField->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                                            QLineEdit::TrailingPosition);
    field->addWidget(m_destinationTextField, 1);
    field->addWidget(m_addDestinationButton);
    layout->addLayout(field);
    layout->addWidget(m_downloadDescriptionLabel);

    // The view connects itself to the model's signals here, ahead of the connections made below.
    // On a reset it therefore drops its old cell widgets first and makeCells places new ones
    // afterwards; in the other order the new cells would be dropped too.
    m_tableView->setModel(&m_model);
    m_tableView->setItemDelegate(new RowBackgroundDelegate(m_tableView));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(MCSItemMailDestinationCellView::cellHeight());
    // The columns exist only once the model is set, so these calls must follow setModel. The
    // address column takes what the two fixed ones leave: of 600 pixels, 600 - 120 - 140 = 340.
    m_tableView->horizontalHeader()->setSectionResizeMode(ItemMailDestinationsModel::MailAddressColumn, QHeaderView::Stretch);
    m_tableView->horizontalHeader()->setSectionResizeMode(ItemMailDestinationsModel::LangColumn, QHeaderView::Fixed);
    m_tableView->horizontalHeader()->setSectionResizeMode(ItemMailDestinationsModel::DownloadLimitColumn, QHeaderView::Fixed);
    m_tableView->setColumnWidth(ItemMailDestinationsModel::LangColumn, 120);
    m_tableView->setColumnWidth(ItemMailDestinationsModel::DownloadLimitColumn, 140);
    m_tableView->installEventFilter(this);
    layout->addWidget(m_tableView, 1);

    // textEdited fires for the user's typing but not for setText, so text written back by the
    // handler below does not return to the model as a new edit.
    connect(m_destinationTextField, &QLineEdit::textEdited, &m_model, &ItemMailDestinationsModel::setTypedAddress);
    connect(m_destinationTextField, &QLineEdit::returnPressed, this, &MCSItemMailDestinationsViewController::addDestinationAction);
    connect(&m_model, &ItemMailDestinationsModel::typedAddressChanged, this, [this] {
        // Writing only a differing text leaves the cursor in place while the user types; setText
        // would move it to the end.
        if (m_destinationTextField->text() != m_model.typedAddress())
            m_destinationTextField->setText(m_model.typedAddress());
        m_addDestinationButton->setEnabled(m_model.canAddTypedAddress());
    });
    connect(m_addDestinationButton, &QPushButton::clicked, this, &MCSItemMailDestinationsViewController::addDestinationAction);
    connect(m_addressBookButton, &QAction::triggered, this, &MCSItemMailDestinationsViewController::addressButtonAction);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        makeCells(first, last);
    });
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] { makeCells(0, m_model.rowCount() - 1); });
    // Only the row numbers are used: a change in one column refreshes all three cells of the row.
    connect(&m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) { refreshCells(from.row(), to.row()); });
    m_addDestinationButton->setEnabled(false);
    // Rows already in the model sent no rowsInserted to this pane, so their cells are made now.
    // For an empty model this is makeCells(0, -1), which does nothing.
    makeCells(0, m_model.rowCount() - 1);
}

void MCSItemMailDestinationsViewController::updateViews()
{
    m_addDestinationButton->setEnabled(m_model.canAddTypedAddress());
    // Makes new cells for the whole table; setIndexWidget deletes the ones they replace.
    makeCells(0, m_model.rowCount() - 1);
}

void MCSItemMailDestinationsViewController::addDestinationAction()
{
    // Text put into the field by setText has not passed through textEdited, so the field's text is
    // handed over before adding.
    m_model.setTypedAddress(m_destinationTextField->text());
    m_model.addTypedAddress();
}

void MCSItemMailDestinationsViewController::addressButtonAction()
{
    Q_EMIT didClickAddressBookOnTextField(m_destinationTextField);
}

void MCSItemMailDestinationsViewController::deleteBackward()
{
    const QModelIndexList selected = m_tableView->selectionModel()->selectedRows();
    if (!selected.isEmpty())
        m_model.removeRowAt(selected.first().row());
}

// Finds the widget by identity, since a row number remembered at creation goes stale when an
// earlier row is removed: the cell made for row 2 stands in row 1 once row 0 is gone. Gives -1 for
// a widget that is in no cell.
int MCSItemMailDestinationsViewController::rowOf(QWidget *cell) const
{
    for (int row = 0; row < m_model.rowCount(); ++row) {
        for (int column = 0; column < ItemMailDestinationsModel::ColumnCount; ++column) {
            if (m_tableView->indexWidget(m_model.index(row, column)) == cell)
                return row;
        }
    }
    return -1;
}

void MCSItemMailDestinationsViewController::makeCells(int first, int last)
{
    const auto place = [this](int row, int column, QWidget *cell) { m_tableView->setIndexWidget(m_model.index(row, column), cell); };
    for (int row = first; row <= last; ++row) {
        // The cells are made without a parent; setIndexWidget makes the table their owner. The
        // handlers capture the widget, not the row, and rowOf resolves it when the signal arrives.
        auto *destination = new MCSItemMailDestinationCellView;
        connect(destination, &MCSItemMailDestinationCellView::didClickDeleteButton, this, [this, destination] {
            m_model.removeRowAt(rowOf(destination));
        });
        place(row, ItemMailDestinationsModel::MailAddressColumn, destination);

        auto *lang = new MCSItemMailLangCellView;
        connect(lang, &MCSItemMailLangCellView::didChangeValue, this,
                [this, lang](const QString &value) { m_model.setLang(rowOf(lang), value); });
        place(row, ItemMailDestinationsModel::LangColumn, lang);

        auto *limit = new MCSItemMailDownloadLimitCellView;
        connect(limit, &MCSItemMailDownloadLimitCellView::didChangeValue, this,
                [this, limit](const std::optional<qint64> &value) { m_model.setDownloadLimit(rowOf(limit), value); });
        place(row, ItemMailDestinationsModel::DownloadLimitColumn, limit);
    }
    refreshCells(first, last);
}

void MCSItemMailDestinationsViewController::refreshCells(int first, int last)
{
    // The range is clamped to the rows that exist. A position without the expected widget makes
    // the cast null and is skipped.
    for (int row = std::max(first, 0); row <= last && row < m_model.rowCount(); ++row) {
        if (auto *cell = qobject_cast<MCSItemMailDestinationCellView *>(
                m_tableView->indexWidget(m_model.index(row, ItemMailDestinationsModel::MailAddressColumn))))
            cell->configureViewsWithAddress(m_model, row);
        if (auto *cell = qobject_cast<MCSItemMailLangCellView *>(
                m_tableView->indexWidget(m_model.index(row, ItemMailDestinationsModel::LangColumn))))
            cell->configureViewsWithAddress(m_model, row);
        if (auto *cell = qobject_cast<MCSItemMailDownloadLimitCellView *>(
                m_tableView->indexWidget(m_model.index(row, ItemMailDestinationsModel::DownloadLimitColumn))))
            cell->configureViewsWithAddress(m_model, row);
    }
}

bool MCSItemMailDestinationsViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tableView && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Both keys are consumed even when no row is selected, so the table itself does not see
        // them.
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            deleteBackward();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ferrow
