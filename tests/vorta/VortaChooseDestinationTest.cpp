// The destination chooser: its loads through the store (against the local service and against
// answers handed in by the test), and its window offscreen.

#include "VortaTestSupport.h"

#include "vorta/Redux/State/AppState.h"
#include "vorta/Redux/VORTAThunkAction/VORTAChooseDestinationThunkAction.h"
#include "vorta/view/choose-destination/VORTAChooseDestinationViewModel.h"
#include "vorta/ui/choose-destination/VORTAChooseDestinationWindowController.h"

#include "support/localization/L10n.h"

#include "core/Keychain.h"
#include "testing/MemoryKeychainBackend.h"

#include "KVTRestClient.h"
#include "ScopedDevService.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;
using A = AppStateAction;
using C = VORTAChooseDestinationStateAction;

// Tests the destination chooser at three levels: the folder lists in the store, the view models as
// plain objects, and the window offscreen. ChooserRig opens the chooser with an action and lets
// the first load's delay pass. Folder requests then wait in folderRequests until a test answers or
// fails them, and the outcome is read from nodeDict or from the widgets. In nodeDict "0" holds the
// roots, of which "01" is the user's own folder and "02" the projects. One test does without the
// rig and sends the request for "02" to the local service.
QJsonObject node(const char *id, const char *name, const char *type, std::optional<bool> canUpload)
{
    QJsonObject object{{"id", id}, {"name", name}, {"type", type}, {"volume", false}};
    // Without a value the permissions are left out, which is not the same as a refusal: node 304
    // has none and is kept, node 302 has can_upload false and is dropped.
    if (canUpload)
        object.insert(QStringLiteral("my_permissions"), QJsonObject{{"can_upload", *canUpload}, {"can_download", true}});
    return object;
}

// Keeps the order of the nodes, so the comparisons check the order too.
QStringList ids(const QList<DestinationNode> &nodes)
{
    QStringList list;
    for (const DestinationNode &n : nodes)
        list << n.id();
    return list;
}

// A chooser opened on a store whose folder requests the test answers.
struct ChooserRig : StoreRig
{
    explicit ChooserRig(const QList<QUrl> &urls = files({"a.mov", "b.mov", "c.mov"}), bool hasMyFolder = true)
    {
        store().dispatch(A::ShowVORTAChooseDestinationWindow{&store(), VORTAPreparatoryContext(uploadContext(QString())), urls, hasMyFolder});
        advance(300ms); // the first load, after showing
    }
    const VORTAChooseDestinationState &chooser() { return state().vortaChooseDestinationState; }
    // Answers the oldest open folder request.
    void answer(const QJsonValue &body)
    {
        ASSERT_FALSE(folderRequests->empty());
        // The request is copied and taken off the list before its callback runs. The callback can
        // lead to further requests in the same vector, which would invalidate a reference into it.
        auto request = folderRequests->front();
        folderRequests->erase(folderRequests->begin());
        request.success(body);
        // Lets the work queued by the answer run without moving the clock, so the caller can read
        // the new state at once.
        advance(0ms);
    }
};

TEST(ChooseDestinationTest, RootsThenTheProjectsAreLoadedAndOnlyFoldersThatTakeUploadsKept)
{
    for (const bool hasMyFolder : {true, false}) {
        ChooserRig rig(files({"a.mov"}), hasMyFolder);
        // The roots are there before any request is answered; just the list of projects has to be
        // fetched.
        EXPECT_EQ(ids(rig.chooser().nodeDict.value(QStringLiteral("0"))),
                  hasMyFolder ? QStringList({"01", "02"}) : QStringList({"02"}));
        ASSERT_EQ(rig.folderRequests->size(), 1u);
        EXPECT_EQ(rig.folderRequests->front().folderID, QStringLiteral("02"));
        rig.answer(QJsonArray{node("301", "Design", "folder", true), node("302", "Locked", "folder", false),
                              node("303", "uploadable.mov", "file", true), node("304", "Plain", "folder", std::nullopt),
                              node("305", "plain.txt", "file", std::nullopt)});
        // Two of the five nodes stay. 302 refuses uploads and 303 and 305 are files, while 304
        // says nothing about permissions and passes.
        EXPECT_EQ(ids(rig.chooser().nodeDict.value(QStringLiteral("02"))), QStringList({"301", "304"}));
        // Folders are not loaded ahead: with 301 and 304 known, no request for their children goes
        // out.
        EXPECT_TRUE(rig.folderRequests->empty());
    }
}

