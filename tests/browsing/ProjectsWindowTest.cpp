/*
 * Drives the projects window through its own widgets against the development service: loading,
 * selection, filter, popovers, account menu and failures. The fixture hands the controller a set
 * of services whose callbacks write into fixture members, so a test acts on a button or a row and
 * then reads what was recorded. Most tests start with open(), which returns after the first load
 * has ended; the helpers for rows, selection and alerts need the controller it creates. A fault
 * meant for the first load must therefore be added before open(), and one for a popover's request
 * before that popover is opened. The last test checks two plain views and needs no window.
 */
#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "direct-item-mail-progress/ui/DirectItemMailProgressViewController.h"
#include "operation/MCSDirectItemMailManager.h"

#include "browsing/ui/ProjectsWindowController.h"
#include "browsing/ui/FooterPlaceholderView.h"
#include "browsing/ui/HeaderPlaceholderView.h"
#include "browsing/ui/Popover.h"
#include "browsing/ui/ProjectsViewController.h"
#include "browsing/ui/RecentEventCellView.h"
#include "browsing/ui/RecentEventLoadingView.h"
#include "browsing/ui/RecentEventsViewController.h"
#include "browsing/ui/ToolbarAccountMenu.h"
#include "browsing/ui/VolumeInfoViewController.h"
#include "browsing/ui/VolumeUsersViewController.h"

#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "HttpJson.h"
#include "KVTRestClient.h"

#include <QPointer>
#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::test;
using ferrow::dev::Fault;

namespace {

// Owns the window under test and records what it asks of the rest of the program.
class ProjectsWindowTest : public BrowsingTest
{
protected:
    void TearDown() override
    {
        // The window goes before the base class takes down its part. A test that never opened one
        // leaves a null pointer here, which delete accepts.
        delete m_controller;
        BrowsingTest::TearDown();
    }

    // The callbacks capture the fixture itself, so what they record is visible to the test at
    // once, and the fixture must outlive the controller.
    ProjectsWindowServices services()
    {
        ProjectsWindowServices services;
        // A volume without a display name is recorded as an empty string, so the opening still
        // counts.
        services.openVolume = [this](const MCSVolume &volume) { m_opened.append(volume.displayName().value_or(QString())); };
        services.showSearchWindow = [this] { ++m_searches; };
        services.loginByAnotherAccount = [this] { ++m_signOuts; };
        services.unmountVolumes = [this] {
            ++m_unmounts;
            return true;
        };
        // Read at each call and not when the services are built, so a test can change m_mounted
        // while the window is open.
        services.connectedVolumePaths = [this] { return m_mounted; };
        services.itemOpener = m_opener;
        return services;
    }

    // Opens the window and waits for its projects.
    ProjectsWindowController *open()
    {
        m_controller = ProjectsWindowController::instantiate(services());
        // Connected before the window is shown, so the signal of the first load cannot be missed.
        QObject::connect(m_controller, &ProjectsWindowController::volumesDidLoad, [this] { ++m_loads; });
        m_controller->showWindow();
        m_controller->window()->resize(760, 520);
        // Any count above zero ends the wait at once. A test that opens a second window sets
        // m_loads back to 0 first, or it would not wait for the new load.
        EXPECT_TRUE(waitUntil([this] { return m_loads > 0; }));
        return m_controller;
    }

    // The outline row of a project (or My folder) by its title.
    QModelIndex row(const QString &title)
    {
        // Looks through two levels, the top rows and their children, and returns an invalid index
        // when no title matches.
        ProjectsViewModel &model = m_controller->projectsViewModel();
        for (int top = 0; top < model.rowCount(); ++top) {
            const QModelIndex parent = model.index(top, 0);
            // Group headers are passed over, so a title equal to a header's finds the project and
            // not the header; their children are still searched.
            if (parent.data().toString() == title && !model.isGroupItem(parent))
                return parent;
            for (int child = 0; child < model.rowCount(parent); ++child) {
                if (model.index(child, 0, parent).data().toString() == title)
                    return model.index(child, 0, parent);
            }
        }
        return {};
    }

