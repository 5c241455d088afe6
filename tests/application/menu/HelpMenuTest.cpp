/*
 * Checks that two items of the Help menu show only while Alt is held in the open menu, and that
 * the evaluation mode item switches analytics. Key events are sent to the menu by hand, and the
 * modifiers held at opening come from a fixture field instead of the keyboard. Opening starts the
 * observing of keys and closing ends it, so the tests pair the two around the keys they send.
 */
#include "MenuTestSupport.h"

#include "application/menu/HelpMenu.h"

#include <QKeyEvent>
#include <QMenu>

using namespace ferrow;
using namespace ferrow::test;

namespace {

class HelpMenuTest : public MenuFixture
{
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        help = std::make_unique<HelpMenu>(routes.get());
        // The lambda reads the field at each call, so a test can change the modifiers between two
        // openings of the same menu.
        help->setModifierSource([this] { return modifiers; });
    }

    void TearDown() override
    {
        // The menu was given a bare pointer to the routes, so it goes before the base class
        // destroys them.
        help.reset();
        MenuFixture::TearDown();
    }

    // True only with both items shown; one hidden item is enough for false.
    bool hiddenItemsShown() const { return help->evaluationMode->isVisible() && help->forcedTokenRefresh->isVisible(); }

    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    std::unique_ptr<HelpMenu> help;
};

TEST_F(HelpMenuTest, HiddenItemsShowOnlyWhileAltIsHeld)
{
    open(help->menu());
    EXPECT_FALSE(help->evaluationMode->isVisible());
    EXPECT_FALSE(help->forcedTokenRefresh->isVisible());
    EXPECT_TRUE(help->help->isVisible());

    // Alt pressed and released while the menu is open.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    // The press carries no modifier and the release below still carries Alt, so the events' own
    // flags say the opposite of what must be shown after each.
    QCoreApplication::sendEvent(help->menu(), &press);
    EXPECT_TRUE(hiddenItemsShown());
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(help->menu(), &release);
    EXPECT_FALSE(hiddenItemsShown());
    // This menu was never put on the screen, so its closing is played by emitting the signal.
    Q_EMIT help->menu()->aboutToHide();
    EXPECT_FALSE(help->isObserving());

    // Alt already held as the menu opens; other modifiers do not count.
    modifiers = Qt::AltModifier | Qt::ShiftModifier;
    open(help->menu());
    EXPECT_TRUE(hiddenItemsShown());
    Q_EMIT help->menu()->aboutToHide();
    modifiers = Qt::ControlModifier | Qt::ShiftModifier;
    open(help->menu());
    EXPECT_FALSE(hiddenItemsShown());
}

// The menu as the user has it, open on the screen: Alt pressed in it shows the hidden items
// there and then, and its release hides them; the menu stays open throughout.
TEST_F(HelpMenuTest, AltInTheOpenMenuShowsTheItemsAndKeepsItOpen)
{
    QMenu *menu = help->menu();
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    ASSERT_TRUE(help->isObserving());
    EXPECT_FALSE(hiddenItemsShown());

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &press);
    // Lets posted events, such as a new layout, run before the open menu is looked at.
    QCoreApplication::processEvents();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(hiddenItemsShown());
    // An action without a place in the layout has an empty rectangle, so this shows that the open
    // menu made room for the item.
    EXPECT_FALSE(menu->actionGeometry(help->evaluationMode).isEmpty());

    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(menu, &release);
    QCoreApplication::processEvents();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(hiddenItemsShown());

    // Hiding a menu that is on the screen makes QMenu emit aboutToHide itself.
    menu->hide();
    EXPECT_FALSE(help->isObserving());
}

TEST_F(HelpMenuTest, KeysAfterClosingChangeNothing)
{
    open(help->menu());
    Q_EMIT help->menu()->aboutToHide();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(help->menu(), &press);
    EXPECT_FALSE(hiddenItemsShown());
    // Closing without an opening only logs.
    help->menuDidClose();
    EXPECT_FALSE(help->isObserving());
}

TEST_F(HelpMenuTest, EvaluationModeTogglesAnalyticsAndStatesBothFlags)
{
    // Analytics start enabled, so the first trigger turns them off and evaluation mode on. The two
    // flags in each alert are therefore opposites.
    help->evaluationMode->trigger();
    EXPECT_FALSE(routes->analyticsEnabled);
    help->evaluationMode->trigger();
    EXPECT_TRUE(routes->analyticsEnabled);
    ASSERT_EQ(routes->alerts.size(), 2);
    EXPECT_EQ(routes->alerts[0].messageText, QStringLiteral("Evaluation mode: true\n(Analytics enabled: false)"));
    EXPECT_EQ(routes->alerts[1].messageText, QStringLiteral("Evaluation mode: false\n(Analytics enabled: true)"));
    EXPECT_EQ(routes->alerts[0].alertStyle, AlertStyle::Informational);
}

} // namespace
