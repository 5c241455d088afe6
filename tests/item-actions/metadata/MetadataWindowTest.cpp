// The metadata and tag windows offscreen against the local service: loading, the editors of
// every property type, the date picker, the checks' alert, saving, the read-only state, the tag
// window and the item information popover, with the screenshots of each state.

#include "ItemActionsTestSupport.h"

#include "item-actions/ui/metadata/DatePickerViewController.h"
#include "item-actions/ui/metadata/MCSItemInfoViewController.h"
#include "item-actions/ui/metadata/MCSMetadataHeaderViewController.h"
#include "item-actions/ui/metadata/MCSMetadataPropertyViewController.h"
#include "item-actions/ui/metadata/MCSMetadataTagViewController.h"
#include "item-actions/ui/metadata/MCSMetadataWindowController.h"
#include "item-actions/ui/metadata/MCSPropertyRowView.h"
#include "item-actions/ui/view/MCSLoadingView.h"
#include "item-actions/metadata/MCSMetadataOperationManager.h"
#include "support/localization/L10n.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// The tests that open this file rely on what the service holds for it: five properties in a fixed
// order, two tags and media details. Changing that data shifts the row indexes, counts and texts
// checked below.
const QString Notes = QStringLiteral("/Design Review/Meetings/notes-week14.md");

// One operation manager serves a whole test, while open() replaces the window. A test can
// therefore show several windows in turn, but a controller reference from an earlier open() is
// dead after the next one.
class MetadataWindowTest : public ItemActionsFixture
{
protected:
    void SetUp() override
    {
        ItemActionsFixture::SetUp();
        m_manager = std::make_unique<MCSMetadataOperationManager>(m_services);
    }
    void TearDown() override
    {
        // The controller was given a plain pointer to the manager, so it has to go first. Both go
        // before the base fixture takes down what they were built on.
        m_controller.reset();
        m_manager.reset();
        ItemActionsFixture::TearDown();
    }

    MCSMetadataWindowController &open(const QString &servicePath, MetadataWindowModel::Mode mode = MetadataWindowModel::Mode::metadata,
                                      const QString &local = {})
    {
        ItemTarget target = targets({servicePath}).front();
        // An empty local path leaves the target's url as targets() made it. Otherwise it becomes a
        // file URL.
        if (!local.isEmpty())
            target.url = QUrl::fromLocalFile(local);
        // The new controller is built before reset() deletes the old one, so two windows exist for
        // a moment when a test opens a second time.
        m_controller.reset(MCSMetadataWindowController::instantiate(target, mode, m_services, m_manager.get()));
        m_controller->showWindow();
        // Views are refreshed before returning, but the item's answer is not awaited. Callers that
        // need the item wait with loaded(), and the loading state can be checked before that.
        m_controller->updateViews();
        return *m_controller;
    }
    bool loaded()
    {
        // Both halves are needed: an idle model does not prove that there is an item, and an item
        // does not prove that the load has ended.
        return waitUntil([this] { return m_controller->model().item().has_value() && !m_controller->model().isLoading(); });
    }
    // Finds the alert among all descendants of the window and skips hidden boxes, so one that was
    // dismissed but not yet deleted does not count. The null result lets waitUntil poll for an
    // alert still to come.
    QMessageBox *sheet() const
    {
        for (QMessageBox *box : m_controller->window()->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }
    // The views are looked up again at each call, so a row asked for after a reload is the one in
    // place then. The index must be in range, which is why tests assert the row count where it
    // matters.
    MCSPropertyRowView *row(int index) const { return m_controller->propertyViewController()->rowViews().at(index); }
    // The item's record as the service answers it, for a held answer.
    QByteArray itemJson(const QString &servicePath)
    {
        QByteArray body;
        // A real request fills the body through the callback, and an empty body means that no
        // answer has come yet. A failed request is reported at once and then again when the wait
        // below runs out.
        m_client.itemWithID(fileID(servicePath), false, {}, {},
                            [&](const QJsonValue &json) { body = QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact); },
                            [](const Error &error) { ADD_FAILURE() << error.debugDescription().toStdString(); });
        EXPECT_TRUE(waitUntil([&] { return !body.isEmpty(); }));
        // Forgets this request, so that a test counting GETs on the files path starts from zero.
        devService().log().clear();
        return body;
    }