    void select(const QString &title)
    {
        // The assertion leaves just this helper when the row is missing; the calling test carries
        // on with the old selection.
        const QModelIndex index = row(title);
        ASSERT_TRUE(index.isValid()) << title.toStdString();
        // Sets the current row and the selection together, as a click on the row would. The index
        // goes to the view unconverted, so the outline has to show this very model.
        m_controller->projectsViewController()->outlineView()->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect);
    }

    QString usersText() const { return m_controller->infoViewController()->volumeUsersLabel()->text(); }

    // The newest message box below the window, or null when there is none. The search includes
    // nested children.
    QMessageBox *alert() const
    {
        const auto boxes = m_controller->window()->findChildren<QMessageBox *>();
        return boxes.isEmpty() ? nullptr : boxes.last();
    }

    // Asks the memory cache for each picture the model names. With no keys it is true at once, so
    // wait for the members before waiting for their pictures.
    bool picturesLoaded(VolumeUsersModel &model)
    {
        for (const QString &key : model.pictureKeys()) {
            if (m_cache->imageFromMemoryForKey(key).isNull())
                return false;
        }
        return true;
    }

    // The recents action is a toggle, so the popover must be closed when this is called; otherwise
    // the call would close it. The wait ends on any state but loading, which includes empty and
    // failed.
    RecentEventsViewController *openRecentEvents()
    {
        m_controller->recentsAction();
        RecentEventsViewController *pane = m_controller->recentEventsViewController();
        EXPECT_TRUE(pane);
        EXPECT_TRUE(waitUntil([pane] { return pane->viewModel().state() != RecentEventsViewModel::State::loading; }));
        return pane;
    }

    // Owned by the fixture. A test that deletes the window itself must assign a new one or null
    // here, because TearDown deletes whatever this points to.
    ProjectsWindowController *m_controller = nullptr;
    // Shared with the controller's services, so the test can read the opened items from its own
    // copy of the pointer.
    std::shared_ptr<RecordingItemOpener> m_opener = std::make_shared<RecordingItemOpener>();
    QStringList m_opened;
    // The mounted paths reported to the window; empty means that no volume is connected.
    QStringList m_mounted;
    int m_searches = 0;
    int m_signOuts = 0;
    int m_unmounts = 0;
    // Counts volumesDidLoad. open() waits for it after a failed load too, so it marks the end of a
    // load and not its success.
    int m_loads = 0;
};

// The window's place and size outlive the run: written for an open window (a quit closes none),
// a minimized one too, and taken by the next run's window.
TEST_F(ProjectsWindowTest, AnOpenWindowSavesItsFrameForTheNextRun)
{
    open();
    // Differs from the 760 by 520 that open() sets, so finding 620 by 430 later proves that this
    // size was saved.
    m_controller->window()->resize(620, 430);
    m_controller->window()->showMinimized();
    m_controller->saveFrame();
    delete m_controller;

    // Created directly and not with open(), which would resize the window and hide the size it
    // restored.
    m_controller = ProjectsWindowController::instantiate(services());
    EXPECT_EQ(m_controller->window()->size(), QSize(620, 430));
}

