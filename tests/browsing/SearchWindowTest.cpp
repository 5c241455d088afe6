/*
 * Drives the search window against the local service and checks what it shows, which alerts it
 * raises and which routes its actions take. The fixture replaces the window's services with
 * lambdas that write each call as a line of text, and collects the window's finish signals, so a
 * test acts and then compares lists. Answers are shaped at the service: a gate holds a request
 * back, or a posted body replaces the search's answer. Since searches and sheets end in the event
 * loop, the helpers wait for a condition, and only what must not happen gets a fixed grace period.
 */
#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "browsing/ui/SearchWindowController.h"
#include "browsing/ui/RecentEventLoadingView.h"
#include "browsing/ui/SearchResultItemDelegate.h"

#include "support/localization/L10n.h"

#include "HttpJson.h"
#include "KVTRestClient.h"

#include "core/UserDefaults.h"

#include <QAction>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <optional>

#include <httplib.h>

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::test;
using ferrow::dev::Fault;

namespace {

class SearchWindowTest : public BrowsingTest
{
protected:
    void SetUp() override
    {
        BrowsingTest::SetUp();
        signInAs(QStringLiteral("demo"));
        SearchWindowServices services;
        // Each route leaves one line that starts with its own word, so a test can compare both the
        // order of the calls and their arguments. The variables of an event are not kept.
        services.trackEvent = [this](const QString &name, const QVariantMap &) { m_calls.append(QStringLiteral("event ") + name); };
        services.showItemMailWindow = [this](const ItemTargets &targets) { m_calls.append(QStringLiteral("itemMail ") + paths(targets)); };
        services.showShareLinkWindow = [this](const ItemTargets &targets) { m_calls.append(QStringLiteral("shareLink ") + paths(targets)); };
        services.showMetadataWindow = [this](const ItemTarget &target) { record(QStringLiteral("metadata"), target); };
        services.showCommentWindow = [this](const ItemTarget &target) { record(QStringLiteral("comment"), target); };
        services.openOnWeb = [this](const QString &folder) { m_calls.append(QStringLiteral("web ") + folder); };
        services.showVideoStreamingWindow = [this](const MCSItem &item) { m_calls.append(QStringLiteral("video ") + *item.name()); };
        // The outcome is read at the time of the call, so a test can set m_openOutcome long after
        // the window was built and decide what the next opening reports.
        services.openItem = [this](const MCSItem &item, bool parentFolder) {
            m_calls.append((parentFolder ? QStringLiteral("openParent ") : QStringLiteral("open ")) + *item.name());
            return m_openOutcome;
        };
        m_controller = SearchWindowController::instantiate(services);
        // This is the fixture's own connect(), which needs m_controller to be set and must run
        // before the first search, or its finish would be missed.
        connect();
        m_controller->window()->resize(600, 520);
        m_controller->showWindow();
        // Ages are told against a fixed moment, so screenshots do not change from day to day.
        list()->itemDelegate()->setNow(QDateTime(QDate(2024, 4, 10), QTime(12, 0), Qt::UTC));
    }

    void TearDown() override
    {
        // The window goes first: its services hold this fixture's address and should not outlive
        // the set-up they were made for.
        delete m_controller;
        BrowsingTest::TearDown();
    }

    void connect()
    {
        // The controller is also the context object, so deleting it in TearDown() ends the
        // connection before m_finishes is destroyed.
        QObject::connect(m_controller, &SearchWindowController::searchDidFinish, m_controller,
                         [this](bool succeeded) { m_finishes.push_back(succeeded); });
    }

    SearchResultsViewController *list() const { return m_controller->searchResultsViewController(); }

    static QString paths(const ItemTargets &targets)
    {
        // Joins the paths in the order of the targets, so "/a" and "/b" become "/a|/b" and a
        // swapped order fails the comparison.
        QStringList local;
        for (const ItemTarget &target : targets)
            local.append(target.url.toLocalFile());
        return local.join(u'|');
    }

    void record(const QString &route, const ItemTarget &target)
    {
        // The text holds only the local path; the target itself is kept as well for tests that
        // look at its identifier, file name or folder flag.
        m_calls.append(route + u' ' + target.url.toLocalFile());
        m_targets.append(target);
    }

