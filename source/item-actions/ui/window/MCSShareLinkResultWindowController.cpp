/*
 * Shows the links of a share link in a reusable sheet and hands their addresses to the clipboard
 * or a mail program. The owner sets the item mail and the password, calls updateViews() and then
 * beginSheet(). updateViews() turns the two into m_result, and the table, copyLink() and
 * mailLink() all work from its rows by row number. The Done and Edit buttons only emit their
 * signals: the owner answers with endSheet(), which hides the sheet and passes the return code on
 * through sheetEnded.
 */
#include "item-actions/ui/window/MCSShareLinkResultWindowController.h"

#include "support/UserNotificationSender.h"
#include "item-actions/ui/view/MCSShareLinkResultActionTableCellView.h"
#include "support/localization/L10n.h"
#include "support/ui/AlertSheet.h"

#include "KVTRestClient.h"

#include "core/Log.h"
#include "core/MailComposer.h"

#include <QClipboard>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ferrow {

namespace {

// The values are the table's column indexes, in the order of the header labels set in
// windowDidLoad(). ColumnCount is written out, so a new column has to raise it and needs a label
// of its own.
enum Column { LinkNameColumn = 0, LinkColumn = 1, DownloadLimitColumn = 2, ActionColumn = 3, ColumnCount = 4 };

// With Qt's default format a text such as <b>x</b> would show as a bold x; here it appears as
// typed. The mouse can select the text, so a value can be copied from the sheet.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Link names and passwords are the user's text, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The flags leave out Qt::ItemIsEditable, which a new item has by default. The item has no owner
// until setItem() gives it to the table.
QTableWidgetItem *plainItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

MCSShareLinkResultWindowController::MCSShareLinkResultWindowController(ItemActionServices &services, QObject *parent)
    : WindowController(parent)
    , m_services(services)
{
    // The views come first because the connections below need the buttons. With no parent the
    // sheet stays a window of its own until beginSheet() gives it one.
    windowDidLoad(nullptr);
    // Closing the sheet by its frame goes back to the share link window, as Edit does.
    connect(this, &WindowController::windowWillClose, this, [this] { Q_EMIT sheetEnded(1); });
    connect(m_doneButton, &QPushButton::clicked, this, &MCSShareLinkResultWindowController::didClickDone);
    connect(m_editButton, &QPushButton::clicked, this, &MCSShareLinkResultWindowController::didClickEdit);
}

MCSShareLinkResultWindowController::~MCSShareLinkResultWindowController() = default;

void MCSShareLinkResultWindowController::windowDidLoad(QWidget *parent)
{
    auto *window = new QWidget(parent, Qt::Sheet | Qt::Dialog);
    window->setWindowTitle(L10n::shareLinkWindowTitle());
    window->resize(720, 420);
    auto *layout = new QVBoxLayout(window);
    m_titleLabel = plainLabel(L10n::shareLinkResultTitle(), window);
    // Changing a copy of the label's own font keeps its family and size and alters the weight
    // only.
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    layout->addWidget(m_titleLabel);

    m_tableView = new QTableWidget(0, ColumnCount, window);
    m_tableView->setHorizontalHeaderLabels({L10n::shareLinkResultTableviewColumnLinkName(), L10n::shareLinkResultTableviewColumnLink(),
                                            L10n::shareLinkResultTableviewColumnDownloadLimit(), QString()});
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setDefaultSectionSize(34);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setWordWrap(false);
    // Eliding in the middle keeps both the start and the end of a long address readable.
    m_tableView->setTextElideMode(Qt::ElideMiddle);
    m_tableView->horizontalHeader()->setSectionResizeMode(LinkNameColumn, QHeaderView::Interactive);
    // The link column takes the width the others leave: at 720 wide, 140 + 110 + 130 = 380 are
    // taken, so it starts with somewhat less than 340.
    m_tableView->horizontalHeader()->setSectionResizeMode(LinkColumn, QHeaderView::Stretch);
    m_tableView->setColumnWidth(LinkNameColumn, 140);
    m_tableView->setColumnWidth(DownloadLimitColumn, 110);
    m_tableView->setColumnWidth(ActionColumn, 130);
    layout->addWidget(m_tableView, 1);

    m_optionBox = new QGroupBox(L10n::shareLinkResultOptionTitle(), window);
    auto *options = new QFormLayout(m_optionBox);
    m_notifyValueLabel = plainLabel(QString(), m_optionBox);
    m_passwordSettingValueLabel = plainLabel(QString(), m_optionBox);
    // This title is kept in a member, unlike the other rows' titles, because it is shown and
    // hidden together with its value.
    m_passwordLabel = plainLabel(L10n::shareLinkResultOptionPasswordTitle(), m_optionBox);
    m_passwordValueLabel = plainLabel(QString(), m_optionBox);
    m_expirationValueLabel = plainLabel(QString(), m_optionBox);
    options->addRow(plainLabel(L10n::shareLinkResultOptionNotifyTitle(), m_optionBox), m_notifyValueLabel);
    options->addRow(plainLabel(L10n::shareLinkResultOptionPasswordSettingTitle(), m_optionBox), m_passwordSettingValueLabel);
    options->addRow(m_passwordLabel, m_passwordValueLabel);
    options->addRow(plainLabel(L10n::shareLinkResultOptionExpirationTitle(), m_optionBox), m_expirationValueLabel);
    layout->addWidget(m_optionBox);

    auto *buttons = new QHBoxLayout;
    m_editButton = new QPushButton(L10n::shareLinkResultButtonEditTitle(), window);
    m_doneButton = new QPushButton(L10n::shareLinkResultButtonDoneTitle(), window);
    m_doneButton->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(m_editButton);
    buttons->addWidget(m_doneButton);
    layout->addLayout(buttons);
    m_passwordLabel->hide();
    m_passwordValueLabel->hide();
    setWindow(window);
}

void MCSShareLinkResultWindowController::updateViews()
{
    if (!m_itemMail)
        return;
    // Builds the result anew, which ends the life of the old rows: a pointer from rowAt() must not
    // be kept across this call. The client's settings are read each time, and default ones stand
    // in when there are none.
    m_result.emplace(*m_itemMail, m_password, m_services.client().settings().value_or(kvt::KVTRestClientSettings()));
    m_notifyValueLabel->setText(m_result->notify());
    m_passwordSettingValueLabel->setText(m_result->passwordSetting());
    // Set in both directions, since the same sheet may show a share link with a password after one
    // without, or the reverse.
    m_passwordLabel->setVisible(m_result->showsPassword());
    m_passwordValueLabel->setVisible(m_result->showsPassword());
    m_passwordValueLabel->setText(m_result->password());
    m_expirationValueLabel->setText(m_result->expiration());

    const std::vector<ShareLinkResult::Row> &rows = m_result->rows();
    m_tableView->clearContents();
    m_tableView->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        QTableWidgetItem *name = plainItem(rows[size_t(row)].linkName);
        name->setToolTip(rows[size_t(row)].linkName);
        m_tableView->setItem(row, LinkNameColumn, name);
        // Fully encoded, as in copyLink(), so the table shows the very text that Copy puts on the
        // clipboard, with a space as %20 for example.
        m_tableView->setItem(row, LinkColumn, plainItem(rows[size_t(row)].url.toString(QUrl::FullyEncoded)));
        m_tableView->setItem(row, DownloadLimitColumn, plainItem(rows[size_t(row)].downloadLimit));
        // The cell is made with its row number, and copyLink() and mailLink() use the row they
        // receive as an index into m_result. Table order and result order must therefore stay the
        // same, which rules out sorting the table alone.
        auto *action = new MCSShareLinkResultActionTableCellView(row);
        connect(action, &MCSShareLinkResultActionTableCellView::didClickCopy, this, &MCSShareLinkResultWindowController::copyLink);
        connect(action, &MCSShareLinkResultActionTableCellView::didClickMail, this, &MCSShareLinkResultWindowController::mailLink);
        m_tableView->setCellWidget(row, ActionColumn, action);
    }
}