TEST_F(ProjectsWindowTest, LoadsOnceAndShowsTheHomeFolderFirst)
{
    // The user's answer is held until the loading state has been looked at.
    QJsonValue me;
    bool fetched = false;
    // Fetches the real user answer first, so that the held reply further down can send the same
    // body. The error callback sets the flag as well, so a failure ends the wait.
    kvt::KVTRestClient::sharedClient().get(QStringLiteral("/users/me"), std::nullopt, [&](const QJsonValue &body) {
        me = body;
        fetched = true;
    }, [&](const Error &) { fetched = true; });
    ASSERT_TRUE(waitUntil([&] { return fetched; }));
    // Declared before the fault, whose handler keeps a reference to it. The handler blocks in
    // wait() until the test opens the gate.
    RequestGate gate;
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).times(1).respondWith(
        [&gate, me](const httplib::Request &, httplib::Response &response) {
            gate.wait();
            ferrow::dev::http::sendJson(response, 200, me);
        }));
    // The fetch above asked for the same path; without clearing, the final count of user requests
    // would be 2 and not 1.
    devService().log().clear();

    // open() cannot be used here: it waits for the load to end, and the gate is holding it.
    m_controller = ProjectsWindowController::instantiate(services());
    QObject::connect(m_controller, &ProjectsWindowController::volumesDidLoad, [this] { ++m_loads; });
    m_controller->showWindow();
    m_controller->window()->resize(760, 520);
    ProjectsViewController *outline = m_controller->projectsViewController();
    // One waiter means that the request has reached the service and is held there, so the loading
    // state below cannot vanish between the checks.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    EXPECT_TRUE(outline->isLoadingViewShown());
    EXPECT_FALSE(outline->filterTextField()->isEnabled());
    EXPECT_EQ(outline->loadingLabel()->text(), L10n::projectLabelLoadingUserInfo());
    EXPECT_TRUE(m_controller->infoViewController()->connectButton()->isHidden());
    // For the screenshot only: the window finishes drawing; no assertion depends on it.
    spinFor(std::chrono::milliseconds(50));
    saveScreenshot(m_controller->window(), QStringLiteral("projects-loading"));

    // From here the answer goes out and the rest of the chain runs as usual.
    gate.open();
    ASSERT_TRUE(waitUntil([this] { return m_loads == 1; }));
    EXPECT_FALSE(outline->isLoadingViewShown());
    EXPECT_TRUE(outline->filterTextField()->isEnabled());
    EXPECT_FALSE(m_controller->infoViewController()->connectButton()->isHidden());
    const QTreeView *tree = outline->outlineView();
    const ProjectsViewModel &model = m_controller->projectsViewModel();
    // Both top-level sections open by themselves once the projects have arrived.
    EXPECT_TRUE(tree->isExpanded(model.indexOfTopLevelItem(ProjectTopLevelItem::quickAccess)));
    EXPECT_TRUE(tree->isExpanded(model.indexOfTopLevelItem(ProjectTopLevelItem::allProjects)));
    // Shown before anything is selected: the home folder.
    EXPECT_EQ(m_controller->infoViewController()->volumeNameLabel()->text(), L10n::projectLabelHome());
    EXPECT_TRUE(m_controller->usersViewController()->isHomePlaceholderShown());
    // The held request is the only one: neither showing the window nor ending the load asks for
    // the user again.
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/users/me")), 1);
    // For the screenshot only: the window finishes drawing; no assertion depends on it.
    spinFor(std::chrono::milliseconds(50));
    saveScreenshot(m_controller->window(), QStringLiteral("projects-home"));
}