    // Types the term and presses Return; waits for the search to end.
    bool search(const QString &term, bool expectSuccess = true)
    {
        // The count is taken before the search starts, so a finish cannot slip by unnoticed. With
        // two earlier finishes, the wait ends at the third, and its flag is the one compared. An
        // overtaken search gives no finish, so the last flag belongs to this term.
        const size_t before = m_finishes.size();
        m_controller->searchField()->setText(term);
        m_controller->searchAction();
        return waitUntil([&] { return m_finishes.size() > before; }) && m_finishes.back() == expectSuccess;
    }

    QStringList shownNames() const
    {
        // Names are listed from the first row down, so the list also shows the current sort order.
        // Each row must have a name, as it is read without a check.
        QStringList names;
        for (int row = 0; row < list()->model().rowCount(); ++row)
            names.append(*list()->model().itemAt(row)->name());
        return names;
    }

    // Gives -1 when no row has the name; callers check for that before using the row.
    int rowNamed(const QString &name) const { return int(shownNames().indexOf(name)); }

    void select(const QList<int> &rows)
    {
        // QItemSelectionModel::Select adds to what is selected, so rows chosen earlier would stay
        // selected without the clearing.
        list()->tableView()->clearSelection();
        for (const int row : rows)
            list()->tableView()->selectionModel()->select(list()->model().index(row), QItemSelectionModel::Select);
    }

    // The texts of the visible entries of a menu, after its opening.
    QStringList visibleEntries(QMenu *menu)
    {
        // The entries are brought up to date as the menu opens; calling the handler directly does
        // this without putting the menu on the screen.
        list()->menuWillOpen(menu);
        QStringList titles;
        for (QAction *action : menu->actions()) {
            // Separators and entries without a text are left out, so the list holds only what a
            // user could read in the menu.
            if (action->isVisible() && !action->isSeparator() && !action->text().isEmpty())
                titles.append(action->text());
        }
        return titles;
    }

    // The text of the sheet the window shows, closing it; empty without one. A sheet that is
    // expected is waited for; one that is not is given a short grace period, as nothing can be
    // awaited for a sheet that never comes.
    QString takeAlert(bool expected = true)
    {
        if (expected)
            EXPECT_TRUE(waitUntil([this] { return visibleSheets() > 0; }));
        else
            spinFor(std::chrono::milliseconds(20));
        // A sheet closed earlier stays a child of the window until its deferred deletion has run,
        // so only a visible one counts. With several visible, the first found is taken and the
        // others stay.
        for (QMessageBox *box : m_controller->window()->findChildren<QMessageBox *>()) {
            if (box->isVisible()) {
                // Both texts are copied before the box is closed. The informative text goes to
                // m_informative, which therefore describes the last sheet taken and keeps its old
                // value when there was none.
                const QString text = box->text();
                m_informative = box->informativeText();
                box->done(0);
                box->deleteLater();
                return text;
            }
        }
        return {};
    }

    int visibleSheets() const
    {
        // Counts visible boxes and not children, for the same reason as takeAlert(): closed sheets
        // may still be waiting for their deletion.
        int shown = 0;
        for (QMessageBox *box : m_controller->window()->findChildren<QMessageBox *>())
            shown += box->isVisible() ? 1 : 0;
        return shown;
    }

    // Posts to a switch of the local service.
    void postSwitch(const QString &path, const QJsonObject &body)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(devService().apiBaseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson());
        // A failed ASSERT leaves only this helper, and the calling test goes on. The reply is a
        // child of the local network manager, so it is deleted on that way out as well.
        ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        delete reply;
    }

    SearchWindowController *m_controller = nullptr;
    QStringList m_calls;
    // Filled by record() only, thus by the metadata and comment routes; the routes that take
    // several items leave just their text in m_calls.
    ItemTargets m_targets;
    QString m_informative; // of the last sheet taken
    std::vector<bool> m_finishes;
    SearchItemOpenOutcome m_openOutcome{SearchItemOpenOutcome::Kind::opened, {}};
};

