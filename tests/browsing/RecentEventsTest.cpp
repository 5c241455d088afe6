/*
 * Checks how an activity event becomes a row in a list: which item a click opens, which sentence,
 * tooltip, project and picture the row shows, and how the list's model loads and opens rows. The
 * first tests build events from small JSON objects and compare them with tables of expected
 * values, with no service involved. The fixture's tests run a model against a development service
 * whose answers can be replaced per request, and a recording opener notes the identifiers it is
 * handed. In those tests a load has to finish before rows are counted or clicked.
 */
#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "browsing/recent-events/MCSEventAdditions.h"
#include "browsing/recent-events/RecentEventMessageBuilder.h"
#include "browsing/recent-events/RecentEventRowContent.h"
#include "browsing/recent-events/RecentEventsViewModel.h"

#include "support/localization/L10n.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace ferrow;
using namespace ferrow::test;
using ferrow::dev::Fault;
using Segment = RecentEventMessageBuilder::Segment;

namespace {

// Builds one side of an event's target: the item itself or its destination. An empty id or path
// leaves the key out rather than storing an empty string, so a side with neither stands for an
// item the user cannot see. Type and project name are present even then; a test that needs another
// project overwrites project_name afterwards.
QJsonObject side(const QString &id, const QString &path, const QString &type = QStringLiteral("file"))
{
    QJsonObject json{{QStringLiteral("type"), type}, {QStringLiteral("project_name"), QStringLiteral("P")}};
    if (!id.isEmpty())
        json.insert(QStringLiteral("id"), id);
    if (!path.isEmpty())
        json.insert(QStringLiteral("path"), path);
    return json;
}

// Wraps the sides in an event with a fixed date and account. The result of create is dereferenced
// directly, so the JSON built here has to stay acceptable to it.
MCSEvent event(const QString &action, const QJsonObject &item, const QJsonObject &toItem = {},
               const QString &userName = QStringLiteral("Hanako"))
{
    QJsonObject target;
    if (!item.isEmpty())
        target.insert(QStringLiteral("item"), item);
    // Without a toItem the key is absent altogether. That differs from passing an unseen side,
    // where to_item exists but carries neither id nor path; the tables below use both forms.
    if (!toItem.isEmpty())
        target.insert(QStringLiteral("to_item"), toItem);
    return *MCSEvent::create(QJsonObject{
        {QStringLiteral("action_id"), QStringLiteral("1")},
        {QStringLiteral("action"), action},
        {QStringLiteral("account"), QJsonObject{{QStringLiteral("user"), QJsonObject{{QStringLiteral("name"), userName}}}}},
        {QStringLiteral("target"), target},
        {QStringLiteral("performed_at"), QStringLiteral("2024-06-01T09:05:00+09:00")},
    });
}

// Pairs each action with the identifier its click should open. Having an identifier is not enough:
// the modify case has id "a" but no path and still opens nothing, and a move to a place with a
// path but no id opens nothing either.
TEST(MCSEventAdditionsTest, ARowOpensWhatItsClickCanOpen)
{
    const QJsonObject a = side(QStringLiteral("a"), QStringLiteral("/P/a.txt"));
    const QJsonObject b = side(QStringLiteral("b"), QStringLiteral("/P/b.txt"));
    const QJsonObject unseen = side(QString(), QString());
    const QJsonObject noId = side(QString(), QStringLiteral("/P/c.txt"));
    const struct
    {
        const char *name;
        MCSEvent event;
        // Holds nullopt when the row must not react to a click.
        std::optional<QString> opens;
    } cases[] = {
        {"create", event(QStringLiteral("create"), a), QStringLiteral("a")},
        {"modify without path", event(QStringLiteral("modify"), side(QStringLiteral("a"), QString())), std::nullopt},
        // A copy opens its source, wherever the copy went.
        {"copy to a seen place", event(QStringLiteral("copy"), a, b), QStringLiteral("a")},
        {"copy to an unseen place", event(QStringLiteral("copy"), a, unseen), QStringLiteral("a")},
        // A move or a rename opens its destination, and a row without one offers no click.
        {"move out of sight", event(QStringLiteral("move"), a, unseen), std::nullopt},
        {"move into sight", event(QStringLiteral("move"), unseen, b), QStringLiteral("b")},
        {"move to an item without identifier", event(QStringLiteral("move"), a, noId), std::nullopt},
        {"rename", event(QStringLiteral("rename"), a, b), QStringLiteral("b")},
        {"rename without destination", event(QStringLiteral("rename"), a), std::nullopt},
        {"trash", event(QStringLiteral("trash"), a), std::nullopt},
        {"tags", event(QStringLiteral("update_tags"), a), std::nullopt},
        {"unknown", event(QStringLiteral("comment"), a), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targetItemIdentifier(c.event), c.opens);
        // Both functions have to agree for every case, otherwise a row could look clickable and
        // open nothing, or the reverse.
        EXPECT_EQ(allowsActions(c.event), c.opens.has_value());
    }
}

// Compares the sentence and the tooltip for each action, depending on which sides are visible. A
// move is told from the user's point of view: with an unseen destination it reads as a deletion,
// with an unseen source as an upload. A copy to an unseen place keeps its own sentence and names a
// placeholder folder, while a rename needs both sides and otherwise falls back to the unknown
// text.
TEST(RecentEventMessageBuilderTest, SentencesAndTooltips)
{
    // The sentences show the name with the form of address appended, so the expected texts need
    // the same suffix.
    const QString user = QStringLiteral("Hanako") + L10n::commonMr();
    const QJsonObject file = side(QStringLiteral("a"), QStringLiteral("/P/notes.md"));
    // A folder changes the sentence of a create event from uploading to creating; the action alone
    // does not decide it.
    const QJsonObject folder = side(QStringLiteral("f"), QStringLiteral("/P/Reports"), QStringLiteral("folder"));
    const QJsonObject dest = side(QStringLiteral("b"), QStringLiteral("/Q/archive/notes.md"));
    const QJsonObject unseen = side(QString(), QString());
    // Two paths appear in the tooltip when both sides are visible. With one visible side the
    // tooltip is that side's path alone, except for a rename, which then has none.
    const QString fromTo = L10n::eventTooltipFromTo(QStringLiteral("/P/notes.md"), QStringLiteral("/Q/archive/notes.md"));
    const struct
    {
        const char *name;
        MCSEvent event;
        QString message;
        QString tooltip;
    } cases[] = {
        {"upload", event(QStringLiteral("create"), file), L10n::eventUpload(user, QStringLiteral("notes.md")), QStringLiteral("/P/notes.md")},
        {"create folder", event(QStringLiteral("create"), folder), L10n::eventCreate(user, QStringLiteral("Reports")), QStringLiteral("/P/Reports")},
        {"create unseen", event(QStringLiteral("create"), unseen), L10n::eventUknownCreate(), QString()},
        {"move", event(QStringLiteral("move"), file, dest), L10n::eventMove(user, QStringLiteral("notes.md"), QStringLiteral("notes.md")), fromTo},
        {"move out of sight", event(QStringLiteral("move"), file, unseen), L10n::eventDelete(user, QStringLiteral("notes.md")), QStringLiteral("/P/notes.md")},
        {"move into sight", event(QStringLiteral("move"), unseen, dest), L10n::eventUpload(user, QStringLiteral("notes.md")), QStringLiteral("/Q/archive/notes.md")},
        {"move unseen", event(QStringLiteral("move"), unseen, unseen), L10n::eventUknownMove(), QString()},
        {"copy", event(QStringLiteral("copy"), file, dest), L10n::eventCopy(user, QStringLiteral("notes.md"), QStringLiteral("notes.md")), fromTo},
        {"copy out of sight", event(QStringLiteral("copy"), file, unseen),
         L10n::eventCopy(user, QStringLiteral("notes.md"), L10n::eventNoPrivilegesFolder()), QStringLiteral("/P/notes.md")},
        {"trash", event(QStringLiteral("trash"), file), L10n::eventTrash(user, QStringLiteral("notes.md")), QStringLiteral("/P/notes.md")},
        {"rename", event(QStringLiteral("rename"), file, dest), L10n::eventRename(user, QStringLiteral("notes.md"), QStringLiteral("notes.md")), fromTo},
        {"rename half seen", event(QStringLiteral("rename"), file, unseen), L10n::eventUknownRename(), QString()},
        {"modify", event(QStringLiteral("modify"), file), L10n::eventModify(user, QStringLiteral("notes.md")), QStringLiteral("/P/notes.md")},
        {"metadata", event(QStringLiteral("update_property_value"), file), L10n::eventMetadata(user, QStringLiteral("notes.md")), QStringLiteral("/P/notes.md")},
        {"metadata unseen", event(QStringLiteral("update_tags"), unseen), L10n::eventUknownModify(), QString()},
        {"unknown action", event(QStringLiteral("comment"), file), L10n::eventUknown(), L10n::eventUknown()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RecentEventMessageBuilder builder(c.event, false);
        // The tables' texts carry the emphasis marks; the sentence shows without them.
        QString expected = c.message;
        // Expected texts come from the same localized tables the builder uses, so the test does
        // not depend on the wording. The user and file names in these cases contain no marks, so
        // removing them here touches none of the names.
        expected.remove(QStringLiteral("<em>")).remove(QStringLiteral("</em>"));
        EXPECT_EQ(builder.plainMessage(), expected);
        EXPECT_EQ(builder.tooltip(), c.tooltip);
    }
}

// Pins the splitting of a text into plain and emphasized runs. An opening mark counts in plain
// text and a closing one inside emphasis; in the other position they remain as ordinary
// characters. For instance "<em>a<em>b</em>c" gives "a<em>b" emphasized, then "c" plain. An
// unclosed mark emphasizes the rest, and no empty runs are produced, so a leading mark yields no
// blank first segment and an empty text yields no segments.
TEST(RecentEventMessageBuilderTest, MarksBecomeEmphasisAndMisplacedOnesStay)
{
    const struct
    {
        const char *name;
        QString text;
        std::vector<Segment> segments;
    } cases[] = {
        {"leading mark", QStringLiteral("<em>A</em> did B."), {{QStringLiteral("A"), true}, {QStringLiteral(" did B."), false}}},
        {"no marks", QStringLiteral("plain"), {{QStringLiteral("plain"), false}}},
        {"unclosed", QStringLiteral("x <em>rest"), {{QStringLiteral("x "), false}, {QStringLiteral("rest"), true}}},
        {"close in normal text", QStringLiteral("a</em>b"), {{QStringLiteral("a</em>b"), false}}},
        {"second open inside", QStringLiteral("<em>a<em>b</em>c"), {{QStringLiteral("a<em>b"), true}, {QStringLiteral("c"), false}}},
        {"empty", QString(), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty list of names means that the text holds no tokens to fill in.
        EXPECT_EQ(RecentEventMessageBuilder::segments(c.text, {}), c.segments);
    }
}

// Names come from the service and may contain anything, including text that looks like a mark.
// They must enter the sentence after the marks have been recognized, so that a user called
// "<em>Eve" is shown exactly so and cannot shift the emphasis.
TEST(RecentEventMessageBuilderTest, ServiceNamesAreNeverMarkup)
{
    // The tokens take the places where names will go, and segments replaces them by the names in
    // the list with the same index.
    const QString text = QStringLiteral("<em>%1</em> made <em>%2</em>.")
                             .arg(RecentEventMessageBuilder::argumentToken(0), RecentEventMessageBuilder::argumentToken(1));
    // The first name holds a closing mark that would end its emphasis early if it were parsed. The
    // second ends with the token for the first name, which must stay as it is: filling in names a
    // second time would insert names[0] there.
    const QStringList names{QStringLiteral("<b>x</b></em>"), QStringLiteral("<em>y") + RecentEventMessageBuilder::argumentToken(0)};
    const std::vector<Segment> expected{{names[0], true}, {QStringLiteral(" made "), false}, {names[1], true}, {QStringLiteral("."), false}};
    EXPECT_EQ(RecentEventMessageBuilder::segments(text, names), expected);

    // The same rule through the whole builder, from event to sentence. The file name carries
    // opening marks only, since the slash of a closing one would split the path and change what
    // its last component is.
    const RecentEventMessageBuilder builder(
        event(QStringLiteral("create"), side(QStringLiteral("a"), QStringLiteral("/P/<b>x<em>y")), {}, QStringLiteral("<em>Eve")),
        false);
    QStringList emphasized;
    for (const Segment &segment : builder.message()) {
        if (segment.emphasized)
            emphasized.append(segment.text);
    }
    // Exactly two runs are emphasized, user and then file. Had a mark inside a name been taken for
    // markup, the texts or the number of runs would differ.
    EXPECT_EQ(emphasized, (QStringList{QStringLiteral("<em>Eve") + L10n::commonMr(), QStringLiteral("<b>x<em>y")}));
}

// Names longer than 20 visible characters are cut to 20 and get three dots, extension included in
// the cut. Exactly 20 stays whole, as the first case shows.
TEST(RecentEventMessageBuilderTest, ShortFileNamesCountWhatTheUserSees)
{
    // One visible character made of three emoji and two joiners, eight UTF-16 units in a QString.
    // Repeated 21 times it has 168 units but 21 visible characters, so a cut by units would break
    // a family apart instead of leaving 20 whole ones.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const struct
    {
        QString path;
        QString shown;
    } cases[] = {
        {QStringLiteral("/P/12345678901234567890"), QStringLiteral("12345678901234567890")},
        {QStringLiteral("/P/a-file-name-of-thirty-eight-chars.pdf"), QStringLiteral("a-file-name-of-thirt...")},
        {QStringLiteral("/P/") + family.repeated(21), family.repeated(20) + QStringLiteral("...")},
        {QStringLiteral("/P/folder/"), QStringLiteral("folder")},
        {QStringLiteral("name"), QStringLiteral("name")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The name is the last component of the path: a trailing slash is ignored, and a text
        // without slashes is the name itself.
        EXPECT_EQ(RecentEventMessageBuilder::shortFileName(c.path), c.shown);
    }
}

TEST(RecentEventRowContentTest, ProjectDateAndPicture)
{
    const RecentEventRowContent file(event(QStringLiteral("create"), side(QStringLiteral("a"), QStringLiteral("/P/a"))));
    EXPECT_EQ(file.projectName(), QStringLiteral("P"));
    EXPECT_EQ(file.picture(), RecentEventRowContent::Picture::file);
    EXPECT_EQ(file.thumbnailCacheKey(), QStringLiteral("thumb_0cc175b9c0f1b6a831c399e269772661"));
    EXPECT_EQ(file.dateText(), QStringLiteral("2024/6/1 ") + QDateTime::fromString(QStringLiteral("2024-06-01T09:05:00+09:00"), Qt::ISODate)
                                                                  .toLocalTime().toString(QStringLiteral("HH:mm")));
    // A folder with an empty project name belongs to the home area, and the row shows the home
    // label instead of a blank.
    QJsonObject home = side(QStringLiteral("h"), QStringLiteral("/a"), QStringLiteral("folder"));
    home.insert(QStringLiteral("project_name"), QString());
    const RecentEventRowContent folder(event(QStringLiteral("create"), home));
    EXPECT_EQ(folder.projectName(), L10n::projectLabelHome());
    EXPECT_EQ(folder.picture(), RecentEventRowContent::Picture::folder);
    // When the source of a copy is unseen, project and identifier both have to come from the
    // destination. The two sides are in different projects, "P" and "Q", so taking the project
    // from the wrong one would show.
    QJsonObject elsewhere = side(QStringLiteral("q"), QStringLiteral("/Q/a"));
    elsewhere.insert(QStringLiteral("project_name"), QStringLiteral("Q"));
    const RecentEventRowContent intoSight(event(QStringLiteral("copy"), side(QString(), QString()), elsewhere));
    EXPECT_EQ(intoSight.projectName(), QStringLiteral("Q"));
    EXPECT_EQ(intoSight.itemID(), QStringLiteral("q"));
    // A thumbnail is looked up by identifier, so an item that has a path but no id gets the plain
    // type icon and no cache key.
    const RecentEventRowContent noID(event(QStringLiteral("create"), side(QString(), QStringLiteral("/P/a"))));
    EXPECT_EQ(noID.picture(), RecentEventRowContent::Picture::typeIconOnly);
    EXPECT_FALSE(noID.thumbnailCacheKey());
}

// Gives the model tests a loading step, a way to replace the service's event list, and the opener
// they inspect.
class RecentEventsViewModelTest : public BrowsingTest
{
protected:
    // Starts a load and waits for its end, whether completed or failed; the caller checks which.
    // The loading state must be set before loadEvents returns, as it is checked without waiting. A
    // timeout in the ASSERT leaves this helper only, and the calling test goes on.
    void load(RecentEventsViewModel &model)
    {
        model.loadEvents();
        EXPECT_EQ(model.state(), RecentEventsViewModel::State::loading);
        EXPECT_EQ(model.overlay(), RecentEventsViewModel::Overlay::loading);
        ASSERT_TRUE(waitUntil([&] { return model.state() != RecentEventsViewModel::State::loading; }));
    }

    // Replaces the service's own event list by the given body, sent as a successful answer. It has
    // to be called before load.
    void answerEvents(const QJsonObject &body)
    {
        devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).respondWithJson(200, body));
    }

    // Shared with the models, so a test can set a refusal or read the opened identifiers while a
    // model is using the same object.
    std::shared_ptr<RecordingItemOpener> m_opener = std::make_shared<RecordingItemOpener>();
};

TEST_F(RecentEventsViewModelTest, ListsTheLatestTwentyOfMore)
{
    RecentEventsViewModel model(m_opener);
    load(model);
    const auto request = devService().log().last(QStringLiteral("GET"), QStringLiteral("/events"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->queryValue(QStringLiteral("api_version")), QStringLiteral("2"));
    EXPECT_EQ(request->queryValue(QStringLiteral("category")), QStringLiteral("major"));
    EXPECT_EQ(request->queryValue(QStringLiteral("limit")), QStringLiteral("20"));
    EXPECT_EQ(model.state(), RecentEventsViewModel::State::completed);
    EXPECT_EQ(model.overlay(), RecentEventsViewModel::Overlay::none);
    // Makes sure that the service really reports more than 20 events; otherwise the row count
    // below would prove nothing about the limit.
    EXPECT_GT(longLongValue(model.response()->totalCount()), 20);
    EXPECT_EQ(model.numberOfRows(), 20);
}

// The reported total and the entries sent can disagree. Rows are the total limited to the range
// from zero to the number of entries: 50 with two entries gives 2, 1 with two gives 1, and -3
// gives 0. A total sent as text counts as zero. A smaller number keeps the list from showing rows
// nobody announced, a larger one from reading past the entries.
TEST_F(RecentEventsViewModelTest, CountsNeverExceedTheEventsNorGoBelowZero)
{
    const QJsonObject one{{QStringLiteral("action"), QStringLiteral("create")},
                          {QStringLiteral("target"), QJsonObject{{QStringLiteral("item"), side(QStringLiteral("a"), QStringLiteral("/P/a"))}}}};
    const struct
    {
        const char *name;
        QJsonValue total;
        QJsonArray entries;
        int rows;
        RecentEventsViewModel::Overlay overlay;
    } cases[] = {
        {"zero", 0, {one}, 0, RecentEventsViewModel::Overlay::empty},
        {"negative", -3, {one, one}, 0, RecentEventsViewModel::Overlay::empty},
        {"more than sent", 50, {one, one}, 2, RecentEventsViewModel::Overlay::none},
        {"fewer than sent", 1, {one, one}, 1, RecentEventsViewModel::Overlay::none},
        {"total as text", QStringLiteral("2"), {one, one}, 0, RecentEventsViewModel::Overlay::empty},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the answer installed by the previous one.
        devService().faults().clear();
        answerEvents(QJsonObject{{QStringLiteral("total_count"), c.total}, {QStringLiteral("entries"), c.entries}});
        RecentEventsViewModel model(m_opener);
        load(model);
        EXPECT_EQ(model.numberOfRows(), c.rows);
        EXPECT_EQ(model.overlay(), c.overlay);
        // An empty list stays visible beneath its overlay; a failed load is what hides it.
        EXPECT_FALSE(model.isListHidden());
    }
}

// A server error ends in the failed state with the list hidden. The message has to contain
// something, but its wording is not fixed here.
TEST_F(RecentEventsViewModelTest, AFailedRequestShowsItsDescription)
{
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/events")).respondWith(500));
    RecentEventsViewModel model(m_opener);
    load(model);
    EXPECT_EQ(model.state(), RecentEventsViewModel::State::failed);
    EXPECT_EQ(model.overlay(), RecentEventsViewModel::Overlay::failed);
    EXPECT_TRUE(model.isListHidden());
    EXPECT_FALSE(model.failureMessage().isEmpty());
}

TEST_F(RecentEventsViewModelTest, AClickFetchesTheItemAndOpensIt)
{
    // The newest event of the demo: Yui updated the demo video in the development project.
    RecentEventsViewModel model(m_opener);
    load(model);
    ASSERT_TRUE(model.shouldSelectRow(0));
    model.selectRow(0);
    // The state changes within selectRow itself, before any answer can arrive.
    EXPECT_EQ(model.state(), RecentEventsViewModel::State::openingContent);
    ASSERT_TRUE(waitUntil([&] { return !m_opener->opened.isEmpty(); }));
    EXPECT_EQ(m_opener->opened, QStringList{QStringLiteral("1103")});
    // Opening takes two steps: the item is fetched by its identifier with the fields for its
    // location and project, and then handed to the opener. The log shows that the first step took
    // place.
    const auto request = devService().log().last(QStringLiteral("GET"), QStringLiteral("/files/1103"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->queryValue(QStringLiteral("fields")), QStringLiteral("path_collection,volumes"));
    EXPECT_EQ(model.state(), RecentEventsViewModel::State::completed);

    // The opener's refusal (the project is being mounted) is what the pane shows.
    m_opener->failure = QStringLiteral("Try again once the project is mounted.");
    model.selectRow(0);
    ASSERT_TRUE(waitUntil([&] { return model.state() == RecentEventsViewModel::State::failed; }));
    EXPECT_EQ(model.failureMessage(), *m_opener->failure);

    // That mount failing is told by the program's own alert; the pane's stale text goes.
    ASSERT_TRUE(m_opener->mountFailed);
    m_opener->mountFailed();
    EXPECT_EQ(model.state(), RecentEventsViewModel::State::completed);
    EXPECT_FALSE(model.isListHidden());
}

TEST_F(RecentEventsViewModelTest, RowsThatOpenNothingIgnoreClicks)
{
    answerEvents(QJsonObject{{QStringLiteral("total_count"), 1},
                             {QStringLiteral("entries"), QJsonArray{QJsonObject{{QStringLiteral("action"), QStringLiteral("trash")},
                                                                                {QStringLiteral("target"), QJsonObject{{QStringLiteral("item"), side(QStringLiteral("a"), QStringLiteral("/P/a"))}}}}}}});
    RecentEventsViewModel model(m_opener);
    load(model);
    EXPECT_FALSE(model.shouldSelectRow(0));
    // A click is refused by selectRow itself, not merely by shouldSelectRow: row 0 exists but is a
    // trash event, and row 5 lies beyond the single entry. An accepted click would leave the
    // completed state at once.
    model.selectRow(0);
    model.selectRow(5);
    EXPECT_EQ(model.state(), RecentEventsViewModel::State::completed);
    // An opening that never comes has no event to wait on: a short grace period shows it.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_opener->opened.isEmpty());
}

} // namespace
