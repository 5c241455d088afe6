/*
 * Checks the three parts that turn a list of comments into rows: the order and buttons of the
 * rows, their heights, and the texts and picture key in a cell. The parts under test are called
 * directly, without a window or a service. Small builders make users, comments and enterprise
 * settings from JSON, and the tests compare the results with fixed values.
 */
#include "comment/list/CommentArrangement.h"
#include "comment/list/CommentCellContent.h"
#include "comment/list/CommentRowHeight.h"

#include "support/localization/L10n.h"

#include "model/MCSUsersManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ferrow {
namespace {

// The account identifier is the same for every user built here, so code that compared it instead
// of the user's id would take colleagues for one person. An empty name leaves the key out
// altogether.
QJsonObject user(qint64 id, const QString &login, const QString &name = QString())
{
    QJsonObject json{{QStringLiteral("id"), id}, {QStringLiteral("account_id"), 1}, {QStringLiteral("login"), login}};
    if (!name.isEmpty())
        json.insert(QStringLiteral("name"), name);
    return json;
}

// A parent makes the comment a reply; without one it starts a thread. The creation time is fixed
// with its offset, which lets the cell test expect an exact date and time.
MCSComment comment(qint64 id, std::optional<qint64> parent = std::nullopt, const QJsonObject &author = user(1, QStringLiteral("demo")),
                   const QString &message = QStringLiteral("text"))
{
    QJsonObject json{{QStringLiteral("id"), id}, {QStringLiteral("message"), message}, {QStringLiteral("user"), author},
                     {QStringLiteral("created_at"), QStringLiteral("2024-03-02T23:05:00.000+09:00")}};
    if (parent)
        json.insert(QStringLiteral("parent_message"), QJsonObject{{QStringLiteral("id"), *parent}});
    return MCSComment(json);
}

// Reduces comments to their identifiers, so that an order can be compared and printed in one line.
QList<qint64> ids(const std::vector<MCSComment> &comments)
{
    QList<qint64> list;
    for (const MCSComment &c : comments)
        list.append(longLongValue(c.identifier()));
    return list;
}

MCSEnterprise enterprise(bool deletable)
{
    return MCSEnterprise(QJsonObject{
        {QStringLiteral("id"), 1},
        {QStringLiteral("settings"), QJsonObject{{QStringLiteral("comments"), QJsonObject{{QStringLiteral("deletable"), deletable}}}}}});
}

TEST(CommentArrangementTest, ListsRepliesUnderTheirThreadInServiceOrder)
{
    // 5 answers 1 before 1's second reply; 9 answers a comment that is gone.
    const std::vector<MCSComment> service = {comment(1), comment(2), comment(3, 1), comment(9, 42), comment(4, 2),
                                             comment(5, 1), comment(6)};
    const std::vector<MCSComment> arranged = CommentArrangement::arrange(service);
    // Thread 1 brings replies 3 and 5, thread 2 brings 4, and 6 stands alone. Comment 9 is dropped
    // because its parent 42 is not in the list. Rows 0, 3 and 5 checked below are therefore
    // comments 1, 2 and 6.
    EXPECT_EQ(ids(arranged), (QList<qint64>{1, 3, 5, 2, 4, 6}));
    EXPECT_TRUE(arranged[0].hasChildren());
    EXPECT_TRUE(arranged[3].hasChildren());
    EXPECT_FALSE(arranged[5].hasChildren());
    EXPECT_TRUE(CommentArrangement::arrange({}).empty());
}

TEST(CommentArrangementTest, OffersReplyOnTheLastRowOfEachThread)
{
    const std::vector<MCSComment> arranged = CommentArrangement::arrange({comment(1), comment(3, 1), comment(5, 1), comment(2), comment(6)});
    QList<bool> shown;
    for (int row = 0; row < 5; ++row)
        shown.append(CommentArrangement::showsReplyButton(arranged, row, false));
    // The rows are 1, 3, 5, 2, 6. Reply 5 ends the first thread, while 2 and 6 have no replies and
    // so are the last rows of their own threads.
    EXPECT_EQ(shown, (QList<bool>{false, false, true, true, true}));
    EXPECT_FALSE(CommentArrangement::showsReplyButton(arranged, 4, true));
    // Row 5 lies just past the end of the five rows and must give false, not read beyond the list.
    EXPECT_FALSE(CommentArrangement::showsReplyButton(arranged, 5, false));
}

TEST(CommentArrangementTest, OffersTrashOnOwnCommentsWhereDeletingIsAllowed)
{
    MCSUser me(user(1, QStringLiteral("demo")));
    // A colleague shares the account identifier, never the user identifier.
    const MCSComment mine = comment(1, std::nullopt, user(1, QStringLiteral("demo")));
    const MCSComment colleagues = comment(2, std::nullopt, user(2, QStringLiteral("hanako")));
    // Has no user at all, so it belongs to nobody and must not count as one's own.
    const MCSComment anonymous = MCSComment(QJsonObject{{QStringLiteral("id"), 3}, {QStringLiteral("message"), QStringLiteral("x")}});
    // The first case meets every condition. Each of the others changes one input from it, so each
    // condition is shown to hide the button by itself.
    const struct
    {
        MCSComment comment;
        bool loading;
        std::optional<MCSEnterprise> enterprise;
        std::optional<MCSUser> me;
        bool shown;
    } cases[] = {
        {mine, false, enterprise(true), me, true},
        {colleagues, false, enterprise(true), me, false},
        {anonymous, false, enterprise(true), me, false},
        {mine, false, enterprise(false), me, false},
        {mine, false, std::nullopt, me, false},
        {mine, false, enterprise(true), std::nullopt, false},
        {mine, true, enterprise(true), me, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(CommentArrangement::showsTrashButton(c.comment, c.loading, c.enterprise, c.me), c.shown) << "case " << i;
    }
}

TEST(CommentArrangementTest, RevealsTheLastNewRowOnly)
{
    const std::vector<MCSComment> before = CommentArrangement::arrange({comment(1), comment(2)});
    EXPECT_EQ(CommentArrangement::rowToReveal({}, before), 1);
    // The new order is 1, 3, 2. Reply 3 is new and sits at row 1, so that row is revealed and not
    // the last one, which was there before.
    EXPECT_EQ(CommentArrangement::rowToReveal(before, CommentArrangement::arrange({comment(1), comment(3, 1), comment(2)})), 1);
    // A removal brings no new row, so there is nothing to scroll to.
    EXPECT_EQ(CommentArrangement::rowToReveal(before, CommentArrangement::arrange({comment(2)})), std::nullopt);
    EXPECT_EQ(CommentArrangement::rowToReveal(before, before), std::nullopt);
}

TEST(CommentRowHeightTest, MeasuresTheMessageAlone)
{
    // A row loses 137 to its margins and a reply 25 more: 400 gives 263 and 238. For 100 the
    // result would be -37, so it is held at 1.
    EXPECT_EQ(CommentRowHeight::textWidth(400, false), 263);
    EXPECT_EQ(CommentRowHeight::textWidth(400, true), 238);
    EXPECT_EQ(CommentRowHeight::textWidth(100, false), 1);

    const struct
    {
        qreal measured;
        int row;
    } measures[] = {{0, 70}, {16, 70}, {39.9, 70}, {40, 83}, {41.7, 84}, {500, 543}};
    for (const auto &m : measures)
        EXPECT_EQ(CommentRowHeight::rowHeightForMeasure(m.measured), m.row) << m.measured;

    EXPECT_EQ(CommentRowHeight::rowHeight(QStringLiteral("One line."), 480, false), 70);
    const QString lines = QStringLiteral("1\n2\n3\n4\n5\n6");
    const qreal measured = CommentRowHeight::measure(lines, 300);
    // The next check relies on this, as the sum with 43 applies only from 40 upwards.
    EXPECT_GE(measured, 40);
    // The row width 437 leaves a text width of 437 - 137 = 300, the width measured above.
    EXPECT_EQ(CommentRowHeight::rowHeight(lines, 300 + 50 + 87, false), static_cast<int>(measured) + 43);
    // Narrower rows for replies: the same text wraps into more lines.
    const QString words = QStringLiteral("word ").repeated(60);
    EXPECT_GE(CommentRowHeight::rowHeight(words, 400, true), CommentRowHeight::rowHeight(words, 400, false));
}

TEST(CommentRowHeightTest, BoundsLongMessagesWhicheverTheirShape)
{
    const QString megabyte = QStringLiteral("x").repeated(1024 * 1024);
    const QString manyLines = QStringLiteral("line\n").repeated(200000);
    const QString longWord = QStringLiteral("y").repeated(20000);
    // One unbroken run, very many lines and one long word all reach the cap, so the row ends at
    // 500 + 43 = 543 whatever the text looks like.
    for (const QString &text : {megabyte, manyLines, longWord}) {
        EXPECT_EQ(CommentRowHeight::measure(text, 300), CommentRowHeight::MaximumMeasure);
        EXPECT_EQ(CommentRowHeight::rowHeight(text, 437, false), 543);
    }
}

TEST(CommentCellContentTest, ShowsAuthorDateAndPicture)
{
    MCSUsersManager users;
    QJsonObject grouped = user(2, QStringLiteral("hanako"), QStringLiteral("山田 花子"));
    grouped.insert(QStringLiteral("group_id"), 10);
    users.setUsers({MCSUser(user(1, QStringLiteral("demo"))), MCSUser(grouped)});
    // A fixed zone keeps the expected 23:05 independent of the zone of the machine that runs the
    // test.
    const QTimeZone tokyo("Asia/Tokyo");

    const CommentCellContent plain = CommentCellContent::make(comment(7, std::nullopt, user(1, QStringLiteral("demo"))), false, false, users, tokyo);
    EXPECT_EQ(plain.name, QStringLiteral("demo"));
    EXPECT_EQ(plain.date, QStringLiteral("2024/03/02"));
    EXPECT_EQ(plain.time, QStringLiteral("23:05"));
    EXPECT_EQ(plain.pictureKey(), QStringLiteral("user_1"));
    EXPECT_FALSE(plain.isReply);

    const CommentCellContent honoured = CommentCellContent::make(comment(8, 7, grouped), true, true, users, tokyo);
    EXPECT_EQ(honoured.name, QStringLiteral("山田 花子 ") + L10n::projectLabelHonorific());
    EXPECT_EQ(honoured.pictureKey(), QStringLiteral("group_10"));
    EXPECT_TRUE(honoured.isReply);
    // With both flags off, the same author gets a personal key instead of the one for group 10.
    EXPECT_EQ(CommentCellContent::make(comment(8, 7, grouped), false, false, users, tokyo).pictureKey(), QStringLiteral("user_2"));

    // An author the enterprise's list does not know, and a comment without one: the placeholder.
    EXPECT_FALSE(CommentCellContent::make(comment(9, std::nullopt, user(77, QStringLiteral("gone"))), true, false, users, tokyo).picture);
    const CommentCellContent nobody = CommentCellContent::make(
        MCSComment(QJsonObject{{QStringLiteral("id"), 10}, {QStringLiteral("message"), QStringLiteral("<b>x</b>")}}), true, false, users, tokyo);
    EXPECT_EQ(nobody.name, QString());
    // The markup must come through unchanged as plain characters. With no user and no creation
    // time, name and date are empty.
    EXPECT_EQ(nobody.message, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(nobody.date, QString());
    EXPECT_FALSE(nobody.picture);
}

} // namespace
} // namespace ferrow
