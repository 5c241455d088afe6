/*
 * Drives the sign-in window through its real widgets: keys are sent to the fields, buttons are
 * clicked, and focus, visibility, enabled state and modality are read back. The view for the
 * current scene has to be fetched again after a scene change, since it is cast to that scene's own
 * type. Effects of a key or a click are checked at once, whereas those that need the service are
 * awaited. A separate test lays out a button row without the sign-in window and checks the room
 * around the titles.
 */
#include "SignInWindowTestSupport.h"

#include "TestSupport.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "support/authenticate/UserSecretInfo.h"
#include "support/localization/L10n.h"
#include "sign-in/DeviceAuthStateCheckerViewController.h"
#include "sign-in/DeviceRegisterViewController.h"
#include "sign-in/LoginViewController.h"
#include "sign-in/TwoStepVerificationViewController.h"
#include "sign-in/ui/AuthenticateWindow.h"
#include "sign-in/ui/BusyIndicator.h"
#include "sign-in/ui/DeviceAuthStateCheckerView.h"
#include "sign-in/ui/DeviceRegisterView.h"
#include "sign-in/ui/LoginView.h"
#include "sign-in/ui/SceneView.h"
#include "sign-in/ui/TwoStepVerificationView.h"

#include "DeviceEndpoints.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using namespace ferrow;
using namespace ferrow::test;
using Scene = AuthenticateWindowController::Scene;

namespace {

// Delivers a press and a release directly to the given widget, whether or not it has the focus.
// sendEvent returns after the event is handled and does not take ownership, so events on the stack
// are fine and the result can be checked on the next line.
void pressKey(QWidget *target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Enters text as key presses, so it passes through the field's own editing, which setText would
// skip. The text is added to what the field already holds. One event goes out per UTF-16 unit, so
// a character made of a surrogate pair would arrive as two halves.
void type(QLineEdit *field, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// Waits for a visible message box among the window's children and returns null if none appears in
// time, so callers have to check the result.
QMessageBox *openSheet(QWidget *window)
{
    QMessageBox *found = nullptr;
    const bool shown = waitUntil([&] {
        const auto boxes = window->findChildren<QMessageBox *>();
        // Looked up again at each poll, so a box that has gone in the meantime is not kept.
        found = boxes.isEmpty() ? nullptr : boxes.last();
        return found && found->isVisible();
    });
    // After a timeout the variable may still point to a box that never became visible, so the
    // outcome of the wait decides.
    return shown ? found : nullptr;
}

} // namespace

class SignInWidgetsTest : public SignInWindowTest
{
protected:
    AuthenticateWindow *window() const { return controller()->window(); }
    // Gives the current scene's view, or null when the window shows a scene of another type. A
    // null check after a scene change therefore also proves that the right view is up.
    template <typename View>
    View *view() const
    {
        return qobject_cast<View *>(window()->sceneView());
    }
};

TEST_F(SignInWidgetsTest, LoginFormFocusesTheFirstEmptyFieldAndReturnSubmits)
{
    openController(true);
    ASSERT_NE(window(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return window()->isVisible(); }));
    EXPECT_EQ(window()->windowTitle(), L10n::loginWindowTitle());
    auto *login = view<LoginView>();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->hostField()->text(), serviceHost());
    // The host is already filled in, so the user name is the first empty field. The window's own
    // focus widget is asked, which does not need the window to be the active one on the desktop.
    EXPECT_EQ(window()->focusWidget(), login->usernameField());
    EXPECT_FALSE(login->authenticateButton()->isEnabled());
    EXPECT_TRUE(login->authenticateButton()->isDefault());
    // isVisibleTo tells whether the widget itself is hidden within the window, independent of
    // whether the window is on screen.
    EXPECT_FALSE(login->teamAccountField()->isVisibleTo(window()));
    EXPECT_FALSE(login->signupArea()->isVisibleTo(window()));

    type(login->usernameField(), devService().demoLogin());
    type(login->passwordField(), devService().demoPassword());
    EXPECT_TRUE(login->authenticateButton()->isEnabled());
    // Return is sent to the password field, not to the button, so this covers the road through the
    // default button.
    pressKey(login->passwordField(), Qt::Key_Return);
    // The form must be busy as soon as the key is handled; these two checks run before the wait
    // lets an answer in.
    EXPECT_TRUE(login->progressIndicator()->isAnimating());
    EXPECT_FALSE(login->usernameField()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));
    EXPECT_TRUE(waitUntil([&] { return m_delegate->closed == 1; }));
}

TEST_F(SignInWidgetsTest, AlertsAreSheetsOnTheWindowAndEscapeCancels)
{
    openController(true);
    auto *login = view<LoginView>();
    // The field starts with the service's host and typing adds to it, so it is emptied first.
    login->hostField()->setText(QString());
    type(login->hostField(), QStringLiteral("unknown.example"));
    type(login->usernameField(), QStringLiteral("someone"));
    type(login->passwordField(), QStringLiteral("secret"));
    login->authenticateButton()->click();
    QMessageBox *sheet = openSheet(window());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), L10n::loginErrorLabelInvalidHostDomainName());
    // Window modality blocks the sign-in window alone and leaves the other windows of the
    // application usable.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    saveScreenshot(window(), QStringLiteral("signin-login-invalid-host-window"));
    saveScreenshot(sheet, QStringLiteral("signin-login-invalid-host-alert"));
    // The sheet is answered first, so the Escape below is meant for the window and not for the
    // alert.
    sheet->accept();

    pressKey(window(), Qt::Key_Escape);
    EXPECT_EQ(m_delegate->closed, 1);
}