TEST_F(ProjectsWindowTest, AProjectWithItsMembersAndARefusedOne)
{
    open();
    select(QStringLiteral("開発プロジェクト"));
    VolumeUsersViewController *members = m_controller->usersViewController();
    EXPECT_FALSE(members->isHomePlaceholderShown());
    // The label takes its count from the members, so this text shows that they have arrived and
    // that the rows can be counted.
    ASSERT_TRUE(waitUntil([&] { return usersText() == L10n::projectLabelUserCount(7); }));
    // Six roles, each its section: seven members and six headers.
    EXPECT_EQ(members->model().rowCount(), 13);
    // A section's header stands above its members, so row 0 is the owner header and not a person.
    EXPECT_EQ(members->model().index(0).data().toString(), L10n::volumeUserRoleOwner());
    ASSERT_TRUE(waitUntil([&] { return picturesLoaded(members->model()); }));
    // Members of one group share one icon, fetched once.
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/groups/21/icon")), 1);
    // The size is 100 shifted by 30 bits, or 107,374,182,400 bytes. The cast to qint64 is needed
    // because that does not fit in a 32-bit int. The traditional format divides by 1024, which
    // gives 100.0 GB in an English locale.
    EXPECT_EQ(m_controller->infoViewController()->volumeAmountLabel()->text(),
              L10n::projectLabelAmountOfUsed(45.0, QLocale().formattedDataSize(qint64(100) << 30, 1, QLocale::DataSizeTraditionalFormat)));
    m_controller->window()->repaint();
    saveScreenshot(m_controller->window(), QStringLiteral("projects-members"));

    select(QStringLiteral("過去案件アーカイブ"));
    // Read without waiting: the refusal appears as soon as the project is selected.
    EXPECT_EQ(usersText(), L10n::projectLabelPermissionDenied());
    EXPECT_FALSE(m_controller->infoViewController()->connectButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return picturesLoaded(members->model()); }));
    m_controller->window()->repaint();
    saveScreenshot(m_controller->window(), QStringLiteral("projects-permission-denied"));
}

TEST_F(ProjectsWindowTest, OpeningProjectsGoesToTheProgram)
{
    open();
    ProjectsViewController *outline = m_controller->projectsViewController();
    const ProjectsViewModel &model = m_controller->projectsViewModel();
    // This selection is what the connect button opens further down; the double clicks name their
    // rows themselves.
    select(QStringLiteral("デザイン資料"));
    // A double click on a header, or on a project the user may not download from, opens nothing.
    outline->outlineViewDoubleClick(model.indexOfTopLevelItem(ProjectTopLevelItem::allProjects));
    outline->outlineViewDoubleClick(row(QStringLiteral("過去案件アーカイブ")));
    EXPECT_TRUE(m_opened.isEmpty());
    // Calls the handler directly, so the selection stays on the other project.
    outline->outlineViewDoubleClick(row(L10n::projectLabelHomeFolder()));
    m_controller->infoViewController()->connectButton()->click();
    // Openings are recorded in order: first the double-clicked home folder, then the selected
    // project from the button. The header and the refused project left no entry.
    EXPECT_EQ(m_opened, (QStringList{L10n::projectLabelHomeFolder(), QStringLiteral("デザイン資料")}));
    m_controller->searchButton()->click();
    EXPECT_EQ(m_searches, 1);
}

TEST_F(ProjectsWindowTest, TheItemMailButtonTogglesTheDeliveryList)
{
    open();
    ASSERT_TRUE(m_controller->itemMailButton()->isEnabled());
    m_controller->itemMailButton()->click();
    // QPointer becomes null when the popover is deleted, which lets the test see that later
    // without touching a dead object.
    QPointer<Popover> popover = m_controller->directItemMailPopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(popover->size(), QSize(402, 302));
    // The cast gives null for any other kind of content, so the assertion below guards the calls
    // on the list.
    auto *list = qobject_cast<DirectItemMailProgressViewController *>(popover->contentViewController());
    ASSERT_NE(list, nullptr);
    // Nothing is being delivered: the list says so.
    EXPECT_EQ(MCSDirectItemMailManager::sharedManager().operationCount(), 0);
    EXPECT_TRUE(list->isEmptyViewShown());
    EXPECT_EQ(list->numberOfRows(), 0);
    saveScreenshot(popover, QStringLiteral("projects-item-mail"));

    // A second press closes it, and the closed popover is dropped; the next opening is new.
    m_controller->directFilePostAction();
    // The controller forgets the popover at once, while the object itself goes a little later,
    // once events are processed; hence the wait that follows.
    EXPECT_EQ(m_controller->directItemMailPopover(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return popover.isNull(); }));
    m_controller->directFilePostAction();
    ASSERT_NE(m_controller->directItemMailPopover(), nullptr);
    EXPECT_TRUE(m_controller->directItemMailPopover()->isShown());
    // Closing from the popover's own side must clear the controller's pointer as well, or the next
    // press would act on a closed popover.
    m_controller->directItemMailPopover()->performClose();
    EXPECT_EQ(m_controller->directItemMailPopover(), nullptr);
}