TEST_F(SearchWindowTest, OnlyTheNewestSearchShowsAndTheOlderRequestIsAborted)
{
    saveScreenshot(m_controller->window(), QStringLiteral("search-idle"));
    EXPECT_EQ(m_controller->window()->windowTitle(), L10n::searchWindowTitle());
    m_controller->searchAction(); // an empty field starts nothing
    EXPECT_TRUE(m_calls.isEmpty());

    // The gate keeps the first search unanswered for as long as the test needs, so the order of
    // the two answers does not depend on timing.
    RequestGate gate;
    // Written on a thread of the service and read on the test's thread, hence atomic.
    std::atomic<int> heldPort = 0;
    // Only one request is held; the second search gets the service's ordinary answer. The held
    // answer has no entries, so it would visibly empty the list if it were shown after all.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/0/search")).times(1).respondWith(
        [&](const httplib::Request &request, httplib::Response &response) {
            heldPort = request.remote_port;
            gate.wait();
            ferrow::dev::http::sendJson(response, 200, QJsonObject{{QStringLiteral("total_count"), 0},
                                                                  {QStringLiteral("entries"), QJsonArray()}});
        }));
    m_controller->searchField()->setText(QStringLiteral("Welcome"));
    m_controller->searchAction();
    // The handler stores the port before it waits at the gate, so heldPort is valid from here on.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    // The search is known to be under way here, so these checks see the window between request and
    // answer: table locked, loading view shown, and the summary naming the term.
    EXPECT_FALSE(list()->tableView()->isEnabled());
    EXPECT_TRUE(list()->loadingView()->isVisible());
    EXPECT_EQ(list()->summaryTextField()->text(), L10n::searchSearching(QStringLiteral("Welcome")));
    // For the screenshot only: the window finishes drawing; no assertion depends on it.
    spinFor(std::chrono::milliseconds(50));
    saveScreenshot(m_controller->window(), QStringLiteral("search-searching"));

    // Started while "Welcome" is still held. It can finish only if the window does not wait for
    // the older request.
    ASSERT_TRUE(search(QStringLiteral("draft")));
    EXPECT_EQ(m_finishes, std::vector<bool>{true});
    // One event for each search that was started; the empty field at the beginning added none.
    EXPECT_EQ(m_calls, (QStringList{QStringLiteral("event Attempt to search"), QStringLiteral("event Attempt to search")}));
    EXPECT_TRUE(shownNames().contains(QStringLiteral("<b>draft</b>.txt")));
    EXPECT_EQ(list()->summaryTextField()->text(), L10n::searchSummary(QStringLiteral("draft"), qint64(shownNames().size())));
    EXPECT_TRUE(list()->tableView()->isEnabled());
    EXPECT_FALSE(list()->loadingView()->isVisible());
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/folders/0/search")), 2);
    // The first request's connection was given up by the client.
    ASSERT_TRUE(waitUntil([&] {
        // The older connection must end while its handler is still at the gate. Opening the gate
        // first would let the request end by itself and prove nothing about the abort.
        const auto state = serverConnectionState(devService().port(), heldPort);
        return !state || *state != 0x01;
    }));
    gate.open();
    // The given-up answer changes nothing: no event to wait on, a grace period shows it.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(m_finishes, std::vector<bool>{true});
    EXPECT_EQ(list()->model().result()->term(), QStringLiteral("draft"));
    // Newest first. "Welcome" is listed although its search never finished, so a term is
    // remembered without waiting for an answer.
    EXPECT_EQ(m_controller->recentSearches(), (QStringList{QStringLiteral("draft"), QStringLiteral("Welcome")}));

    // Rows with thumbnails fetch them as they are painted.
    ASSERT_TRUE(search(QStringLiteral("te")));
    // repaint() paints before it returns, so the thumbnails of the visible rows are already
    // pending in the next line.
    list()->tableView()->viewport()->repaint();
    EXPECT_FALSE(list()->thumbnails().pendingItemIDs().isEmpty());
    // Waits until nothing is pending, so that the screenshot does not catch half-loaded rows.
    ASSERT_TRUE(waitUntil([&] { return list()->thumbnails().pendingItemIDs().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return devService().log().count(QStringLiteral("GET"), QStringLiteral("/files/[^/]+/thumbnail\\.jpg")) > 0; }));
    saveScreenshot(m_controller->window(), QStringLiteral("search-results"));
}