TEST(ChooseDestinationTest, FailedOrMalformedAnswersChangeNothingAndAnotherLoadIsPossible)
{
    ChooserRig rig;
    // One entry of the wrong kind, the number 7, spoils the whole answer. The good node 301 is not
    // kept either, and "02" stays absent instead of becoming an empty list.
    rig.answer(QJsonArray{node("301", "Design", "folder", true), QJsonValue(7)});
    EXPECT_FALSE(rig.chooser().nodeDict.contains(QStringLiteral("02")));
    // A failed load must leave no mark that holds back the next one: the same folder is asked for
    // again here, and once more after the timeout below.
    rig.store().dispatch(C::LoadSubNodes{QStringLiteral("02")});
    rig.advance(0ms);
    ASSERT_EQ(rig.folderRequests->size(), 1u);
    auto request = rig.folderRequests->front();
    rig.folderRequests->clear();
    request.failure(Error(Error::NetworkDomain, Error::TimedOut));
    rig.advance(0ms);
    EXPECT_FALSE(rig.chooser().nodeDict.contains(QStringLiteral("02")));
    rig.store().dispatch(C::LoadSubNodes{QStringLiteral("02")});
    rig.advance(0ms);
    EXPECT_EQ(rig.folderRequests->size(), 1u);
}

// The first load asks the local service for the projects, with the identifier as it is.
TEST(ChooseDestinationTest, TheProjectsComeFromTheService)
{
    dev::ScopedDevService service;
    const auto previousKeychain = Keychain::shared().backend();
    // The keychain is shared by the whole process, so signing in and out works on a memory backend
    // here and the previous one is put back afterwards.
    Keychain::shared().setBackend(std::make_shared<MemoryKeychainBackend>());
    kvt::KVTRestClient client;
    client.setSettings(kvt::KVTRestClientSettings(QStringLiteral("http"), service.host(), service.clientId(), service.clientSecret()));
    const auto grant = service.signIn();
    client.setCredential(kvt::KVTOAuthCredential(grant.accessToken, QStringLiteral("bearer"), grant.refreshToken,
                                                 QDateTime::currentDateTimeUtc().addSecs(3600), grant.login));
    std::optional<QJsonValue> answer;
    std::optional<Error> failure;
    // fetchFolderItems() takes the request as a callable, which lets the real client be plugged
    // in. Each callback notes its outcome before passing it on, so the wait below can end on an
    // answer or on an error.
    const Thunk thunk = VORTAChooseDestinationThunkAction::fetchFolderItems(
        QStringLiteral("02"), std::make_shared<MainQueue>(),
        [&](const QString &id, auto success, auto fail) {
            client.folderNodesWithID(id, [&, success](const QJsonValue &value) { answer = value; success(value); },
                                     [&, fail](const Error &error) { failure = error; fail(error); });
        });
    std::optional<QList<DestinationNode>> loaded;
    // The thunk is run by hand, with a dispatch that picks out LoadSuccess and a default state. No
    // store takes part.
    thunk.body([&](Action action) {
                   if (const auto *success = actionCase<C::LoadSuccess>(action))
                       loaded = success->nodes;
               },
               []() -> std::optional<AppState> { return AppState(); });
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value() || failure.has_value(); }));
    // The clean-up stands ahead of the check for a failure, since a failing ASSERT returns at once
    // and would leave the memory backend in the shared keychain.
    client.logout();
    Keychain::shared().setBackend(previousKeychain);
    ASSERT_FALSE(failure) << qPrintable(failure->debugDescription());
    // "02" has to reach the address with its zero, not as the number 2.
    EXPECT_EQ(service.log().count(QStringLiteral("GET"), QStringLiteral("/folders/02/nodes")), 1);
    EXPECT_FALSE(loaded->isEmpty());
}

