// Where the programs' popovers open: on the edge asked for, on the other side of the anchor where
// the screen ends, and never beyond the screen's available area.

#include "support/ui/PopoverPlacement.h"
#include "support/ui/WindowController.h"
#include "support/ui/WindowPlacement.h"

#include "TestSupport.h"

#include <QApplication>
#include <QFrame>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

TEST(PopoverPlacement, OpensOnTheEdgeAskedForUnlessTheScreenEndsThere)
{
    struct Case
    {
        const char *name;
        QRect anchor;
        QSize size;
        PopoverEdge edge;
        QRect area;
        QPoint expected;
    };
    const QRect screen(0, 0, 1600, 900);
    const Case cases[] = {
        {"below, with room", {700, 50, 30, 20}, {400, 300}, PopoverEdge::below, screen, {515, 70}},
        {"below, at the right end: moved along", {1580, 50, 20, 20}, {400, 300}, PopoverEdge::below, screen, {1200, 70}},
        {"below, at the left end: moved along", {0, 50, 20, 20}, {400, 300}, PopoverEdge::below, screen, {0, 70}},
        {"below, at the bottom: above", {700, 850, 30, 20}, {400, 300}, PopoverEdge::below, screen, {515, 550}},
        {"right, with room", {100, 400, 20, 20}, {250, 77}, PopoverEdge::right, screen, {120, 372}},
        // The details popover's button at x 1568..1587 of a 1600-pixel screen: it opened at 1588.
        {"right, at the right end: left", {1568, 400, 20, 20}, {250, 77}, PopoverEdge::right, screen, {1318, 372}},
        {"right, at the bottom: moved up", {100, 880, 20, 20}, {320, 400}, PopoverEdge::right, screen, {120, 500}},
        {"right, at the top: moved down", {100, 0, 20, 20}, {320, 400}, PopoverEdge::right, screen, {120, 0}},
        {"right, no room on either side: inside all the same", {700, 400, 20, 20}, {1000, 77}, PopoverEdge::right, screen, {600, 372}},
        {"an area smaller than the popover: its corner", {10, 10, 10, 10}, {320, 400}, PopoverEdge::right, {0, 0, 200, 100}, {0, 0}},
        {"a second screen to the right", {2860, 500, 20, 20}, {250, 77}, PopoverEdge::right, {1600, 0, 1280, 1024}, {2610, 472}},
        {"a panel at the top of the screen", {700, 0, 30, 20}, {400, 300}, PopoverEdge::below, {0, 32, 1600, 868}, {515, 32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = popoverPosition(c.anchor, c.size, c.edge, c.area);
        EXPECT_EQ(at, c.expected);
        if (c.area.width() >= c.size.width() && c.area.height() >= c.size.height()) {
            EXPECT_TRUE(c.area.contains(QRect(at, c.size)));
        }
    }
}

// A real popup at the right end of the screen it is shown on, as a window sees it.
TEST(PopoverPlacement, APopupShownAtTheScreensEndStaysOnIt)
{
    QWidget window;
    window.resize(200, 100);
    const QRect available = window.screen()->availableGeometry();
    window.move(available.right() - 200, available.top() + 100);
    window.show();
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return window.isVisible(); }));
    auto *anchor = new QWidget(&window);
    anchor->setGeometry(180, 40, 20, 20);
    anchor->show();

    QFrame popover(&window, Qt::Popup);
    popover.setFixedSize(250, 77);
    showPopover(&popover, anchor, PopoverEdge::right);
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return popover.isVisible(); }));
    const QRect shown = popover.frameGeometry();
    EXPECT_TRUE(available.contains(shown)) << shown.x() << "," << shown.y();
    EXPECT_LT(shown.right(), anchor->mapToGlobal(QPoint(0, 0)).x()); // on the anchor's other side
    popover.hide();
}

// Where a window opens: where it was, moved the least to lie inside the screen's available area;
// centred when it has no place yet; cut to the area when larger.
TEST(WindowPlacement, AWindowOpensWhollyInsideTheAvailableArea)
{
    struct Case
    {
        const char *name;
        std::optional<QPoint> at;
        QSize frame;
        QRect expected;
    };
    // A 1000-pixel screen with a 24-pixel panel at the top.
    const QRect area(0, 24, 1280, 976);
    const Case cases[] = {
        {"first opening: centred", std::nullopt, {520, 444}, {380, 290, 520, 444}},
        {"inside: stays", QPoint(100, 200), {520, 444}, {100, 200, 520, 444}},
        // The downloads window at y 595, 420 high with its title bar: moved up to the bottom.
        {"lower edge off the screen", QPoint(100, 595), {520, 444}, {100, 556, 520, 444}},
        {"above the panel", QPoint(100, 0), {520, 444}, {100, 24, 520, 444}},
        {"off to the right", QPoint(1000, 100), {520, 444}, {760, 100, 520, 444}},
        {"off to the left", QPoint(-300, 100), {520, 444}, {0, 100, 520, 444}},
        {"higher than the area: cut", QPoint(100, 300), {520, 1200}, {100, 24, 520, 976}},
        {"larger than the area, centred", std::nullopt, {1600, 1200}, area},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect frame = windowFrameInside(c.at, c.frame, area);
        EXPECT_EQ(frame, c.expected) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_TRUE(area.contains(frame));
    }
}

