#include "ui/KeychainPrompts.h"

#include "core/Keychain.h"
#include "testing/MemoryKeychainBackend.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

using namespace ferrow;

namespace {

// The process's keychain on a locked memory keyring whose unlock the user cancels, the prompt
// check of a desktop program installed; both as they were afterwards.
class LockedKeyring
{
public:
    LockedKeyring()
        : m_original(Keychain::shared().backend())
    {
        Keychain::shared().setBackend(memory);
        keepKeychainPromptsAnswerable();
    }
    ~LockedKeyring()
    {
        Keychain::setPromptCheck(nullptr);
        Keychain::shared().setBackend(m_original);
    }

    std::shared_ptr<test::MemoryKeychainBackend> memory = std::make_shared<test::MemoryKeychainBackend>();

private:
    std::shared_ptr<KeychainBackend> m_original;
};

} // namespace

// An open menu holds the display's pointer and keyboard: the keyring's unlock dialog, shown then,
// could be neither clicked nor typed into, and the program waiting on it would never close the
// menu. A keychain call made while a menu is open (a submenu working out its items as the pointer
// reaches it) answers at once without asking; the first call once the menus have closed asks.
TEST(KeychainPrompts, AreNotShownWhileAMenuIsOpen)
{
    LockedKeyring keyring;
    Keychain &keychain = Keychain::shared();
    const QString service = QStringLiteral("Ferrow");
    ASSERT_EQ(keychain.save({service, QStringLiteral("alice"), {}, "pw", {}}), KeychainStatus::Success);
    keyring.memory->setLocked(true);

    QMenu menu;
    QMenu *submenu = menu.addMenu(QStringLiteral("Ferrow"));
    submenu->addAction(QStringLiteral("Sign Out"));
    std::optional<KeychainStatus> askedWhileOpen;
    QObject::connect(submenu, &QMenu::aboutToShow, [&] {
        KeychainStatus status;
        keychain.find(service, QStringLiteral("alice"), {}, &status);
        askedWhileOpen = status;
    });
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
    submenu->popup(menu.geometry().topRight());
    ASSERT_TRUE(test::waitUntil([&] { return submenu->isVisible(); }));
    ASSERT_TRUE(askedWhileOpen);
    EXPECT_EQ(*askedWhileOpen, KeychainStatus::InteractionNotAllowed);
    EXPECT_EQ(keyring.memory->prompts(), 0);

    submenu->close();
    menu.close();
    ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    // Not taken for a cancel: the user is asked now (and, in this keyring, cancels).
    KeychainStatus status;
    EXPECT_FALSE(keychain.find(service, QStringLiteral("alice"), {}, &status));
    EXPECT_EQ(status, KeychainStatus::UserCanceled);
    EXPECT_EQ(keyring.memory->prompts(), 1);
}