TEST_F(ProjectsWindowTest, TheFilterKeepsOrderAndSurvivesAReload)
{
    open();
    QLineEdit *filter = m_controller->projectsViewController()->filterTextField();
    // Setting the text filters the model at once, so nothing is waited for before the checks.
    filter->setText(QStringLiteral("資料"));
    const ProjectsViewModel &model = m_controller->projectsViewModel();
    ASSERT_EQ(model.allProjects().size(), 1u);
    EXPECT_EQ(model.allProjects().front().volume().nameWithoutPrefix(), QStringLiteral("デザイン資料"));
    // The filter applies to the home folder too: its title does not contain the text, so it drops
    // out.
    EXPECT_FALSE(model.myFolder());
    m_controller->reloadVolumes();
    // open() left the count at 1, so 2 means that exactly one more load has ended.
    ASSERT_TRUE(waitUntil([this] { return m_loads == 2; }));
    // The freshly loaded projects pass through the same filter. The model reference taken before
    // the reload still serves, so the model is refilled and not replaced.
    EXPECT_EQ(model.allProjects().size(), 1u);
    EXPECT_TRUE(m_controller->projectsViewController()->outlineView()->isExpanded(
        model.indexOfTopLevelItem(ProjectTopLevelItem::quickAccess)));
}

TEST_F(ProjectsWindowTest, TheAccountMenuIsReadAtEveryOpening)
{
    open();
    ToolbarAccountMenu *menu = m_controller->toolbarAccountMenu();
    // Called directly to refresh the items without showing the menu.
    menu->menuWillOpen();
    EXPECT_EQ(menu->teamAccount->text(), QStringLiteral("blockdemo"));
    EXPECT_EQ(menu->teamName->text(), QStringLiteral("ブロック工房株式会社"));
    EXPECT_EQ(menu->loginName->text(), L10n::menuAccountCurrentlyLoggedIn(QStringLiteral("鈴木 海斗")));
    EXPECT_EQ(menu->host->text(), QStringLiteral("localhost"));
    EXPECT_EQ(menu->storageType->text(), L10n::menuAppStorageTypeBlock());
    // With nothing mounted, the unmount item and its separator are hidden together.
    EXPECT_FALSE(menu->unmountVolumes->isVisible());
    EXPECT_FALSE(menu->separator3->isVisible());

    // Changes what the services report; the menu picks it up at the next menuWillOpen.
    m_mounted = {QStringLiteral("/Volumes/開発プロジェクト")};
    menu->menuWillOpen();
    EXPECT_TRUE(menu->unmountVolumes->isVisible());
    // The fixture's callback counts the call and returns true, so the window sees the unmount as
    // successful.
    menu->unmountVolumes->trigger();
    EXPECT_EQ(m_unmounts, 1);
    menu->menu()->popup(m_controller->accountPopUpButton()->mapToGlobal(QPoint(0, m_controller->accountPopUpButton()->height())));
    ASSERT_TRUE(waitUntil([&] { return menu->menu()->isVisible(); }));
    // For the screenshot only: the window finishes drawing; no assertion depends on it.
    spinFor(std::chrono::milliseconds(50));
    saveScreenshot(menu->menu(), QStringLiteral("projects-account-menu"));
    menu->menu()->hide();
    // An action can be triggered while its menu is hidden, so the sign-out needs no open menu.
    menu->signOut->trigger();
    EXPECT_EQ(m_signOuts, 1);

    // Signed out meanwhile: dashes, and the items keep what they showed.
    MCSUsersManager::sharedManager()->setCurrentEnterprise(std::nullopt);
    menu->menuWillOpen();
    // These four items describe the user and the team, and each falls back to a dash when there is
    // no enterprise to read from.
    for (QAction *item : {menu->teamAccount, menu->teamName, menu->loginName, menu->host})
        EXPECT_EQ(item->text(), QStringLiteral("-"));
    EXPECT_TRUE(menu->unmountVolumes->isVisible());
    EXPECT_TRUE(menu->signOut->isVisible());
}