    // Declared before the controller, so that it is also destroyed after it: members go in reverse
    // order.
    std::unique_ptr<MCSMetadataOperationManager> m_manager;
    std::unique_ptr<MCSMetadataWindowController> m_controller;
};

TEST_F(MetadataWindowTest, EditsEveryKindOfPropertyAndSaves)
{
    // The record is fetched before the fault is added. The other way round, this fetch would use
    // up the single held answer meant for the window.
    RequestGate loading(200, itemJson(Notes));
    // The fault applies once, to the window's first load. The GETs that follow a save get the
    // service's own answers.
    devService().faults().add(dev::Fault::on(QStringLiteral("GET"), QStringLiteral("/files/.*")).respondWith(loading.handler()).times(1));
    MCSMetadataWindowController &controller = open(Notes);
    // The answer is still held here, so the title cannot depend on the loaded record.
    EXPECT_EQ(controller.window()->windowTitle(), L10n::metadataWindowTitle() + QStringLiteral(" | notes-week14.md"));
    // Once the request is logged, the window is waiting on the gate, and the loading state stays
    // put for the checks and the screenshot.
    ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("GET"), QStringLiteral("/files/.*")) == 1; }));
    EXPECT_TRUE(controller.loadingView()->isVisible());
    EXPECT_FALSE(controller.saveButton()->isEnabled());
    EXPECT_TRUE(controller.saveButton()->isVisible());
    shoot(controller.window(), QStringLiteral("metadata-loading"));
    loading.release();
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(controller.loadingView()->isVisible());
    EXPECT_TRUE(controller.saveButton()->isEnabled());
    // Save and Cancel belong to the editable state. Close is kept for the read-only one.
    EXPECT_FALSE(controller.closeButton()->isVisible());
    EXPECT_EQ(controller.headerViewController()->filenameLabel()->text(), QStringLiteral("notes-week14.md"));
    EXPECT_EQ(controller.headerViewController()->descriptionLabel()->text(), L10n::itemInfoCellTitleUploader() + QStringLiteral(" 山田 花子"));
    EXPECT_EQ(controller.tagViewController()->text(), QStringLiteral("review, week14"));

    // Client (string), Revision (integer), Due (date), Summary (text), Stage (unknown type).
    MCSMetadataPropertyViewController *properties = controller.propertyViewController();
    // An assertion rather than an expectation, as the lines below index up to row 4.
    ASSERT_EQ(properties->rowViews().size(), 5);
    EXPECT_EQ(row(0)->textField()->text(), QStringLiteral("Example Corp"));
    EXPECT_EQ(row(1)->textField()->text(), QStringLiteral("3"));
    EXPECT_NE(row(1)->textField()->validator(), nullptr);
    EXPECT_EQ(row(2)->datePicker()->textField()->text(), QStringLiteral("2024/04/19"));
    EXPECT_NE(row(3)->textView(), nullptr);
    // A type without an editor still gets its row and title, but its control is null.
    EXPECT_EQ(row(4)->controlView(), nullptr);
    EXPECT_EQ(row(4)->titleLabel()->text(), QStringLiteral("Stage"));
    const QList<int> heights = {properties->heightOfRow(0), properties->heightOfRow(1), properties->heightOfRow(2),
                                properties->heightOfRow(3), properties->heightOfRow(4)};
    // Single-line editors and the date take 30, the multi-line text 80, and the row without a
    // control 50.
    EXPECT_EQ(heights, (QList<int>{30, 30, 30, 80, 50}));
    shoot(controller.window(), QStringLiteral("metadata-editors"));

    // The date picker: the calendar opens, a day chosen shows at once, the button closes it.
    DatePickerViewController *picker = row(2)->datePicker();
    picker->calendarButton()->click();
    ASSERT_TRUE(picker->isPopoverShown());
    EXPECT_EQ(picker->popover()->datePicker()->selectedDate(), QDate(2024, 4, 19));
    // The arrow keys move the day, and every move is the chosen day at once.
    QTableView *days = picker->popover()->datePicker()->findChild<QTableView *>();
    ASSERT_NE(days, nullptr);
    for (const auto key : {Qt::Key_Right, Qt::Key_Down}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(days, &press);
    }
    // Right moves from the 19th to the 20th, and Down adds a week: the 27th.
    EXPECT_EQ(picker->date(), QDate(2024, 4, 27));
    EXPECT_EQ(picker->textField()->text(), QStringLiteral("2024/04/27"));
    // Emitting the signal does the work of a mouse click on a day, and it can name a day that is
    // not on the month page shown.
    Q_EMIT picker->popover()->datePicker()->clicked(QDate(2026, 12, 24));
    EXPECT_EQ(picker->textField()->text(), QStringLiteral("2026/12/24"));
    shoot(controller.window(), QStringLiteral("date-picker-open"));
    // The same action opens and closes the calendar; it is open here, so this call closes it.
    picker->calenderAction();
    EXPECT_FALSE(picker->isPopoverShown());

    // A value too long: the reason in an alert, nothing sent.
    row(0)->textField()->setText(QString(51, QLatin1Char('x')));
    // Emptied just before the save, so that the zero count below covers every request this attempt
    // could cause.
    devService().log().clear();
    controller.saveButton()->click();
    ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; }));
    EXPECT_TRUE(sheet()->text().contains(QStringLiteral("50")));
    // Plain text keeps QMessageBox from guessing the format and rendering markup that a title or
    // value might contain.
    EXPECT_EQ(sheet()->textFormat(), Qt::PlainText);
    shoot(controller.window(), QStringLiteral("metadata-invalid-value-alert"));
    sheet()->accept();
    EXPECT_EQ(devService().log().size(), 0);

    // Saving: covered while the changes go out, then the reload shows them.
    row(0)->textField()->setText(QStringLiteral("Acme"));
    controller.tagViewController()->tokenField()->setPlainText(QStringLiteral("review, final"));
    RequestGate saving(200, R"({"id": 1})");
    // Holding one of the writes is enough to keep the window in its saving state. The tags and the
    // day go out without a gate.
    devService().faults().add(dev::Fault::on(QStringLiteral("PUT"), QStringLiteral("/property_values/1")).respondWith(saving.handler()).times(1));
    controller.saveButton()->click();
    ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("PUT"), QStringLiteral("/property_values/1")) == 1; }));
    EXPECT_TRUE(controller.loadingView()->isVisible());
    EXPECT_FALSE(controller.saveButton()->isEnabled());
    shoot(controller.window(), QStringLiteral("metadata-saving"));
    saving.release();
    // The log was last cleared before the refused save, so the first load is not counted and both
    // GETs come after this save. The manager and the model must be idle too, since a request is
    // logged before its answer has been handled.
    ASSERT_TRUE(waitUntil([&] { return m_manager->operationCount() == 0 && !controller.model().isLoading()
                                       && devService().log().count(QStringLiteral("GET"), QStringLiteral("/files/.*")) == 2; }));
    EXPECT_EQ(controller.tagViewController()->text(), QStringLiteral("review, final"));
    EXPECT_EQ(row(2)->datePicker()->textField()->text(), QStringLiteral("2026/12/24"));
    // The day changed three times in the editor, to the 20th, the 27th and then December, but only
    // the save sends it, once and with the last value.
    EXPECT_EQ(devService().log().count(QStringLiteral("PUT"), QStringLiteral("/property_values/3")), 1);

    // Clear empties the day; saving removes the value.
    row(2)->datePicker()->clearButton()->click();
    // click() does nothing on a disabled button, so this second save depends on the wait above
    // having seen the first one finish.
    controller.saveButton()->click();
    ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("DELETE"), QStringLiteral("/property_values/3")) == 1; }));

    // The DELETE has been logged, but its answer is not awaited. The window has to close even if
    // that save is still under way.
    controller.cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !controller.window()->isVisible(); }));
}

