// The program's alerts: a sheet on the window the user acts in, or, with none, an alert that
// comes to the front by itself; never a box left behind a window.

#include "application/ModalAlertPresenter.h"

#include "support/localization/L10n.h"
#include "support/localization/LocalizedStringTable.h"
#include "ui/Alert.h"

#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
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

// A question whose subject changes while it is open: its message follows in the open box, and a
// box the caller closes answers nobody; the user's answer still reaches the handler.
TEST(AlertPresenterTest, AnOpenAlertsMessageFollowsAndTheCallerMayCloseItUnanswered)
{
    ModalAlertPresenter alerts;
    AlertPresenter::Request request;
    request.messageText = QStringLiteral("3 files from the mounted folder are still waiting to be uploaded");
    request.buttonTitles = {QStringLiteral("Sign Out"), QStringLiteral("Cancel")};
    QList<int> responses;
    const auto handler = [&](int response, bool) { responses << response; };

    const std::shared_ptr<AlertPresenter::OpenAlert> open = alerts.open(request, handler);
    ASSERT_TRUE(open);
    QPointer<QMessageBox> box = visibleMessageBox();
    ASSERT_TRUE(box);
    open->setMessageText(QStringLiteral("1 file from the mounted folder is still waiting to be uploaded"));
    EXPECT_EQ(box->text(), QStringLiteral("1 file from the mounted folder is still waiting to be uploaded"));
    EXPECT_TRUE(QFileInfo::exists(saveScreenshot(box, QStringLiteral("alert-followed"))));
    open->close();
    ASSERT_TRUE(waitUntil([&] { return !box; }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(responses.isEmpty());
    // Closed: the handle changes nothing any more.
    open->setMessageText(QStringLiteral("gone"));
    open->close();

    const std::shared_ptr<AlertPresenter::OpenAlert> answered = alerts.open(request, handler);
    box = visibleMessageBox();
    ASSERT_TRUE(box);
    box->buttons().front()->click();
    ASSERT_TRUE(waitUntil([&] { return !box; }));
    EXPECT_EQ(responses, QList<int>{AlertFirstButtonReturn});
    answered->close();
    EXPECT_EQ(responses, QList<int>{AlertFirstButtonReturn});
}

// A search result's project that fails to mount: the window's "try again" box is in front when
// the program's failure alert comes, and the window closes that box right after. The alert is a
// sheet on the window itself, so it stays: exactly one alert is left, the failure's.
TEST(AlertPresenterTest, AnAlertThatComesOverAnotherAlertBelongsToItsWindow)
{
    QWidget search;
    search.setWindowTitle(QStringLiteral("Search"));
    search.resize(480, 320);
    search.show();
    search.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &search; }));
    QPointer<QMessageBox> retry = Alert::standardAlertMessage(QStringLiteral("Connect the project and try again."),
                                                              AlertStyle::Informational)
                                      .makeMessageBox(&search);
    retry->open();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == retry; }));

    ModalAlertPresenter alerts;
    AlertPresenter::Request request;
    request.messageText = QStringLiteral("Could Not Connect \u201cPlans\u201d");
    request.informativeText = QStringLiteral("The connection to the file service could not start.");
    alerts.runModal(request, {});
    retry->done(0);
    ASSERT_TRUE(waitUntil([&] { return retry.isNull(); }));

    const auto shown = [] {
        QList<QMessageBox *> boxes;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                boxes.append(box);
        }
        return boxes;
    };
    ASSERT_EQ(shown().size(), 1);
    QMessageBox *failure = shown().front();
    EXPECT_EQ(failure->text(), request.messageText);
    EXPECT_EQ(failure->parentWidget(), &search);
    EXPECT_EQ(failure->windowModality(), Qt::WindowModal);
    // It is still there once everything queued has run.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(shown().size(), 1);
    delete failure;
}

// The icon tells a notice from a warning and a failure; the box that stops the alert from coming
// back speaks the program's language, as the rest of the alert does (Qt has no text of its own
// for it, and none of Qt's tables is loaded).
TEST(AlertPresenterTest, AnAlertShowsTheIconOfItsKindAndTheSuppressionBoxInTheProgramsLanguage)
{
    const struct {
        bool critical;
        bool informational;
        QMessageBox::Icon icon;
    } cases[] = {
        {false, true, QMessageBox::Information},
        {false, false, QMessageBox::Warning},
        {true, false, QMessageBox::Critical},
        {true, true, QMessageBox::Critical},
    };
    ModalAlertPresenter alerts;
    for (const auto &c : cases) {
        AlertPresenter::Request request;
        request.messageText = QStringLiteral("Evaluation mode: YES");
        request.critical = c.critical;
        request.informational = c.informational;
        request.showsSuppressionButton = true;
        alerts.runModal(request, {});
        QPointer<QMessageBox> box = visibleMessageBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), c.icon) << c.critical << c.informational;
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), L10n::text(QStringLiteral("alert.suppression_button.title")));
        delete box.data();
    }
    const auto english = LocalizedStringTable::load(QStringLiteral("en"));
    const auto japanese = LocalizedStringTable::load(QStringLiteral("ja"));
    ASSERT_TRUE(english && japanese);
    EXPECT_EQ(english->text(QStringLiteral("alert.suppression_button.title")), QStringLiteral("Do not show this message again"));
    EXPECT_EQ(japanese->text(QStringLiteral("alert.suppression_button.title")),
              QStringLiteral("\u4ECA\u5F8C\u3053\u306E\u30E1\u30C3\u30BB\u30FC\u30B8\u3092\u8868\u793A\u3057\u306A\u3044"));
}

} // namespace
} // namespace ferrow::test