TEST_F(ProjectsWindowTest, RecentEventsOpenAFreshPaneEachTime)
{
    open();
    // Returns with the events already loaded, so the rows can be read without another wait.
    RecentEventsViewController *pane = openRecentEvents();
    Popover *popover = m_controller->recentEventsPopover();
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(popover->size(), QSize(402, 302));
    ASSERT_EQ(pane->tableView()->count(), 20);
    EXPECT_TRUE(pane->tableView()->isVisible());
    EXPECT_FALSE(pane->loadingView()->isVisible());
    RecentEventCellView *first = pane->cellAt(0);
    EXPECT_EQ(first->projectText(), QStringLiteral("開発プロジェクト"));
    EXPECT_TRUE(first->eventText().contains(QStringLiteral("デモ動画.mp4")));
    EXPECT_TRUE(first->eventText().contains(QStringLiteral("加藤 結衣")));
    // The tooltip gives the whole path, while the row's text names the file.
    EXPECT_EQ(first->eventToolTip(), QStringLiteral("/開発プロジェクト/デモ動画.mp4"));
    // Rows of files fetch their thumbnails through the queue.
    ASSERT_TRUE(waitUntil([&] { return first->pictureName() == QLatin1String("thumbnail"); }));
    // For the screenshot only: the window finishes drawing; no assertion depends on it.
    spinFor(std::chrono::milliseconds(100));
    saveScreenshot(popover, QStringLiteral("projects-recent-events"));

    // A trash event cannot be clicked; a row that can opens its item.
    int trash = -1;
    // Finds the first trash event and stops there. With none, trash stays -1 and the assertion
    // below ends the test before row -1 is used.
    for (int row = 0; row < pane->tableView()->count() && trash < 0; ++row) {
        if (pane->viewModel().eventAt(row)->action() == MCSEventAction::MCSEventActionTrash)
            trash = row;
    }
    ASSERT_GE(trash, 0);
    EXPECT_FALSE(pane->tableView()->item(trash)->flags() & Qt::ItemIsSelectable);
    // Selecting the row is what opens its item. The opener is reached later, so the test waits for
    // the record instead of reading it right away.
    pane->tableView()->item(0)->setSelected(true);
    ASSERT_TRUE(waitUntil([&] { return !m_opener->opened.isEmpty(); }));
    EXPECT_EQ(m_opener->opened.first(), QStringLiteral("1103"));

    // The second press on the same action closes the popover, which openRecentEvents() needs
    // before it can open a new one.
    m_controller->recentsAction();
    EXPECT_FALSE(popover->isShown());
    RecentEventsViewController *second = openRecentEvents();
    EXPECT_NE(second, pane);
    // One request for each opening: the second pane asks again instead of reusing the first one's
    // events.
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/events")), 2);
}

