// The program's alerts: a sheet on the window the user acts in, or, with none, an alert that
// comes to the front by itself; never a box left behind a window.

#include "application/ModalAlertPresenter.h"

#include "ui/Alert.h"

#include "TestSupport.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

TEST(AlertPresenterTest, AnAlertIsASheetOnTheActiveWindowOrComesToTheFrontAlone)
{
    // No alert outlives the test, whatever it finds.
    struct CloseAlerts
    {
        ~CloseAlerts()
        {
            while (QMessageBox *box = visibleMessageBox())
                delete box;
        }
    } closeAlerts;
    ModalAlertPresenter alerts;
    AlertPresenter::Request request;
    request.messageText = QStringLiteral("Could Not Connect to \u201cDesign\u201d");
    request.informativeText = QStringLiteral("The relay could not be started.");
    QList<int> responses;

    {
        QWidget projects;
        projects.setWindowTitle(QStringLiteral("Projects"));
        auto *layout = new QVBoxLayout(&projects);
        layout->addWidget(new QLabel(QStringLiteral("Recents")));
        projects.resize(480, 320);
        projects.show();
        projects.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &projects; }));

        alerts.runModal(request, [&](int response, bool) { responses << response; });
        QMessageBox *box = visibleMessageBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->parentWidget(), &projects);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->text(), request.messageText);
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == box; }));
        EXPECT_TRUE(QFileInfo::exists(saveScreenshot(box, QStringLiteral("alert-sheet"))));
        box->buttons().front()->click();
        ASSERT_TRUE(waitUntil([&] { return visibleMessageBox() == nullptr; }));
        EXPECT_EQ(responses, QList<int>{AlertFirstButtonReturn});
    }

    // No window of the program is active: the alert stands alone, in front.
    ASSERT_TRUE(waitUntil([] { return QApplication::activeWindow() == nullptr; }));
    alerts.runModal(request, [&](int response, bool) { responses << response; });
    QMessageBox *box = visibleMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == box; }));
    box->buttons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return visibleMessageBox() == nullptr; }));
    EXPECT_EQ(responses, (QList<int>{AlertFirstButtonReturn, AlertFirstButtonReturn}));
}

} // namespace
} // namespace ferrow::test