TEST(ChooseDestinationTest, HeaderFooterAndOutlineRules)
{
    VORTAChooseDestinationState state;
    state.fileURLs = files({"one.mov"});
    VORTAChooseDestinationHeaderViewModel header;
    header.update(state);
    EXPECT_EQ(header.filenameLabelText(), QStringLiteral("one.mov"));
    // A single file is named without a count; from the three files below the count appears as
    // well.
    EXPECT_EQ(header.descriptionLabelText(), QString());
    state.fileURLs = files({"a.mov", "b.mov", "c.mov"});
    header.update(state);
    EXPECT_EQ(header.filenameLabelText(), QStringLiteral("a.mov, b.mov, c.mov"));
    EXPECT_EQ(header.descriptionLabelText(), L10n::vortaChooseDestinationItemsSelected(QStringLiteral("3")));
    // The icon stays the first file's.
    EXPECT_EQ(header.thumbnailURL(), files({"one.mov"}).first());
    // The heights fit 40 for each row plus 10. Nine rows give 370, and the three rows of the
    // window test give 130. Twenty rows would need 810 and are held at 400.
    EXPECT_EQ(VORTAChooseDestinationHeaderViewModel::popoverHeight(9), 370);
    EXPECT_EQ(VORTAChooseDestinationHeaderViewModel::popoverHeight(20), 400);

    VORTAChooseDestinationFooterViewModel footer;
    // "02" is the list of projects and no place for a file, so it cannot be chosen. The user's own
    // folder and an ordinary folder can.
    for (const auto &[id, enabled] : std::vector<std::pair<const char *, bool>>{{"02", false}, {"01", true}, {"301", true}}) {
        state.selectedNode = DestinationNode(QLatin1String(id), QStringLiteral("n"), false, std::nullopt);
        footer.update(state);
        EXPECT_EQ(footer.shouldEnableChooseButton(), enabled) << id;
    }

    // Just one leading dot is dropped, so a name that starts with two keeps the second.
    EXPECT_EQ(VORTAChooseDestinationOutlineViewModel::displayName(DestinationNode("1", "..hidden", false, std::nullopt)),
              QStringLiteral(".hidden"));
    VolumePermissions locked;
    // Permissions as constructed refuse uploads, while no permissions at all let them through.
    // This is the rule that the loads apply to nodes 302 and 304.
    EXPECT_FALSE(VORTAChooseDestinationOutlineViewModel::acceptsUpload(DestinationNode("1", "x", true, locked)));
    EXPECT_TRUE(VORTAChooseDestinationOutlineViewModel::acceptsUpload(DestinationNode("1", "x", true, std::nullopt)));
}

// Two folders asked to open before either loads: each opens when its own children come.
TEST(ChooseDestinationTest, EachFolderOpensWhenItsOwnChildrenCome)
{
    VORTAChooseDestinationOutlineViewModel outline;
    VORTAChooseDestinationState state;
    const DestinationNode a("A", "a", false, std::nullopt), b("B", "b", false, std::nullopt);
    state.nodeDict.insert(QStringLiteral("0"), {a, b});
    EXPECT_TRUE(outline.update(state).reload);
    // The answer is no while the children are unknown, but the question is remembered. After these
    // two calls both A and B wait to be opened.
    EXPECT_FALSE(outline.shouldExpand(a));
    EXPECT_FALSE(outline.shouldExpand(b));
    // An empty list still counts as loaded, so A is named for opening. B has no entry yet and must
    // not open along with it.
    state.nodeDict.insert(QStringLiteral("A"), {});
    auto change = outline.update(state);
    EXPECT_TRUE(change.reload);
    EXPECT_EQ(change.expand, QStringList({"A"}));
    EXPECT_TRUE(outline.shouldExpand(a));
    // The same lists again: nothing to do; a replaced list is shown.
    EXPECT_FALSE(outline.update(state).reload);
    state.nodeDict.insert(QStringLiteral("A"), {DestinationNode("A1", "a1", false, std::nullopt)});
    change = outline.update(state);
    EXPECT_TRUE(change.reload);
    // A's wish to open was used up by the change that named it. A new list for A is therefore
    // shown without asking the view to open it again.
    EXPECT_TRUE(change.expand.isEmpty());
}

class ChooseDestinationWindowTest : public ::testing::Test
{
protected:
    void open(ChooserRig &rig)
    {
        m_controller.reset(VORTAChooseDestinationWindowController::instantiate(
            VORTAWindowDependency{&rig.store(), VORTAPreparatoryContext(uploadContext(QString())), rig.chooser().fileURLs}));
        m_controller->showWindow();
    }
    std::unique_ptr<VORTAChooseDestinationWindowController> m_controller;
};

