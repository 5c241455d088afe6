// The program's wiring of the upload list: Window ▸ Uploads opens the list before any upload.

#include "application/AppServices.h"
#include "support/AppNotification.h"
#include "support/localization/L10n.h"
#include "transfer/ui/TransferListViewController.h"
#include "transfer/ui/TransferListWindowController.h"

#include "core/NotificationCenter.h"

#include "TestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

// The route posts its announcement (the application delegate's showUploadListWindow()); the
// list's window had never been loaded, since nothing was uploaded in this run.
TEST(StandardServices, TheUploadListRouteOpensTheEmptyListBeforeAnyUpload)
{
    const AppServices services = AppServices::standard();
    TransferListWindowController &list = TransferListWindowController::shared();
    ASSERT_EQ(list.window(), nullptr);

    NotificationCenter::defaultCenter().post(AppNotification::openUploadListWindow());
    ASSERT_TRUE(waitUntil([&] { return list.isWindowVisible(); }));
    EXPECT_EQ(list.window()->windowTitle(), L10n::transferListWindowTitleUpload());
    const auto *rows = list.window()->findChild<TransferListViewController *>();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->behavior(), TransferBehavior::upload);
    EXPECT_EQ(rows->numberOfRows(), 0);
    EXPECT_FALSE(saveScreenshot(list.window(), QStringLiteral("upload-list-empty")).isEmpty());

    // Closed and asked for again: the loaded window shows itself, once.
    list.window()->close();
    NotificationCenter::defaultCenter().post(AppNotification::openUploadListWindow());
    EXPECT_TRUE(waitUntil([&] { return list.isWindowVisible(); }));
}

} // namespace
} // namespace ferrow::test
