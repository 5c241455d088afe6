/*
 * Checks which result a SearchRunner ends up with when searches overtake each other or fail.
 * Faults added to the local service delay or break a single search request, and finishes() then
 * gathers the success flags until the runner is idle and each logged search was answered or
 * dropped. The tests compare those flags with the term of the result the runner still holds.
 */
#include "BrowsingTestSupport.h"

#include "TestSupport.h"

#include "browsing/search/SearchRunner.h"

#include "KVTRestClient.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ferrow;
using namespace ferrow::test;
using ferrow::dev::Fault;

namespace {

class SearchRunnerTest : public BrowsingTest
{
protected:
    // Runs until the newest search ends and the service has answered every search it was
    // asked; the `succeeded` flags of every finished signal.
    std::vector<bool> finishes(SearchRunner &runner)
    {
        std::vector<bool> flags;
        const auto connection = QObject::connect(&runner, &SearchRunner::finished, &runner,
                                                 [&](bool succeeded) { flags.push_back(succeeded); });
        EXPECT_TRUE(waitUntil([&] { return !runner.isSearching(); }));
        EXPECT_TRUE(waitUntil([&] {
            const auto searches = devService().log().findAll(QStringLiteral("GET"), QStringLiteral("/folders/0/search"));
            return std::all_of(searches.begin(), searches.end(), [](const auto &search) { return search.status != 0 || search.dropped; });
        }));
        // An older answer that must not be shown leaves no trace to wait on: a short grace period
        // lets it arrive if it were delivered.
        spinFor(std::chrono::milliseconds(100));
        // The lambda writes to a local vector while the runner lives on, so the connection must
        // end before the return.
        QObject::disconnect(connection);
        return flags;
    }
};

TEST_F(SearchRunnerTest, OnlyTheNewestSearchIsShownWhenAnOlderOneAnswersLate)
{
    devService().faults().add(Fault::on("GET", "/folders/0/search").after(std::chrono::milliseconds(1500)).times(1));
    SearchRunner runner(kvt::KVTRestClient::sharedClient());
    EXPECT_FALSE(runner.search(QString()));
    ASSERT_TRUE(runner.search(QStringLiteral("Welcome")));
    // Once the service has logged "Welcome", that request has used up the one delay, and "budget"
    // is answered at once.
    ASSERT_TRUE(waitUntil([&] { return devService().log().count(QStringLiteral("GET"), QStringLiteral("/folders/0/search")) == 1; }));
    ASSERT_TRUE(runner.search(QStringLiteral("budget")));

    // A single flag: the overtaken search gives no finished signal, not even a failed one.
    EXPECT_EQ(finishes(runner), std::vector<bool>{true});
    ASSERT_TRUE(runner.result());
    EXPECT_EQ(runner.result()->term(), QStringLiteral("budget"));
    EXPECT_EQ(runner.result()->totalCount(), qint64(runner.result()->items().size()));
}

TEST_F(SearchRunnerTest, AFailedSearchKeepsThePreviousResult)
{
    SearchRunner runner(kvt::KVTRestClient::sharedClient());
    ASSERT_TRUE(runner.search(QStringLiteral("budget")));
    EXPECT_EQ(finishes(runner), std::vector<bool>{true});

    // Added only after the first search has ended, so the 500 meets "Welcome".
    devService().faults().add(Fault::on("GET", "/folders/0/search").respondWith(500).times(1));
    ASSERT_TRUE(runner.search(QStringLiteral("Welcome")));
    EXPECT_EQ(finishes(runner), std::vector<bool>{false});
    ASSERT_TRUE(runner.result());
    EXPECT_EQ(runner.result()->term(), QStringLiteral("budget"));
}

} // namespace