TEST_F(SearchWindowTest, UndecodableAnswersKeepThePreviousResult)
{
    ASSERT_TRUE(search(QStringLiteral("budget")));
    // The summary is kept as text, so the loop can tell an untouched summary from one rewritten
    // for "plan".
    const QString summary = list()->summaryTextField()->text();
    ASSERT_EQ(shownNames(), QStringList{QStringLiteral("budget.csv")});

    // Each body breaks another expectation: an array in place of the object, a count given as
    // text, one far beyond 64 bits, a fractional one, no entries at all, an entry that is no
    // object, and text that is not JSON.
    const char *const bodies[] = {
        "[]",
        R"({"total_count": "7", "entries": []})",
        R"({"total_count": 1e300, "entries": []})",
        R"({"total_count": 1.5, "entries": []})",
        R"({"total_count": 1})",
        R"({"total_count": 1, "entries": [7]})",
        "not json",
    };
    for (const char *body : bodies) {
        SCOPED_TRACE(body);
        // The body serves one request, so each round posts its own and none is left over for the
        // next.
        postSwitch(QStringLiteral("/dev/search/body"), QJsonObject{{QStringLiteral("body"), QString::fromUtf8(body)},
                                                                   {QStringLiteral("times"), 1}});
        // The search has to end, and end as failed; a search that never finished would time out
        // here.
        ASSERT_TRUE(search(QStringLiteral("plan"), false));
        EXPECT_EQ(shownNames(), QStringList{QStringLiteral("budget.csv")});
        EXPECT_EQ(list()->summaryTextField()->text(), summary);
        // A failure must also undo the searching state, or the kept rows could not be used any
        // more.
        EXPECT_TRUE(list()->tableView()->isEnabled());
        EXPECT_FALSE(list()->loadingView()->isVisible());
    }

    // Entries that are no item are left out; what remains is a result like any other.
    postSwitch(QStringLiteral("/dev/search/body"),
               QJsonObject{{QStringLiteral("body"), QStringLiteral(R"({"total_count": 2, "entries": [{"type": "file"}, {"id": "9"}]})")}});
    // Neither entry has a name, and each lacks a further field. Unlike the bodies above, this
    // answer counts as a success: the earlier row goes and the empty view appears, although
    // total_count says 2.
    ASSERT_TRUE(search(QStringLiteral("nameless")));
    EXPECT_TRUE(shownNames().isEmpty());
    EXPECT_TRUE(list()->emptyView()->isVisible());
    // The last body was posted without a number of uses, so it has to be withdrawn before the
    // service answers by itself again.
    postSwitch(QStringLiteral("/dev/search/body"), QJsonObject{{QStringLiteral("body"), QJsonValue::Null}});

    ASSERT_TRUE(search(QStringLiteral("zzz-nothing")));
    EXPECT_TRUE(list()->emptyView()->isVisible());
    // A search without hits still replaces the summary, naming the new term and a count of 0.
    EXPECT_EQ(list()->summaryTextField()->text(), L10n::searchSummary(QStringLiteral("zzz-nothing"), 0));
    // For the screenshot only: the window finishes drawing; no assertion depends on it.
    spinFor(std::chrono::milliseconds(50));
    saveScreenshot(m_controller->window(), QStringLiteral("search-no-results"));
}