TEST_F(ChooseDestinationWindowTest, ChoosingAProjectFolderOpensTheUploadWithIt)
{
    ChooserRig rig;
    open(rig);
    VORTAChooseDestinationWindowController &chooser = *m_controller;
    EXPECT_EQ(chooser.filenameLabel()->text(), QStringLiteral("a.mov, b.mov, c.mov"));
    EXPECT_EQ(chooser.descriptionLabel()->text(), L10n::vortaChooseDestinationItemsSelected(QStringLiteral("3")));
    EXPECT_EQ(chooser.window()->windowModality(), Qt::ApplicationModal);
    ASSERT_EQ(chooser.outlineView()->topLevelItemCount(), 2);
    EXPECT_EQ(chooser.outlineView()->topLevelItem(0)->text(0), L10n::vortaChooseDestinationNodeMyfolder());
    EXPECT_FALSE(chooser.chooseButton()->isEnabled());
    saveScreenshot(chooser.window(), QStringLiteral("vorta-chooser-roots"));

    const QJsonObject locked = node("302", "Locked", "folder", false);
    rig.answer(QJsonArray{node("301", ".Design", "folder", true), node("304", "Plain", "folder", std::nullopt)});
    QTreeWidgetItem *projects = chooser.itemForNode(QStringLiteral("02"));
    ASSERT_TRUE(projects);
    EXPECT_EQ(projects->childCount(), 2);
    // The dot goes from the shown name only; the item is still found by its identifier 301.
    EXPECT_EQ(projects->child(0)->text(0), QStringLiteral("Design"));

    // Selecting the projects node chooses nothing.
    chooser.outlineView()->setCurrentItem(projects);
    rig.advance(0ms);
    EXPECT_FALSE(chooser.chooseButton()->isEnabled());

    // Opening a project loads its folders once, then opens it.
    QTreeWidgetItem *design = chooser.itemForNode(QStringLiteral("301"));
    design->setExpanded(true);
    rig.advance(0ms);
    // The item does not stay open while its children are unknown. The wish is kept, and the
    // request for 301 goes out instead.
    EXPECT_FALSE(design->isExpanded());
    ASSERT_EQ(rig.folderRequests->size(), 1u);
    EXPECT_EQ(rig.folderRequests->front().folderID, QStringLiteral("301"));
    rig.answer(QJsonArray{node("3011", "Cuts", "folder", true), locked});
    // The answer rebuilds the list, so the earlier item pointer may be dangling and the item is
    // looked up again.
    design = chooser.itemForNode(QStringLiteral("301"));
    EXPECT_TRUE(design->isExpanded());
    EXPECT_EQ(design->childCount(), 1); // the locked folder is not offered
    // The children of 301 are known by now, so closing and opening it must not send a second
    // request.
    design->setExpanded(false);
    design->setExpanded(true);
    rig.advance(0ms);
    EXPECT_TRUE(rig.folderRequests->empty());

    chooser.outlineView()->setCurrentItem(chooser.itemForNode(QStringLiteral("3011")));
    rig.advance(0ms);
    EXPECT_TRUE(chooser.chooseButton()->isEnabled());
    saveScreenshot(chooser.window(), QStringLiteral("vorta-chooser-expanded"));

    // Emptied so that the comparison below sees just what the click causes.
    rig.host->calls.clear();
    chooser.chooseButton()->click();
    rig.advance(0ms);
    // The order is part of the check: the upload window is made and shown before the chooser goes.
    EXPECT_EQ(rig.host->calls, (QStringList{QStringLiteral("make upload"), QStringLiteral("show upload"),
                                            QStringLiteral("dismiss chooseDestination")}));
    // The chooser was opened with an empty target, so 3011 can have come only from the selection.
    EXPECT_EQ(rig.host->dependencies.back().prepContext->targetItemID(), QStringLiteral("3011"));
    EXPECT_EQ(rig.host->dependencies.back().fileURLs, files({"a.mov", "b.mov", "c.mov"}));
}

TEST_F(ChooseDestinationWindowTest, CancelAndTheTitleBarCloseWithoutAnUpload)
{
    for (const bool titleBar : {false, true}) {
        ChooserRig rig;
        open(rig);
        rig.host->calls.clear();
        if (titleBar)
            m_controller->window()->close();
        else
            m_controller->cancelButton()->click();
        rig.advance(0ms);
        EXPECT_EQ(rig.host->calls, QStringList({QStringLiteral("dismiss chooseDestination")})) << titleBar;
        // Closing also drops the loaded lists, so the next chooser starts from nothing.
        EXPECT_TRUE(rig.chooser().nodeDict.isEmpty());
    }
}

TEST_F(ChooseDestinationWindowTest, TheFileListOpensAndClosesFromItsButton)
{
    ChooserRig rig;
    open(rig);
    m_controller->showItemsButton()->click();
    ASSERT_TRUE(m_controller->itemsPopover());
    EXPECT_TRUE(m_controller->itemsPopover()->isVisible());
    EXPECT_EQ(m_controller->itemsPopover()->size(), QSize(320, 130));
    QListWidget *list = m_controller->itemsPopover()->tableView();
    ASSERT_EQ(list->count(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(list->item(row)->text(), QStringList({"a.mov", "b.mov", "c.mov"}).at(row)) << row;
    saveScreenshot(m_controller->itemsPopover(), QStringLiteral("vorta-chooser-popover"));
    m_controller->showItemsButton()->click();
    // A second click may destroy the popover or hide it; both count as closed. The third click has
    // to open it again in either case.
    EXPECT_TRUE(!m_controller->itemsPopover() || !m_controller->itemsPopover()->isVisible());
    m_controller->showItemsButton()->click();
    ASSERT_TRUE(m_controller->itemsPopover());
    EXPECT_TRUE(m_controller->itemsPopover()->isVisible());
}

} // namespace
} // namespace ferrow::test