TEST_F(MetadataWindowTest, TabWalksTheEditorsAndComesRound)
{
    MCSMetadataWindowController &controller = open(Notes);
    ASSERT_TRUE(loaded());
    controller.window()->activateWindow();
    QWidget *first = row(0)->textField();
    // Row 3 holds the last editor, because row 4 has no control to take the focus.
    QWidget *last = row(3)->textView();
    // The window's focus widget, not hasFocus(): on a busy machine the offscreen window can lose
    // its activation between the steps, which says nothing about the focus chain.
    last->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return controller.window()->focusWidget() == last; }));
    // Qt's text editors insert a tab character by default. Here the key has to move the focus, and
    // from the last property editor back to the first, not on to the tags or buttons.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(last, &tab);
    EXPECT_EQ(controller.window()->focusWidget(), first);
    // Qt reports Shift+Tab as its own key, Key_Backtab, with the Shift modifier set.
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(first, &backtab);
    EXPECT_EQ(controller.window()->focusWidget(), last);
}

TEST_F(MetadataWindowTest, AViewerSeesCloseAndDisabledEditors)
{
    // The user may read this file's tags and its single property but not change them.
    MCSMetadataWindowController &controller = open(QStringLiteral("/.taro_社内資料/ガイド.txt"));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(controller.closeButton()->isVisible());
    EXPECT_TRUE(controller.notPermittedLabel()->isVisible());
    EXPECT_EQ(controller.notPermittedLabel()->text(), L10n::metadataLabelNotPermitted());
    EXPECT_FALSE(controller.saveButton()->isVisible());
    EXPECT_FALSE(controller.cancelButton()->isVisible());
    // Disabled editors carry their values as tooltips.
    EXPECT_FALSE(controller.tagViewController()->tokenField()->isEnabled());
    // The expected text passes through the same helper as the shown one, so the check does not
    // depend on how the helper wraps it. Tags are listed one to a line.
    EXPECT_EQ(controller.tagViewController()->tokenField()->toolTip(), MCSPropertyRowView::plainToolTip(QStringLiteral("- guide\n- onboarding")));
    ASSERT_EQ(controller.propertyViewController()->rowViews().size(), 1);
    EXPECT_FALSE(row(0)->textField()->isEnabled());
    EXPECT_EQ(row(0)->textField()->toolTip(), MCSPropertyRowView::plainToolTip(QStringLiteral("General Affairs")));
    // Markup from the service shows as it stands.
    EXPECT_FALSE(MCSPropertyRowView::plainToolTip(QStringLiteral("<b>x</b>")).contains(QStringLiteral("<b>")));
    shoot(controller.window(), QStringLiteral("metadata-not-permitted"));
    controller.closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !controller.window()->isVisible(); }));
}