TEST_F(SearchWindowTest, SortMenuReordersAndIsRemembered)
{
    ASSERT_TRUE(search(QStringLiteral("e")));
    // With only a few rows an order could come about by chance, so the checks below ask for at
    // least four.
    ASSERT_GT(list()->model().rowCount(), 3);
    // No stored condition: name, descending, stored at once.
    EXPECT_EQ(list()->model().sortCondition(), (SearchResultSortCondition{SearchResultSortType::name, false}));
    // Loading from the defaults gives the same condition as the model, which shows that the
    // fallback was written and not merely assumed.
    EXPECT_EQ(SearchResultSortCondition::load(UserDefaults::standard()), list()->model().sortCondition());
    EXPECT_EQ(list()->sortButton()->text(), L10n::searchButtonSortTitle(L10n::searchMenuSortName()));
    QStringList names = shownNames();
    // The comparison is strict, so equal names may follow each other. It ignores case: "b.txt"
    // belongs before "A.txt" here, whatever the capitals.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) > 0;
    }));

    // The check marks and the titles of the two directions are set when the menu opens, so it has
    // to be opened before they are read.
    list()->menuWillOpen(list()->sortMenu());
    EXPECT_TRUE(list()->sortEntry(SearchResultSortType::name)->isChecked());
    EXPECT_TRUE(list()->descendingEntry()->isChecked());
    EXPECT_EQ(list()->descendingEntry()->text(), L10n::searchMenuDescendingTitleName());

    // Two separate changes: the first sets the type, the second the direction. Neither may reset
    // the other, which the comparison of the whole condition shows.
    list()->sortEntry(SearchResultSortType::size)->trigger();
    list()->ascendingEntry()->trigger();
    EXPECT_EQ(list()->model().sortCondition(), (SearchResultSortCondition{SearchResultSortType::size, true}));
    // The defaults are written once the list is shown, in one write for both changes.
    EXPECT_TRUE(waitUntil([this] { return SearchResultSortCondition::load(UserDefaults::standard()) == list()->model().sortCondition(); }));
    EXPECT_EQ(list()->sortButton()->text(), L10n::searchButtonSortTitle(L10n::searchMenuSortSize()));
    // The items without a size (folders) come after the files in either direction.
    const auto shownSizes = [this] {
        std::vector<std::optional<qint64>> sizes;
        for (int row = 0; row < list()->model().rowCount(); ++row) {
            // An item without a size becomes nullopt and not 0, so a folder cannot be mistaken for
            // an empty file.
            const auto &size = list()->model().itemAt(row)->size();
            sizes.push_back(size ? std::optional(size->toLongLong()) : std::nullopt);
        }
        return sizes;
    };
    const auto checkSizes = [&](bool ascending) {
        const auto sizes = shownSizes();
        // Splits the rows at the first one without a size. For sizes 10, 20, none, none it points
        // at the third row: the part before it must be sorted and the part from it on must hold no
        // size. Sorting the whole list would not do, as nullopt compares less than any number and
        // would have to come first when ascending.
        const auto firstWithout = std::find(sizes.begin(), sizes.end(), std::nullopt);
        // Both parts must have rows, or the checks would pass on an empty range. A failed ASSERT
        // leaves only the lambda, and the test goes on.
        ASSERT_NE(firstWithout, sizes.begin());
        ASSERT_NE(firstWithout, sizes.end()) << "the sample holds folders";
        EXPECT_TRUE(std::all_of(firstWithout, sizes.end(), [](const auto &size) { return !size; }));
        EXPECT_TRUE(ascending ? std::is_sorted(sizes.begin(), firstWithout)
                              : std::is_sorted(sizes.begin(), firstWithout, std::greater<>()));
    };
    checkSizes(true);
    list()->menuWillOpen(list()->sortMenu());
    // The titles of the directions depend on the sort type: the name has its own wording above,
    // the size has another here. Opening the menu again picks up the change.
    EXPECT_EQ(list()->ascendingEntry()->text(), L10n::searchMenuAscendingTitleSize());
    list()->descendingEntry()->trigger();
    // The files turn round while the folders stay at the end, so descending is not simply the
    // ascending list reversed.
    checkSizes(false);

    // popup() returns at once, unlike exec(), so the test can take the picture and then has to
    // hide the menu itself.
    list()->sortMenu()->popup(m_controller->window()->mapToGlobal(list()->sortButton()->geometry().bottomLeft()));
    // For the screenshot only: the window finishes drawing; no assertion depends on it.
    spinFor(std::chrono::milliseconds(50));
    saveScreenshot(list()->sortMenu(), QStringLiteral("search-sort-menu"));
    list()->sortMenu()->hide();
}