TEST_F(SignInWidgetsTest, TwoStepFieldKeepsSixCharactersAndHidesPublishForTotp)
{
    // Set before signing in, because the password grant has to be refused for the token scene to
    // appear.
    devService().setOnetimeToken(QStringLiteral("totp"), QStringLiteral("135790"));
    openController(true);
    auto *login = view<LoginView>();
    type(login->usernameField(), devService().demoLogin());
    type(login->passwordField(), devService().demoPassword());
    login->authenticateButton()->click();
    ASSERT_TRUE(waitForScene(Scene::twoStepVerification));
    auto *twoStep = view<TwoStepVerificationView>();
    ASSERT_NE(twoStep, nullptr);
    EXPECT_FALSE(twoStep->publishOnetimeTokenButton()->isVisibleTo(window()));
    EXPECT_EQ(window()->focusWidget(), twoStep->onetimeTokenField());
    // Seven characters are typed and six are kept: "1357901" becomes "135790", the token the
    // service expects. The sign-in at the end succeeds because the extra character was dropped.
    type(twoStep->onetimeTokenField(), QStringLiteral("1357901"));
    EXPECT_EQ(twoStep->onetimeTokenField()->text(), QStringLiteral("135790"));
    EXPECT_TRUE(twoStep->authenticateButton()->isEnabled());
    pressKey(twoStep->onetimeTokenField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));
}

// Walks a restricted account from login through registration to the approval scene and on to
// authorization, checking at each stop which buttons the state permits.
TEST_F(SignInWidgetsTest, DeviceScenesFollowTheirState)
{
    restrictDevices();
    // A secret for this login is already stored, yet the registration scene must still say that no
    // device is registered.
    DeviceSecretRepogitory::shared().update(std::make_shared<const DeviceSecret>(
        QStringLiteral("stale"), std::nullopt, serviceHost(), devService().demoLogin()));
    openController(true, std::chrono::milliseconds(50));
    auto *login = view<LoginView>();
    type(login->usernameField(), devService().demoLogin());
    type(login->passwordField(), devService().demoPassword());
    login->authenticateButton()->click();
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));
    auto *reg = view<DeviceRegisterView>();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->messageLabel()->text(), L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
    EXPECT_TRUE(reg->submitButton()->isVisibleTo(window()));
    reg->submitButton()->click();
    // Logging out is blocked while the registration request is under way.
    EXPECT_FALSE(reg->logoutButton()->isEnabled());
    // Escape does not leave a scene that cannot be cancelled.
    pressKey(window(), Qt::Key_Escape);
    EXPECT_TRUE(window()->isVisible());
    ASSERT_TRUE(waitForScene(Scene::deviceAuthStateChecker));
    auto *wait = view<DeviceAuthStateCheckerView>();
    ASSERT_NE(wait, nullptr);
    // The logout button is off during a check and on again after it. Seeing it go off and then on
    // shows that a whole check ran and that the scene is still waiting.
    ASSERT_TRUE(waitUntil([&] { return !wait->logoutButton()->isEnabled(); }));
    EXPECT_TRUE(wait->progressLabel()->isVisibleTo(window()));
    ASSERT_TRUE(waitUntil([&] { return wait->logoutButton()->isEnabled(); }));
    // Grants the permission in the service's state. The test starts no check itself, so
    // authorization can come only from the scene asking again.
    ferrow::dev::DeviceEndpoints::permit(devService().state(), devService().demoLogin());
    ASSERT_TRUE(waitUntil([&] { return m_delegate->authorized == 1; }));
}

TEST_F(SignInWidgetsTest, TheCloseButtonClosesEveryScene)
{
    restrictDevices();
    openController(true);
    // Opens the approval scene directly. It is a scene with a running timer, so closing it has
    // something to stop.
    controller()->showDeviceAuthStateCheckerVC(AuthenticateContext(
        serviceHost(), kvt::KVTAuthParameter(QStringLiteral("u"), QStringLiteral("p")), kvt::KVTOAuthCredential()));
    auto *wait = controller()->currentSceneAs<DeviceAuthStateCheckerViewController>();
    // Without this the last check of the test would also pass for a timer that had never started.
    ASSERT_TRUE(wait->isTimerRunning());
    window()->close();
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(m_delegate->closed, 1);
    // The scene object is read after the window has closed, so closing must not destroy it at
    // once. A timer left running would go on asking the service for a window that is gone.
    EXPECT_FALSE(wait->isTimerRunning());
}

// A row button keeps room on both sides of a long title, in a row that lays it out.
TEST(SceneViewButtonTest, ALongTitleNeverTouchesItsButtonsEdges)
{
    QWidget row;
    QPushButton *copy = SceneView::makeButton(&row);
    QPushButton *open = SceneView::makeButton(&row, true);
    copy->setText(QStringLiteral("Copy URL"));
    open->setText(QStringLiteral("Open in Browser"));
    auto *layout = SceneView::makeButtonRow({}, {copy, open});
    row.setLayout(layout);
    // The row is asked to be 200 pixels wide, and the layout has to share that out without
    // squeezing a title.
    row.resize(200, 40);
    row.show();
    // Showing the row and processing events gives the buttons their final geometry. Widths read
    // before this would not be the laid-out ones.
    QApplication::processEvents();
    for (QPushButton *button : {copy, open}) {
        // Measured with the button's own font. The padding counts on both sides, so a title 100
        // pixels wide needs 100 plus twice the constant.
        const int title = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_GE(button->width(), title + 2 * SceneView::ButtonTitlePadding) << button->text().toStdString();
    }
    saveScreenshot(&row, QStringLiteral("signin-row-buttons"));
}