TEST_F(ProjectsWindowTest, RecentEventsEmptyFailedAndHostile)
{
    open();
    // times(1) limits the fault to one opening, so the next opening meets just the fault added for
    // it.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).times(1).respondWithJson(
        200, QJsonObject{{QStringLiteral("total_count"), 0}, {QStringLiteral("entries"), QJsonArray{}}}));
    RecentEventsViewController *pane = openRecentEvents();
    EXPECT_TRUE(pane->loadingView()->isVisible());
    EXPECT_EQ(pane->loadingView()->state(), RecentEventLoadingView::State::empty);
    EXPECT_EQ(pane->loadingView()->label()->text(), L10n::eventNoRecentEvent());
    saveScreenshot(m_controller->recentEventsPopover(), QStringLiteral("projects-recent-events-empty"));
    // Closed before the next round, because openRecentEvents() toggles and would otherwise close
    // this popover.
    m_controller->recentsAction();

    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).times(1).respondWith(503));
    pane = openRecentEvents();
    EXPECT_EQ(pane->loadingView()->state(), RecentEventLoadingView::State::failed);
    EXPECT_FALSE(pane->tableView()->isVisible());
    // The wording of a failure is left open; the pane just has to say something.
    EXPECT_FALSE(pane->loadingView()->label()->text().isEmpty());
    saveScreenshot(m_controller->recentEventsPopover(), QStringLiteral("projects-recent-events-failed"));
    m_controller->recentsAction();

    // An entry with markup in the user name and in the path, and with an item id that is not a
    // number. It is used twice below, with different totals.
    const QJsonObject hostile{{QStringLiteral("action_id"), QStringLiteral("9")},
                              {QStringLiteral("action"), QStringLiteral("create")},
                              {QStringLiteral("account"), QJsonObject{{QStringLiteral("user"), QJsonObject{{QStringLiteral("name"), QStringLiteral("<i>Eve</i>")}}}}},
                              {QStringLiteral("target"), QJsonObject{{QStringLiteral("item"), QJsonObject{
                                  {QStringLiteral("id"), QStringLiteral("x")}, {QStringLiteral("path"), QStringLiteral("<b>x</b>")},
                                  {QStringLiteral("type"), QStringLiteral("folder")}}}}}};
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).times(1).respondWithJson(
        200, QJsonObject{{QStringLiteral("total_count"), 1}, {QStringLiteral("entries"), QJsonArray{hostile}}}));
    pane = openRecentEvents();
    ASSERT_EQ(pane->tableView()->count(), 1);
    // The last component of the path "<b>x</b>" is "b>"; nothing is read as markup.
    EXPECT_EQ(pane->cellAt(0)->eventText(), L10n::eventCreate(QStringLiteral("<i>Eve</i>") + L10n::commonMr(), QStringLiteral("b>"))
                                                .remove(QStringLiteral("<em>")).remove(QStringLiteral("</em>")));
    // The tooltip keeps the path exactly as sent, tags included.
    EXPECT_EQ(pane->cellAt(0)->eventToolTip(), QStringLiteral("<b>x</b>"));
    m_controller->recentsAction();

    // The total contradicts the list: -3, with one entry present. The pane goes by the total,
    // showing no row and the empty state instead of the entry.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).times(1).respondWithJson(
        200, QJsonObject{{QStringLiteral("total_count"), -3}, {QStringLiteral("entries"), QJsonArray{hostile}}}));
    pane = openRecentEvents();
    EXPECT_EQ(pane->tableView()->count(), 0);
    EXPECT_EQ(pane->loadingView()->state(), RecentEventLoadingView::State::empty);
}