TEST_F(SearchWindowTest, ActionsFollowThePermissionsAndReachTheirRoutes)
{
    ASSERT_TRUE(search(QStringLiteral("budget")));
    const int budget = rowNamed(QStringLiteral("budget.csv"));
    ASSERT_GE(budget, 0);
    const QString path = *list()->model().itemAt(budget)->localFullPath();
    const std::vector<MCSPath> &steps = list()->model().itemAt(budget)->pathCollection();
    ASSERT_GE(steps.size(), 2u);
    // The path collection ends with the item itself, so the last step but one is the folder
    // holding it. With four steps this is index 2. The identifier is what the web route is
    // expected to receive.
    const QString folder = *steps[steps.size() - 2].identifier();
    select({budget});
    // No row is clicked, so the menu and the actions work on the selection alone.
    list()->setClickedRow(-1);
    const QStringList entries = visibleEntries(list()->actionMenu());
    EXPECT_TRUE(entries.contains(L10n::searchMenuOpenItem()));
    EXPECT_TRUE(entries.contains(L10n::searchMenuMetadata()));
    EXPECT_TRUE(entries.contains(L10n::searchMenuViewOnWeb()));
    EXPECT_FALSE(entries.contains(L10n::searchMenuStreaming()));
    EXPECT_FALSE(entries.contains(L10n::searchMenuPermissionDenied()));
    list()->actionMenu()->popup(m_controller->window()->mapToGlobal(QPoint(80, 120)));
    // For the screenshot only: the window finishes drawing; no assertion depends on it.
    spinFor(std::chrono::milliseconds(50));
    saveScreenshot(list()->actionMenu(), QStringLiteral("search-action-menu"));
    list()->actionMenu()->hide();

    m_calls.clear();
    // Pairs each action with the line its route must leave. The streaming entry is hidden for this
    // file, yet performAction() still reaches the route: the permissions decide what the menu
    // offers, while this table checks only where an action leads.
    const struct
    {
        SearchResultAction action;
        QString call;
    } cases[] = {
        {SearchResultAction::metadata, QStringLiteral("metadata ") + path},
        {SearchResultAction::comment, QStringLiteral("comment ") + path},
        {SearchResultAction::viewOnWeb, QStringLiteral("web ") + folder},
        {SearchResultAction::itemMail, QStringLiteral("itemMail ") + path},
        {SearchResultAction::shareLink, QStringLiteral("shareLink ") + path},
        {SearchResultAction::videoStreaming, QStringLiteral("video budget.csv")},
        {SearchResultAction::openItem, QStringLiteral("open budget.csv")},
        {SearchResultAction::openParentFolder, QStringLiteral("openParent budget.csv")},
    };
    for (const auto &c : cases) {
        list()->performAction(c.action);
        // value() gives an empty string for an index outside the list, so an action that records
        // nothing fails the comparison instead of reading past the end.
        EXPECT_EQ(m_calls.value(m_calls.size() - 1), c.call);
    }

    // Opening tells what happened: a project being mounted, a refusal, a mount that failed.
    const struct
    {
        SearchItemOpenOutcome outcome;
        QString alert;
    } outcomes[] = {
        {{SearchItemOpenOutcome::Kind::mounting, QStringLiteral("Marketing 2024")},
         L10n::searchAlertRetryAfterMounting(QStringLiteral("Marketing 2024"))},
        {{SearchItemOpenOutcome::Kind::couldNotOpen, QStringLiteral("budget.csv")},
         L10n::searchAlertCouldNotOpenItem(QStringLiteral("budget.csv"))},
        {{SearchItemOpenOutcome::Kind::mountFailed, QStringLiteral("Marketing 2024")},
         L10n::mountAlertFailureMessage(QStringLiteral("Marketing 2024"))},
        {{SearchItemOpenOutcome::Kind::notOpened, {}}, QString()},
    };
    for (const auto &o : outcomes) {
        m_openOutcome = o.outcome;
        list()->tableViewDoubleClick(budget);
        // The empty text also makes takeAlert() use its short grace period in place of the full
        // wait. Taking the sheet each time leaves the window clear for the next outcome.
        EXPECT_EQ(takeAlert(!o.alert.isEmpty()), o.alert);
    }

    // A mount that cannot start: headed by the project as every mount-failed alert, and below it
    // what happened in words; never an error's name.
    m_openOutcome = {SearchItemOpenOutcome::Kind::mountFailed, QStringLiteral("My Folder"),
                     L10n::mountAlertFailureRelayPortTaken(QStringLiteral("25558"))};
    list()->tableViewDoubleClick(budget);
    // The sheet is awaited here and not by takeAlert(), as that would close it before the picture
    // is taken.
    ASSERT_TRUE(waitUntil([this] { return visibleSheets() > 0; }));
    for (QMessageBox *box : m_controller->window()->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            saveScreenshot(box, QStringLiteral("search-mount-failed"));
    }
    EXPECT_EQ(takeAlert(), L10n::mountAlertFailureMessage(QStringLiteral("My Folder")));
    // takeAlert() stored this text while it closed the sheet, so it can be compared only after
    // that call.
    EXPECT_EQ(m_informative, L10n::mountAlertFailureRelayPortTaken(QStringLiteral("25558")));

    // A mount that fails after its start has one alert, the program's own: the sheet that asked
    // to try again goes.
    std::function<void()> mountFailed;
    m_openOutcome = {SearchItemOpenOutcome::Kind::mounting, QStringLiteral("My Folder")};
    // The window hands over what it wants done when the mount fails. Keeping that handler lets the
    // test choose the moment of the failure.
    m_openOutcome.whenMountFails = [&mountFailed](QObject *, std::function<void()> handler) { mountFailed = std::move(handler); };
    list()->tableViewDoubleClick(budget);
    // Both have to be there before the failure is played: the handler, as calling an empty
    // std::function throws, and the sheet, as its going is what is checked.
    ASSERT_TRUE(waitUntil([&] { return bool(mountFailed) && visibleSheets() == 1; }));
    mountFailed();
    EXPECT_TRUE(waitUntil([&] { return visibleSheets() == 0; }));
    // The stored outcome refers to the local mountFailed and belongs to the fixture, which
    // outlives this function, so it is replaced before the test ends.
    m_openOutcome = {SearchItemOpenOutcome::Kind::opened, {}};

    // An item that cannot be downloaded is not opened: the double click says why.
    postSwitch(QStringLiteral("/dev/search/body"),
               QJsonObject{{QStringLiteral("body"), QStringLiteral(R"({"total_count": 1, "entries": [{"id": "9", "type": "file", "name": "locked.txt",
                   "path_collection": {"entries": [{"name": "root"}, {"name": "Locked", "isVolume": true}]},
                   "volumes": [{"id": 9, "name": "x_Locked", "volume_type": 1, "my_permissions": {"can_download": false}}]}]})")}});
    // The item sits in a volume whose permissions refuse the download, and the search itself still
    // succeeds and lists it.
    ASSERT_TRUE(search(QStringLiteral("locked")));
    // The search has recorded its own event, which would spoil the check for no calls below.
    m_calls.clear();
    list()->tableViewDoubleClick(0);
    EXPECT_EQ(takeAlert(), L10n::searchAlertPermissionDenied());
    // The refusal is decided before the openItem route is called, so m_openOutcome plays no part
    // here.
    EXPECT_TRUE(m_calls.isEmpty());
    select({0});
    // The same permission hides the entry in the menu, so both ways of opening agree.
    EXPECT_FALSE(visibleEntries(list()->actionMenu()).contains(L10n::searchMenuOpenItem()));
}