TEST_F(MetadataWindowTest, TheTagWindowAndTheItemInformation)
{
    MCSMetadataWindowController &tags = open(QStringLiteral("/Welcome.txt"), MetadataWindowModel::Mode::tagsOnly,
                                             QStringLiteral("/Volumes/demo/Welcome.txt"));
    ASSERT_TRUE(loaded());
    // The tags-only mode builds no property controller, so row() must not be used with this
    // window.
    EXPECT_EQ(tags.propertyViewController(), nullptr);
    EXPECT_FALSE(tags.headerViewController()->detailButton()->isVisible()); // no media or document details
    tags.tagViewController()->tokenField()->setPlainText(QStringLiteral("getting-started, docs"));
    shoot(tags.window(), QStringLiteral("tag-window"));
    tags.saveButton()->click();
    // A single PATCH carries the whole tag list. The idle model is awaited as well, so that the
    // text is compared after the answer and not before it.
    ASSERT_TRUE(waitUntil([this] { return devService().log().count(QStringLiteral("PATCH"), QStringLiteral("/files/.*/tags")) == 1
                                          && !m_controller->model().isLoading(); }));
    EXPECT_EQ(tags.tagViewController()->text(), QStringLiteral("getting-started, docs"));

    // Opening the second window deletes the first one, and the tags reference must not be used
    // from here on.
    MCSMetadataWindowController &controller = open(Notes);
    ASSERT_TRUE(loaded());
    MCSMetadataHeaderViewController *header = controller.headerViewController();
    ASSERT_TRUE(header->detailButton()->isVisible());
    header->detailButton()->click();
    ASSERT_TRUE(header->isPopoverShown());
    MCSItemInfoViewController *info = header->itemInfoViewController();
    // Uploader, date, size, duration, pages and PDF version: six rows of 24, plus 60.
    ASSERT_EQ(info->infoItems().size(), 6u);
    // Index 3 is the duration, written as hours, minutes and seconds: 3725 seconds give 01:02:05.
    EXPECT_EQ(info->infoItems()[3].value, QStringLiteral("01:02:05"));
    EXPECT_EQ(info->height(), 24 * 6 + 60);
    // The title column is 142 wide and the value column at least 180, so the popover is never
    // narrower than 322 here. A longer value widens it.
    EXPECT_GE(info->width(), 142 + 160 + 20);
    EXPECT_EQ(info->width(), 142 + info->valueColumnWidth());
    EXPECT_EQ(info->tableView()->item(0, 1)->text(), QStringLiteral("山田 花子"));
    shoot(controller.window(), QStringLiteral("item-info"));
    header->detailAction();
    EXPECT_FALSE(header->isPopoverShown());

    MCSItemInfoViewController empty;
    empty.updateViews();
    // Without items a fixed size applies. The row formula would give a height of 60 and not 80.
    EXPECT_EQ(empty.size(), QSize(300, 80));
}