void MCSShareLinkResultWindowController::beginSheet(QWidget *window)
{
    QWidget *sheet = this->window();
    // setParent() also sets the window flags, so they are given again: without them the sheet
    // would become a plain child inside the window. As a child of that window it is deleted along
    // with it.
    if (sheet->parentWidget() != window)
        sheet->setParent(window, Qt::Sheet | Qt::Dialog);
    // A sheet holds up its own window only, and hangs from the top of it.
    sheet->setWindowModality(Qt::WindowModal);
    if (window) {
        const QRect frame = window->geometry();
        // Centred across the window and 24 below its top. For a window at (100, 50) that is 760
        // wide, the centre is 479, so a sheet 720 wide goes to x = 479 - 360 = 119 and y = 74.
        sheet->move(frame.center().x() - sheet->width() / 2, frame.top() + 24);
    }
    // Shown last, because Qt applies a changed modality only when the window is next shown.
    WindowController::showWindow();
}

void MCSShareLinkResultWindowController::endSheet(int returnCode)
{
    // Hiding sends no close event and keeps the widgets, so the next beginSheet() can show them
    // again.
    if (QWidget *window = this->window())
        window->hide();
    Q_EMIT sheetEnded(returnCode);
}

const ShareLinkResult::Row *MCSShareLinkResultWindowController::rowAt(int row) const
{
    // Null before the first updateViews() and for a row out of range: with two links, 0 and 1 are
    // found, -1 and 2 are not. m_result is tested first because the row count is read from it.
    if (!m_result || row < 0 || row >= int(m_result->rows().size()))
        return nullptr;
    return &m_result->rows()[size_t(row)];
}