// A name may hold "/": the windows get the clicked item's identifier and its whole name, and the
// web page is that of the folder holding it, by the folder's identifier.
TEST_F(SearchWindowTest, ItemsWhoseNamesHoldSlashesAreAddressedByIdentifier)
{
    // Slashes appear in the item's name, inside "</b>", and in both the name and the identifier of
    // its folder. Code that splits a path at "/" would go wrong at each of these places.
    postSwitch(QStringLiteral("/dev/search/body"),
               QJsonObject{{QStringLiteral("body"), QStringLiteral(R"({"total_count": 1, "entries": [{"id": "draft-7", "type": "file", "name": "<b>draft</b>.txt",
                   "path_collection": {"entries": [{"id": "0", "name": "/", "type": "folder"},
                                                   {"id": "p-3", "name": "Plans", "type": "folder", "isVolume": true},
                                                   {"id": "f-a/b", "name": "a/b", "type": "folder"},
                                                   {"id": "draft-7", "name": "<b>draft</b>.txt", "type": "file"}]},
                   "volumes": [{"id": 3, "name": "x_Plans", "volume_type": 1, "my_permissions": {"can_download": true}}]}]})")}});
    ASSERT_TRUE(search(QStringLiteral("draft")));
    ASSERT_EQ(shownNames(), QStringList{QStringLiteral("<b>draft</b>.txt")});
    select({0});
    m_calls.clear();
    m_targets.clear();
    // Both routes take a single target and store it through record(), so m_targets holds one entry
    // for each action.
    list()->performAction(SearchResultAction::comment);
    list()->performAction(SearchResultAction::metadata);
    ASSERT_EQ(m_targets.size(), 2);
    for (const ItemTarget &target : std::as_const(m_targets)) {
        EXPECT_EQ(target.identifier, QStringLiteral("draft-7"));
        // Cutting the name at its last slash would leave "b>.txt"; the whole name has to arrive.
        EXPECT_EQ(target.fileName(), QStringLiteral("<b>draft</b>.txt"));
        EXPECT_FALSE(target.isFolder);
    }
    list()->performAction(SearchResultAction::viewOnWeb);
    // The identifier of the last step but one, handed on whole. A part of it, such as "b", or the
    // folder's name "a/b" would fail here.
    EXPECT_EQ(m_calls.value(m_calls.size() - 1), QStringLiteral("web f-a/b"));
}