// The window pushed to the right end of the screen: the details popover (it opened at x=1588 on
// a 1600-pixel screen) and the date picker's calendar open to the left of their buttons instead.
TEST_F(MetadataWindowTest, PopoversAtTheScreensEndStayOnIt)
{
    MCSMetadataWindowController &controller = open(Notes);
    ASSERT_TRUE(loaded());
    MCSMetadataHeaderViewController *header = controller.headerViewController();
    // The window moves before the click, so that the popover is placed from the button's new
    // position.
    moveAnchorToTheScreensRightEnd(controller.window(), header->detailButton());
    header->detailButton()->click();
    ASSERT_TRUE(header->isPopoverShown());
    EXPECT_TRUE(isShownOnTheScreenBeside(header->itemInfoViewController(), header->detailButton()));
    shoot(controller.window(), QStringLiteral("item-info-screen-end"));
    // The first popover is closed and checked before the window moves again for the other button.
    header->detailAction();
    ASSERT_FALSE(header->isPopoverShown());

    DatePickerViewController *picker = row(2)->datePicker(); // "Due"
    // The calendar button sits elsewhere in the window, so the window has to be moved again with
    // this button as the anchor.
    moveAnchorToTheScreensRightEnd(controller.window(), picker->calendarButton());
    picker->calendarButton()->click();
    ASSERT_TRUE(picker->isPopoverShown());
    EXPECT_TRUE(isShownOnTheScreenBeside(picker->popover(), picker->calendarButton()));
    picker->calenderAction();
}

} // namespace
