/*
 * Checks the progress rows of direct item mails at two levels. One test hands a row an operation
 * that is never queued and emits its byte signals by hand while it advances the clock, so each
 * text and fraction is known exactly. The other queues real uploads on the manager and lets the
 * list build its rows, with a gate holding the service's answers until the test lets them go.
 */
#include "DirectItemMailTestSupport.h"

#include "direct-item-mail-progress/DirectItemMailProgressList.h"
#include "direct-item-mail-progress/DirectItemMailProgressRow.h"
#include "support/localization/L10n.h"

using namespace ferrow;
using namespace ferrow::test;

namespace {

class DirectItemMailProgressRowTest : public DirectItemMailFixture
{
};

constexpr qint64 MiB = 1024 * 1024;

TEST_F(DirectItemMailProgressRowTest, RowTextsFollowTheUploadAtMostEveryTenthOfASecond)
{
    auto mail = operation({writeFile(QStringLiteral("a.mov"), "a"), writeFile(QStringLiteral("b.mov"), "b")});
    DirectItemMailProgressRow row(m_clock);
    row.configure(mail);
    EXPECT_EQ(row.name(), QStringLiteral("a.mov, b.mov"));
    EXPECT_EQ(row.statusText(), QString());
    EXPECT_EQ(row.iconFile().fileName(), QStringLiteral("a.mov"));
    EXPECT_TRUE(row.isObserving());

    const QString third = L10n::menuPopoverMessageUploading() + QStringLiteral(" 1.0 MB / 3.0 MB (33%)");
    const QString half = L10n::menuPopoverMessageUploading() + QStringLiteral(" 1.5 MB / 3.0 MB (50%)");
    const QString all = QStringLiteral("3.0 MB / 3.0 MB (100%) ") + L10n::menuPopoverMessageProcessing();
    const struct
    {
        // Time since the previous step, not since the start. Step two comes 50 ms after a shown
        // update and keeps the old text; step three brings the gap to 100 ms, so its text appears.
        std::chrono::milliseconds after;
        qint64 sent;
        QString text;
        double fraction;
        bool indeterminate;
    } steps[] = {
        {std::chrono::milliseconds(100), MiB, third, 1.0 / 3.0, false},
        {std::chrono::milliseconds(50), MiB * 3 / 2, third, 1.0 / 3.0, false}, // too soon: counts only
        {std::chrono::milliseconds(50), MiB * 3 / 2 + 1, half, 0.5, false},
        {std::chrono::milliseconds(0), 3 * MiB, all, 1.0, true}, // all sent: at once
    };
    // A total of -1 comes first, and the real one after it has to win: the percentages in the
    // steps are all out of 3 MiB.
    Q_EMIT mail->expectedTotalBytesChanged(-1);
    Q_EMIT mail->expectedTotalBytesChanged(3 * MiB);
    for (const auto &step : steps) {
        m_clock->advance(step.after);
        Q_EMIT mail->operatedTotalBytesChanged(step.sent);
        EXPECT_EQ(row.statusText(), step.text) << step.sent;
        // One third has no exact double and step three lies one byte above a half, hence the
        // tolerance.
        EXPECT_NEAR(row.fraction(), step.fraction, 0.001) << step.sent;
        EXPECT_EQ(row.isIndeterminate(), step.indeterminate) << step.sent;
    }
}

TEST_F(DirectItemMailProgressRowTest, RowsFollowWaitingMailsToTheirEndAndTheListFollowsTheQueue)
{
    RequestGate gate(201, R"({"id": 1})");
    // Three held answers, one for each busy mail. After that the fault is used up, so the other
    // two mails get the service's own answer.
    m_service.faults().add(
        dev::Fault::on(QStringLiteral("POST"), QStringLiteral("/item_mails/direct")).respondWith(gate.handler()).times(3));
    DirectItemMailProgressList list(*m_manager, m_clock);
    EXPECT_TRUE(list.isEmpty());
    for (int i = 0; i < 3; ++i)
        send({writeFile(QStringLiteral("busy%1.txt").arg(i), "b")}, nullptr);
    auto waiting = send({writeFile(QStringLiteral("waiting.txt"), "w")}, nullptr);
    // The service refuses the last one: its row ends with the reason.
    auto refused = send({writeFile(QStringLiteral("refused.txt"), "r")}, nullptr, parameters({QStringLiteral("nobody")}));
    ASSERT_TRUE(waitUntil([&] { return list.rowCount() == 5; }));
    ASSERT_TRUE(waitUntil([&] { return directPosts() == 3; }));
    // Rows follow the order of sending: 0 to 2 are busy, 3 waits, 4 is refused. The pointer is
    // used until reload(), which drops the finished rows, and not after it.
    DirectItemMailProgressRow *waitingRow = list.row(3);
    ASSERT_EQ(waitingRow->operation(), waiting);
    EXPECT_TRUE(waitingRow->isObserving());
    gate.release();
    // Ended operations leave the manager, so zero means that all five are over, the refused one
    // included.
    ASSERT_TRUE(waitUntil([&] { return m_manager->operationCount() == 0; }));
    EXPECT_EQ(list.rowCount(), 5) << "finished rows stay until the list is reloaded";
    EXPECT_EQ(waitingRow->statusText(), L10n::menuPopoverMessageUploadingFinished());
    EXPECT_FALSE(waitingRow->isObserving());
    const QString failed = list.row(4)->statusText();
    EXPECT_TRUE(failed.startsWith(L10n::menuPopoverMessageFiled() + QLatin1Char(' '))) << failed.toStdString();
    EXPECT_GT(failed.size(), L10n::menuPopoverMessageFiled().size() + 1) << "the reason follows";
    list.reload();
    EXPECT_TRUE(list.isEmpty());
}

} // namespace