TEST_F(ProjectsWindowTest, FailuresShowAnAlertButNotForDeviceRefusals)
{
    // Each case pairs a fault on the first load with the start of the expected alert; no value
    // means that no alert may appear. The last case is the refused device, where the 401 carries
    // its own error code.
    const struct
    {
        const char *name;
        Fault fault;
        std::optional<QString> alert;
    } cases[] = {
        {"user as an array", Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).respondWith(200, "[]"), QStringLiteral("json decode")},
        {"enterprise unavailable", Fault::on(QStringLiteral("GET"), QStringLiteral("/enterprises/current")).respondWith(503),
         L10n::sharedVolumesAlertGetVolumes()},
        {"device refused", Fault::on(QStringLiteral("GET"), QStringLiteral("/users/me")).respondWithJson(
             401, QJsonObject{{QStringLiteral("error"), QStringLiteral("device_exists_but_digest_wrong")},
                              {QStringLiteral("error_description"), QStringLiteral("The device digest is wrong.")}}),
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Faults added without times() stay active, so the previous case's fault has to go before
        // the next one is added.
        devService().faults().clear();
        devService().faults().add(c.fault);
        // open() waits for a count above zero; the last case's count would let it return before
        // this window has loaded.
        m_loads = 0;
        open();
        if (c.alert) {
            ASSERT_TRUE(waitUntil([this] { return alert() != nullptr; }));
        } else {
            // An alert that never comes has no event to wait on: a short grace period shows it.
            spinFor(std::chrono::milliseconds(50));
        }
        QMessageBox *box = alert();
        // Compares presence in both directions, so a missing alert and an unwanted one both fail.
        // It also guards the use of box below.
        ASSERT_EQ(box != nullptr, c.alert.has_value());
        if (c.alert) {
            EXPECT_TRUE(box->text().startsWith(*c.alert)) << box->text().toStdString();
        }
        // The window stays usable: the outline shows what it holds, the filter works.
        EXPECT_FALSE(m_controller->projectsViewController()->isLoadingViewShown());
        // Each of these faults hits before any volume has been delivered, so the outline has no
        // rows, not even the section headers.
        EXPECT_EQ(m_controller->projectsViewModel().rowCount(), 0);
        delete m_controller;
        // The loop may leave the test through an assertion in a later round, and TearDown would
        // then delete the old window a second time.
        m_controller = nullptr;
        // Signs in anew, so the next case does not depend on what this failure did to the session.
        signInAs(BlockLogin);
    }
}

TEST_F(ProjectsWindowTest, ToolbarItems)
{
    // Both lists are static and can be read before a window exists. They hold the same five
    // identifiers, with the flexible space first in the default order and last in the allowed one.
    EXPECT_EQ(ProjectsWindowController::toolbarDefaultItemIdentifiers(),
              (QStringList{QStringLiteral("NSToolbarFlexibleSpaceItem"), QStringLiteral("Search"), QStringLiteral("ItemMail"),
                           QStringLiteral("Recents"), QStringLiteral("Account")}));
    EXPECT_EQ(ProjectsWindowController::toolbarAllowedItemIdentifiers(),
              (QStringList{QStringLiteral("Search"), QStringLiteral("ItemMail"), QStringLiteral("Recents"),
                           QStringLiteral("Account"), QStringLiteral("NSToolbarFlexibleSpaceItem")}));
    open();
    EXPECT_EQ(m_controller->recentsButton()->text(), L10n::projectToolbarRecentsLabel());
    EXPECT_EQ(m_controller->recentsButton()->toolTip(), L10n::projectToolbarRecentsTooltip());
    EXPECT_EQ(m_controller->mainWindow()->windowTitle(), L10n::projectWindowTitle());
}

TEST(PlaceholderViewsTest, SeparatorLines)
{
    // Draws the view into an image 10 pixels high and returns the rows where the line shows. One
    // column in the middle, x = 20 of 40, is enough for a line across the whole width.
    const auto lineRows = [](QWidget &view) {
        view.resize(40, 10);
        // grab() renders the widget without showing it.
        const QImage image = view.grab().toImage();
        QList<int> rows;
        for (int y = 0; y < image.height(); ++y) {
            // The colour comes from the view's own palette, so the check holds under any colour
            // scheme in which the line stands out from the background.
            if (image.pixelColor(20, y).rgb() == view.palette().color(QPalette::Mid).rgb())
                rows.append(y);
        }
        return rows;
    };
    HeaderPlaceholderView header;
    // Rows run from 0 to 9, so the header's line is at the bottom edge; the footer's, at 0, is at
    // the top. Each faces the content between them.
    EXPECT_EQ(lineRows(header), QList<int>{9});
    FooterPlaceholderView footer;
    EXPECT_EQ(lineRows(footer), QList<int>{0});
    footer.setDrawHorizontalLine(false);
    // With the line switched off no row matches, which also shows that the background is not
    // mistaken for a line.
    EXPECT_TRUE(lineRows(footer).isEmpty());
}

} // namespace