QUrl MCSShareLinkResultWindowController::accessURL(int row) const
{
    const ShareLinkResult::Row *link = rowAt(row);
    return link ? link->url : QUrl();
}

void MCSShareLinkResultWindowController::copyLink(int row)
{
    const ShareLinkResult::Row *link = rowAt(row);
    if (!link)
        return;
    const QString text = link->url.toString(QUrl::FullyEncoded);
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Without this, the same address left by an earlier copy would pass the check below even if
    // setText() had failed.
    clipboard->clear();
    clipboard->setText(text);
    if (clipboard->text() == text) {
        UserNotificationSender::shared().postShareLinkURLCopiedNotificationWith(link->linkName);
        return;
    }
    // The address opens the link's files to whoever has it: the log names the link only.
    LOG_ERROR(QStringLiteral("[Share Link] failed to copy a link. name=") + link->linkName);
    UserNotificationSender::shared().postShareLinkURLFailedToCopyNotificationWith(link->linkName);
}

void MCSShareLinkResultWindowController::mailLink(int row)
{
    const ShareLinkResult::Row *link = rowAt(row);
    if (!link)
        return;
    // The user asked to mail the link, key and all: it goes to the desktop's mail portal where
    // there is one, else as a mailto: link (MailComposer says where the key may show).
    QPointer<MCSShareLinkResultWindowController> self(this);
    // The answer may come after the sheet was filled again or destroyed. The callback therefore
    // holds a copy of the name instead of the row pointer, and a QPointer that turns null with the
    // controller. A failure is logged in any case, but the alert needs a sheet that is still
    // shown.
    MailComposer::shared()->compose(ShareLinkResult::mailBody(link->url), [self, name = link->linkName](bool asked) {
        if (asked)
            return;
        LOG_ERROR(QStringLiteral("[Share Link] no mail program took the link ") + name);
        if (self && self->isSheetShown())
            presentSheetOnMainQueue(Alert::standardAlertMessage(L10n::shareLinkAlertNoMailProgram()), self->window());
    });
}

} // namespace ferrow