TEST_F(SearchWindowTest, SeveralItemsGoTogetherOnlyToItemMailAndShareLinks)
{
    ASSERT_TRUE(search(QStringLiteral("e")));
    // Two items of a project (their paths do not need a signed-in user).
    QList<int> rows;
    QStringList paths;
    // Takes the first two rows that fit and stops, so rows is in ascending order and paths matches
    // it entry by entry.
    for (int row = 0; row < list()->model().rowCount() && rows.size() < 2; ++row) {
        const MCSItem *item = list()->model().itemAt(row);
        // Both items need a local path to compare and the right to be shared, or the share link
        // action could not be expected to take them.
        if (item->volumeType() != 0 && item->localFullPath() && item->permissions().canShare()) {
            rows.append(row);
            paths.append(*item->localFullPath());
        }
    }
    ASSERT_EQ(rows.size(), 2);
    select({rows[0]});
    list()->setClickedRow(rows[1]); // the clicked row joins the selection, in row order
    m_calls.clear();
    list()->performAction(SearchResultAction::itemMail);
    list()->performAction(SearchResultAction::shareLink);
    // One call for each action, with both paths in it, and not one call for each item.
    EXPECT_EQ(m_calls, (QStringList{QStringLiteral("itemMail ") + paths.join(u'|'), QStringLiteral("shareLink ") + paths.join(u'|')}));
    list()->performAction(SearchResultAction::openItem);
    EXPECT_EQ(takeAlert(), L10n::searchAlertMultipleSelection());
    // Opening several items only raises the alert; the two calls from before stay the only ones.
    EXPECT_EQ(m_calls.size(), 2);
}

TEST_F(SearchWindowTest, DismissStopsTheSearch)
{
    // Holds the answer back, so the window is certainly dismissed in the middle of a search.
    RequestGate gate;
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/folders/0/search")).times(1).respondWith(
        [&](const httplib::Request &, httplib::Response &response) {
            gate.wait();
            ferrow::dev::http::sendJson(response, 200, QJsonObject{{QStringLiteral("total_count"), 0},
                                                                  {QStringLiteral("entries"), QJsonArray()}});
        }));
    // Starts the search by its term directly, without the text field and the Return action.
    m_controller->search(QStringLiteral("budget"));
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    m_controller->dismiss();
    EXPECT_FALSE(m_controller->isWindowVisible());
    // Checked while the request is still held, so dismissing must end the search by itself and not
    // when an answer comes.
    EXPECT_FALSE(m_controller->runner().isSearching());
    // Releases the handler, which would otherwise go on blocking a thread of the service.
    gate.open();
    // The dismissed window's answer changes nothing: no event to wait on, a grace period shows it.
    spinFor(std::chrono::milliseconds(200));
    // A search stopped by dismissing reports neither success nor failure.
    EXPECT_TRUE(m_finishes.empty());
}

TEST_F(SearchWindowTest, RecentsKeepTheTenNewestTerms)
{
    // Posted without a number of uses, so one body serves all the searches below and their hits
    // play no part.
    postSwitch(QStringLiteral("/dev/search/body"), QJsonObject{{QStringLiteral("body"), QStringLiteral(R"({"total_count": 0, "entries": []})")}});
    m_controller->updateRecentsMenu();
    // The terms begin at index 1 of the menu; without any, the same place holds the note that
    // there are none.
    EXPECT_EQ(m_controller->recentsMenu()->actions().value(1)->text(), L10n::searchRecentsMenuNoRecentSearches());
    for (int n = 1; n <= 12; ++n)
        ASSERT_TRUE(search(QStringLiteral("term %1").arg(n)));
    // "term 5" is still among the ten at this point, so it has to move to the front and must not
    // be listed twice.
    ASSERT_TRUE(search(QStringLiteral("term 5")));
    QStringList expected{QStringLiteral("term 5")};
    // Twelve terms leave 12 down to 3, as 1 and 2 fall out. Repeating 5 gives 5, 12, 11, 10, 9, 8,
    // 7, 6, 4, 3: still ten, and nothing more is dropped.
    for (int n = 12; n >= 3; --n) {
        if (n != 5)
            expected.append(QStringLiteral("term %1").arg(n));
    }
    EXPECT_EQ(m_controller->recentSearches(), expected);
    // The menu is filled from the list on request, so it is updated before its entry is read.
    m_controller->updateRecentsMenu();
    EXPECT_EQ(m_controller->recentsMenu()->actions().value(1)->text(), QStringLiteral("term 5"));
}

} // namespace