// A window that belongs to another opens over it the first time; the user's place is kept after.
TEST(WindowPlacement, AWindowOfAnotherOpensOverIt)
{
    struct Controller : WindowController
    {
        explicit Controller(QWidget *window) { setWindow(window, false); }
    };
    QWidget owner;
    const QRect area = owner.screen()->availableGeometry();
    owner.setGeometry(QRect(area.topLeft() + QPoint(40, 40), QSize(500, 400)));
    owner.show();
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return owner.isVisible(); }));
    QWidget details(&owner, Qt::Window);
    details.resize(200, 100);
    Controller controller(&details);
    controller.showWindow();
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return details.isVisible(); }));
    EXPECT_LE((details.geometry().center() - owner.geometry().center()).manhattanLength(), 8)
        << details.geometry().x() << "," << details.geometry().y();

    controller.dismiss();
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return !details.isVisible(); }));
    details.setGeometry(QRect(area.topLeft() + QPoint(10, 20), details.size()));
    const QPoint left = details.geometry().topLeft();
    controller.showWindow();
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return details.isVisible(); }));
    EXPECT_LE((details.geometry().topLeft() - left).manhattanLength(), 8);
}

// New windows step down and right from the program's windows where they would open, so that
// none hides another (the downloads and the uploads window opened one after the other).
TEST(WindowPlacement, ANewWindowCascadesFromTheWindowsWhereItWouldOpen)
{
    struct Case
    {
        const char *name;
        QSize frame;
        QList<QRect> shown;
        int startSteps;
        QPoint expected;
    };
    const QRect area(0, 24, 1280, 976);
    const int step = windowCascadeStep;
    const QRect centred(380, 290, 520, 444);
    const Case cases[] = {
        {"nothing shown: centred", {520, 444}, {}, 0, centred.topLeft()},
        {"a window elsewhere: centred", {520, 444}, {QRect(0, 24, 300, 200)}, 0, centred.topLeft()},
        {"one there: a step on", {520, 444}, {centred}, 0, centred.topLeft() + QPoint(step, step)},
        {"two there: two steps on", {520, 444}, {centred, centred.translated(step, step)}, 0,
         centred.topLeft() + QPoint(2 * step, 2 * step)},
        {"same centre, another size", {400, 300}, {centred}, 0, QPoint(440, 362) + QPoint(step, step)},
        {"a smaller window under it: on until its corner shows", {520, 444}, {QRect(460, 340, 360, 120)}, 0,
         centred.topLeft() + QPoint(3 * step, 3 * step)},
        {"started a step off the centre", {520, 444}, {}, 1, centred.topLeft() + QPoint(step, step)},
        {"at the area's end: from its top left", {1240, 940}, {QRect(20, 42, 1240, 940)}, 0, QPoint(0, 24)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect frame = cascadedWindowFrame(c.frame, area, c.shown, c.startSteps);
        EXPECT_EQ(frame.topLeft(), c.expected) << frame.x() << "," << frame.y();
        EXPECT_EQ(frame.size(), c.frame);
        EXPECT_TRUE(area.contains(frame));
    }
}

// Two windows of the program opened one after the other do not stand on each other.
TEST(WindowPlacement, TheSecondWindowOpensOffTheFirst)
{
    struct Controller : WindowController
    {
        explicit Controller(QWidget *window) { setWindow(window, false); }
    };
    QWidget downloads;
    QWidget uploads;
    downloads.resize(420, 300);
    uploads.resize(420, 300);
    Controller first(&downloads);
    Controller second(&uploads);
    first.showWindow();
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return downloads.isVisible(); }));
    second.showWindow();
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return uploads.isVisible(); }));
    const QPoint offset = uploads.frameGeometry().topLeft() - downloads.frameGeometry().topLeft();
    EXPECT_GE(offset.manhattanLength(), windowCascadeStep) << offset.x() << "," << offset.y();
    EXPECT_TRUE(uploads.screen()->availableGeometry().contains(uploads.frameGeometry()));
}

// A window the user minimized comes back from the task bar when the program shows it again (a
// new start, a menu item): shown, raised and activated alone leave it there.
TEST(WindowPlacement, ShowingAMinimizedWindowBringsItBack)
{
    struct Controller : WindowController
    {
        explicit Controller(QWidget *window) { setWindow(window, false); }
    };
    QWidget projects;
    projects.resize(300, 200);
    Controller controller(&projects);
    controller.showWindow();
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return projects.isVisible(); }));
    projects.showMinimized();
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return projects.isMinimized(); }));

    controller.showWindow();
    EXPECT_FALSE(projects.isMinimized());
    EXPECT_TRUE(projects.isVisible());
}

} // namespace
