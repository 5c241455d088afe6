/*
 * Runs the helper with its real Qt windows on an offscreen desktop and checks what a user would
 * meet: scenes, alerts, menus, the tray picture and the editing keys. The window tests build on
 * the shared fixture but replace its recording window with the program's. They typically prepare
 * the local service with a fault or a device state, set off a request by a scene change, a click
 * or a clock advance, and then wait for the scene or alert that follows. Timers on the manual
 * clock fire only when a test advances it, while replies are awaited with waitUntil(). The last
 * two tests use neither the fixture nor the service.
 */
#include "HelperTestSupport.h"

#include "AuthURLView.h"
#include "AuthURLViewController.h"
#include "EditingTextField.h"
#include "L10n.h"
#include "Logger.h"
#include "ProgramWindows.h"
#include "StatusItemController.h"
#include "StatusMenu.h"

#include "TestSupport.h"

#include "quorvane/DeviceSecretRepogitory.h"
#include "sign-in/DeviceAuthStateCheckerViewController.h"
#include "sign-in/LoginViewController.h"
#include "sign-in/TwoStepVerificationViewController.h"
#include "sign-in/ui/AuthenticateWindow.h"
#include "sign-in/ui/LoginView.h"

#include "DeviceEndpoints.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMap>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QPainter>

using namespace ferrow;
using namespace ferrow::authenticator;
using namespace ferrow::test;
using namespace std::chrono_literals;
using Scene = AuthenticateWindowController::Scene;
using ferrow::dev::Fault;

namespace {

// The helper with its own windows, offscreen.
class HelperWindowTest : public HelperTest
{
protected:
    void customizeOptions(AppDelegate::Options &options) override
    {
        // With real windows the fixture's sheets() stays empty: alerts are message boxes here,
        // found with openAlert() and answered by clicking their buttons.
        options.window.makeWindow = makeProgramWindow;
    }

    // Hides the base class's window(), which looks for a recording window. It searches the visible
    // top-level widgets, so a window that is closed but not yet deleted already counts as gone,
    // and tests wait on that.
    AuthenticateWindow *window() const
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *widget : windows) {
            if (auto *window = qobject_cast<AuthenticateWindow *>(widget); window && window->isVisible())
                return window;
        }
        return nullptr;
    }

    // Waits for a visible message box among the helper window's children and gives null if none
    // appears in time. The window is looked up again on each try, as it may open during the wait.
    // With several boxes visible the last one found wins.
    QMessageBox *openAlert() const
    {
        QMessageBox *found = nullptr;
        const bool shown = waitUntil([&] {
            const auto boxes = window() ? window()->findChildren<QMessageBox *>() : QList<QMessageBox *>();
            for (QMessageBox *box : boxes) {
                if (box->isVisible())
                    found = box;
            }
            return found != nullptr;
        });
        return shown ? found : nullptr;
    }

    void shoot(QWidget *widget, const QString &name)
    {
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // Pending layout requests are delivered and the layout is activated before adjustSize(),
        // so texts and fields changed just before the shot count in the window's size.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (widget->layout())
            widget->layout()->activate();
        widget->adjustSize();
        const QString path = saveScreenshot(widget, QStringLiteral("authenticator-") + name);
        // The picture is read back from its file, which proves that it was written and can be
        // decoded. A failed assertion leaves only this function; the calling test goes on, and the
        // path is not added to m_shots.
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_LE(image.height(), 600) << name.toStdString();
        m_shots.append(path);
    }

    // A copy of the signed-in context, for showing a scene directly. Both pointers are
    // dereferenced unchecked, so call it only once the sign-in has made an environment and a
    // context.
    AuthenticateContext context()
    {
        return *delegate().appEnvironment()->authContext();
    }

    QStringList m_shots;
};

// One walk through the screens in the order a user could meet them. The steps depend on each
// other: the service's state (token, restriction, device, permission) is changed between them and
// carries over to the next.
TEST_F(HelperWindowTest, EveryScreen)
{
    // Set before the login, so that the right password leads to the two-step screen instead of
    // straight on.
    devService().setOnetimeToken(QStringLiteral("hotp"), QStringLiteral("123456"));
    restrictDevices();
    launchWithURL();
    ASSERT_TRUE(waitForScene(Scene::login));
    ASSERT_TRUE(waitUntil([&] { return window() != nullptr; }));
    EXPECT_EQ(window()->windowTitle(), L10n::loginWindowTitle());
    shoot(window(), QStringLiteral("login"));
    auto *login = sceneAs<LoginViewController>();
    login->setUsernameText(devService().demoLogin());
    login->setPasswordText(devService().demoPassword());
    login->teamAction();
    shoot(window(), QStringLiteral("login-team-account"));

    login->authenticateAction();
    ASSERT_TRUE(waitForScene(Scene::twoStepVerification));
    shoot(window(), QStringLiteral("two-step"));
    sceneAs<TwoStepVerificationViewController>()->setTokenText(QStringLiteral("123456"));
    shoot(window(), QStringLiteral("two-step-filled"));
    sceneAs<TwoStepVerificationViewController>()->authenticateAction();

    // Signed in: the URL screen is refused (no device yet) and gives way to the registration.
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));
    shoot(window(), QStringLiteral("registration"));

    // A device waiting for approval, its secret stored.
    devService().addDevice(deviceUuid(), QStringLiteral("digest-1"), false);
    DeviceSecretRepogitory::shared().update(std::make_shared<const DeviceSecret>(
        QStringLiteral("digest-1"), std::nullopt, serviceHost(), devService().demoLogin()));
    controller()->showDeviceAuthStateCheckerVC(context());
    shoot(window(), QStringLiteral("polling"));
    // The reply is held back for 300 ms so that the running state lasts long enough to be seen by
    // the wait and photographed. times(1) lets later checks through undelayed.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url")).after(300ms).times(1));
    m_clock->advance(10s);
    ASSERT_TRUE(waitUntil([&] {
        // Asks the controller directly, as sceneAs() would record a test failure on each try that
        // finds another scene.
        auto *approval = controller()->currentSceneAs<DeviceAuthStateCheckerViewController>();
        return approval && approval->state() == DeviceAuthStateCheckerViewController::State::running;
    }));
    shoot(window(), QStringLiteral("polling-checking"));
    // The device is not permitted yet, so the check ends without a URL and the screen returns to
    // waiting. Here sceneAs() fits: leaving this screen would be a failure.
    ASSERT_TRUE(waitUntil([&] {
        return sceneAs<DeviceAuthStateCheckerViewController>()->state() == DeviceAuthStateCheckerViewController::State::initial;
    }));

    // Approved: the one-time URL, while it is asked for and once it is there.
    ferrow::dev::DeviceEndpoints::permit(devService().state(), devService().demoLogin());
    // Delayed again, this time to catch the URL screen while it is still loading. The permission
    // given above is what lets the same request now succeed.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url")).after(300ms).times(1));
    controller()->showAuthURLVC(context());
    shoot(window(), QStringLiteral("url-loading"));
    ASSERT_TRUE(waitUntil([&] { return sceneAs<AuthURLViewController>()->state() == AuthURLViewController::State::fetched; }));
    auto *urlView = qobject_cast<AuthURLView *>(window()->sceneView());
    ASSERT_NE(urlView, nullptr);
    EXPECT_TRUE(urlView->copyButton()->isVisible());
    EXPECT_EQ(urlView->descriptionLabel()->text(), L10n::deviceRestrictionAuthUrlLabelMain() + L10n::deviceRestrictionAuthUrlLabelSub());
    shoot(window(), QStringLiteral("url-fetched"));
    urlView->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), sceneAs<AuthURLViewController>()->deviceAuthenticationURL()->url);

    // The alerts: a device the administrator removed while waiting, the organisation without
    // device restriction.
    controller()->showDeviceAuthStateCheckerVC(context());
    // Replaces one reply only. It must be queued before the clock is advanced, because the advance
    // sets off the check that is to receive it.
    devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url"))
                                  .respondWithJson(401, refusal("device_exists_but_uuid_wrong"))
                                  .times(1));
    m_clock->advance(10s);
    QMessageBox *removed = openAlert();
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->text(), L10n::deviceRestrictionLabelNoDeviceHasBeenRegistered());
    shoot(removed, QStringLiteral("alert-device-removed"));
    removed->buttons().first()->click();
    ASSERT_TRUE(waitForScene(Scene::deviceRegister));

    // No fault is needed here: with the restriction off, the service itself refuses the URL, and
    // answering the alert leads back to the login.
    ferrow::dev::DeviceEndpoints::setDeviceRestriction(devService().state(), false);
    controller()->showAuthURLVC(context());
    QMessageBox *disabled = openAlert();
    ASSERT_NE(disabled, nullptr);
    EXPECT_EQ(disabled->text(), L10n::alertDeviceRestrictionDisabledAccount());
    shoot(disabled, QStringLiteral("alert-restriction-disabled"));
    disabled->buttons().first()->click();
    ASSERT_TRUE(waitForScene(Scene::login));

    for (const QString &path : m_shots)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

// The service cannot be reached on the one-time URL screen: one alert, then the screen says why
// and offers Sign Out and Try Again, and asks again by itself until the URL comes.
TEST_F(HelperWindowTest, AnUnreachableServiceLeavesTheURLScreenWithAWayForward)
{
    signInWithARegisteredDevice();
    ferrow::dev::DeviceEndpoints::permit(devService().state(), devService().demoLogin());

    // Makes just the next request for the URL fail with 503. Later ones are answered normally, so
    // it is called anew before each try that has to fail.
    const auto unreachable = [&] {
        devService().faults().add(Fault::on(QStringLiteral("GET"), QStringLiteral("/users/devices/auth_url")).respondWith(503).times(1));
    };
    unreachable();
    controller()->showAuthURLVC(context());
    QMessageBox *alert = openAlert();
    ASSERT_NE(alert, nullptr);
    alert->buttons().first()->click();
    // The scene and its view are kept across the automatic retry below, which therefore has to
    // recover on the same screen and not on a new one.
    auto *scene = sceneAs<AuthURLViewController>();
    ASSERT_EQ(scene->state(), AuthURLViewController::State::failed);
    auto *view = qobject_cast<AuthURLView *>(window()->sceneView());
    ASSERT_NE(view, nullptr);
    // Waited for separately, since the scene's state and the visible buttons need not change at
    // the same moment.
    ASSERT_TRUE(waitUntil([&] { return view->retryButton()->isVisible(); }));
    EXPECT_TRUE(view->logoutButton()->isVisible());
    EXPECT_TRUE(view->failureLabel()->isVisible());
    EXPECT_EQ(view->failureLabel()->text(), scene->failureText());
    EXPECT_FALSE(view->failureLabel()->text().isEmpty());
    EXPECT_FALSE(view->copyButton()->isVisible());
    shoot(window(), QStringLiteral("url-failed"));

    // The service is back: the next try, by itself, brings the URL; no second alert.
    m_clock->advance(AuthURLViewController::RetryInterval);
    ASSERT_TRUE(waitUntil([&] { return scene->state() == AuthURLViewController::State::fetched; }));
    EXPECT_TRUE(view->copyButton()->isVisible());
    EXPECT_FALSE(view->retryButton()->isVisible());
    EXPECT_FALSE(view->failureLabel()->isVisible());

    // Try Again asks at once; Sign Out leaves for the login.
    unreachable();
    controller()->showAuthURLVC(context());
    alert = openAlert();
    ASSERT_NE(alert, nullptr);
    alert->buttons().first()->click();
    // The screen was shown anew, so its view is fetched again; the earlier pointer belongs to the
    // previous showing.
    view = qobject_cast<AuthURLView *>(window()->sceneView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->retryButton()->isVisible(); }));
    // Queued before the click, so that the request made by Try Again fails as well and Sign Out
    // can be tried from the failed screen.
    unreachable();
    view->retryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sceneAs<AuthURLViewController>()->state() == AuthURLViewController::State::failed
                                       && view->retryButton()->isVisible(); }));
    view->logoutButton()->click();
    ASSERT_TRUE(waitForScene(Scene::login));
    // Leaving the screen must also stop its retry timer, or it would go on asking for a URL after
    // the sign-out.
    EXPECT_EQ(m_clock->activeTimerCount(), 0);
}

TEST_F(HelperWindowTest, OverlappedAddressOpensTheTeamFieldWithTheFocus)
{
    launchWithURL();
    ASSERT_TRUE(waitForScene(Scene::login));
    ASSERT_TRUE(waitUntil([&] { return window() != nullptr; }));
    auto *view = qobject_cast<LoginView *>(window()->sceneView());
    ASSERT_NE(view, nullptr);
    // Before the team field is opened the host cannot be edited and Tab leads from the password to
    // the host. Once it is open, the order becomes password, team account, host.
    EXPECT_FALSE(view->hostField()->isEnabled());
    EXPECT_FALSE(view->teamAccountField()->isVisible());
    EXPECT_EQ(view->passwordField()->nextInFocusChain(), view->hostField());

    // Stands in for the service's own answer to the sign-in, so the demo account need not really
    // have an overlapping address.
    devService().faults().add(Fault::on(QStringLiteral("POST"), QStringLiteral("/oauth/token"))
                                  .respondWithJson(400, refusal("cannot_login_with_overlapped_email"))
                                  .times(1));
    view->usernameField()->setText(devService().demoEmail());
    // setText() does not emit textEdited, which Qt sends only for a user's edits, so the test
    // emits it by hand to act as typing.
    Q_EMIT view->usernameField()->textEdited(devService().demoEmail());
    view->passwordField()->setText(QStringLiteral(" pass word "));
    Q_EMIT view->passwordField()->textEdited(QStringLiteral(" pass word "));
    ASSERT_TRUE(view->authenticateButton()->isEnabled());
    view->authenticateButton()->click();

    QMessageBox *alert = openAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), L10n::loginErrorCannotLoginWithOverlappedEmail());
    // Sent as typed, blanks and all.
    EXPECT_EQ(devService().log().last(QStringLiteral("POST"), QStringLiteral("/oauth/token"))->form.value(QStringLiteral("password")),
              QStringLiteral(" pass word "));
    alert->buttons().first()->click();
    ASSERT_TRUE(waitUntil([&] { return view->teamAccountField()->isVisible(); }));
    EXPECT_FALSE(view->teamButton()->isVisible());
    EXPECT_TRUE(view->hostField()->isEnabled());
    EXPECT_EQ(view->passwordField()->nextInFocusChain(), view->teamAccountField());
    EXPECT_EQ(view->teamAccountField()->nextInFocusChain(), view->hostField());
    // Asks the window which child holds its focus. hasFocus() would also need the window to be the
    // active one, which an offscreen run does not promise.
    EXPECT_TRUE(waitUntil([&] { return view->window()->focusWidget() == view->teamAccountField(); }));
}

TEST_F(HelperWindowTest, ClosingTheWindowKeepsTheProgramAndTheEnvironment)
{
    launchWithURL();
    ASSERT_TRUE(waitUntil([&] { return window() != nullptr; }));
    window()->close();
    // Both conditions count: the delegate has let go of the controller, and no helper window is
    // visible any more.
    ASSERT_TRUE(waitUntil([&] { return controller() == nullptr && window() == nullptr; }));
    EXPECT_TRUE(delegate().appEnvironment());

    // No link is handed over this time: the environment kept from the first one is enough to show
    // the login again.
    delegate().openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return window() != nullptr; }));
    EXPECT_EQ(controller()->scene(), Scene::login);
    // Escape cancels the login: the window closes.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window(), &escape);
    EXPECT_TRUE(waitUntil([&] { return controller() == nullptr; }));
}

TEST_F(HelperWindowTest, StatusMenuHasItsSixTaggedEntries)
{
    StatusItemController statusItem(delegate());
    const QList<QAction *> actions = [&] {
        QList<QAction *> entries;
        for (QAction *action : statusItem.statusMenu()->actions()) {
            if (!action->isSeparator())
                entries.append(action);
        }
        return entries;
    }();
    // Asserted rather than expected, because the loop below and the checks on actions[1] index by
    // position.
    ASSERT_EQ(actions.size(), 6);
    const QList<StatusMenu::Entry> entries = StatusMenu::entries();
    for (int i = 0; i < actions.size(); ++i) {
        // Each action carries its entry's number as its data, which ties it to the entry whatever
        // its text says.
        EXPECT_EQ(actions[i]->data().toInt(), int(entries[i]));
        EXPECT_EQ(actions[i]->text(), StatusMenu::title(entries[i]));
        EXPECT_EQ(actions[i]->isEnabled(), delegate().validateMenuItem(entries[i])) << entries[i];
    }
    EXPECT_FALSE(actions[1]->isEnabled()); // no window before a link
    // The offscreen desktop has no status area: the program still takes its links.
    EXPECT_FALSE(statusItem.install());
    launchWithURL();
    // Nobody opens the menu here, so the test itself asks for the entries to be checked against
    // the delegate's new state.
    statusItem.validateMenuItems();
    EXPECT_TRUE(actions[1]->isEnabled());
    EXPECT_FALSE(StatusItemController::statusItemImage().isNull());
}

// The program as it starts, on a desktop without a status area (the offscreen one has none).
class HelperWithoutStatusAreaTest : public HelperWindowTest
{
protected:
    // Takes the window and status item parts of the program's standard options and leaves the
    // others, such as the test's scheme service, as SetUp() made them. The window part is replaced
    // whole, including the clock set there. The quit callback only counts, since really quitting
    // would end the test run.
    void customizeOptions(AppDelegate::Options &options) override
    {
        const AppDelegate::Options program = standardOptions([this] { ++m_quits; });
        options.window = program.window;
        options.setUpStatusItem = program.setUpStatusItem;
    }

    // Quits asked for so far. The test raises it one step at a time: menu entry 1, Ctrl+Q in the
    // window 2, Ctrl+Q in an alert 3, closing the window 4.
    int m_quits = 0;
};

// Without a status area the helper's window is all it shows: the window's menu bar holds the
// status menu's commands (the log folder, about, quit), Ctrl+Q quits from the window and from its
// alerts, and closing the window ends the program instead of leaving it running unseen.
TEST_F(HelperWithoutStatusAreaTest, TheWindowHoldsTheMenuAndClosingItQuits)
{
    launchWithURL();
    ASSERT_TRUE(waitUntil([&] { return window() != nullptr; }));
    AuthenticateWindow *shown = window();
    // Only direct children are searched, so a menu bar nested in some inner widget would not pass
    // for the window's own.
    auto *bar = shown->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 1);
    QMenu *menu = bar->actions().first()->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QGuiApplication::applicationDisplayName());
    // Keyed by the entry's number, so keys() comes out sorted by it. The comparison below
    // therefore checks which commands are present, not their order in the menu.
    QMap<int, QAction *> entries;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries.insert(action->data().toInt(), action);
    }
    EXPECT_EQ(entries.keys(), (QList<int>{StatusMenu::openLog, StatusMenu::about, StatusMenu::quit}));
    EXPECT_TRUE(entries.value(StatusMenu::openLog)->isEnabled());
    EXPECT_TRUE(entries.value(StatusMenu::about)->isEnabled());
    entries.value(StatusMenu::openLog)->trigger();
    ASSERT_FALSE(m_urlOpener->urls().isEmpty());
    EXPECT_EQ(m_urlOpener->urls().last(), QUrl::fromLocalFile(Logger::logFolder()));
    shoot(shown, QStringLiteral("authenticator-without-status-area"));

    entries.value(StatusMenu::quit)->trigger();
    EXPECT_EQ(m_quits, 1);
    shown->activateWindow();
    // Keys go to the focused widget, as they would from a keyboard, or to the window itself if
    // nothing in it has the focus.
    QTest::keyClick(shown->focusWidget() ? shown->focusWidget() : shown, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(m_quits, 2);
    {
        // The alert has no parent, so nothing ties it to the helper's window: Ctrl+Q has to work
        // across the program and not just in the window with the menu bar. It is shown with
        // show(), as exec() would block the test, and is gone before the window is closed.
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Alert"), QStringLiteral("Something"), QMessageBox::Ok);
        alert.show();
        QTest::keyClick(&alert, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(m_quits, 3);
    }

    shown->close();
    EXPECT_TRUE(waitUntil([&] { return m_quits == 4; }));
}

// The tray icon reads on a light panel and on a dark one: on each, a good part of the picture
// stands out from the panel's colour, at the panel sizes.
TEST(StatusItemImageTest, ReadsOnLightAndDarkPanels)
{
    const QIcon icon = StatusItemController::statusItemImage();
    // Twelve combinations, each of three sizes on each of four panel colours.
    for (const int side : {16, 22, 24}) {
        for (const QColor panel : {QColor(Qt::black), QColor(0x30, 0x30, 0x30), QColor(Qt::white), QColor(0xe8, 0xe8, 0xe8)}) {
            QImage picture(side, side, QImage::Format_RGB32);
            picture.fill(panel);
            QPainter painter(&picture);
            icon.paint(&painter, picture.rect());
            painter.end();
            int standingOut = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    // Grey values run from 0 to 255, and a difference either way counts. On the
                    // 0x30 panel (grey 48) a pixel must be brighter than 128; on the 0xe8 one
                    // (grey 232) it must be darker than 152.
                    if (std::abs(qGray(picture.pixel(x, y)) - qGray(panel.rgb())) > 80)
                        ++standingOut;
                }
            }
            // More than a quarter of the square must stand out: over 64 pixels at 16 px, over 121
            // at 22 px and over 144 at 24 px.
            EXPECT_GT(standingOut, side * side / 4) << side << " px, panel " << panel.name().toStdString();
            // One size is enough for looking at, enlarged four times from 22 to 88 pixels. mid(1)
            // drops the "#" of the colour's name, so "#303030" ends the file name as "303030".
            if (side == 22) {
                QLabel shown;
                shown.setPixmap(QPixmap::fromImage(picture.scaled(88, 88)));
                shown.resize(88, 88);
                saveScreenshot(&shown, QStringLiteral("authenticator-tray-icon-on-") + panel.name().mid(1));
            }
        }
    }
}

TEST(EditingTextFieldTest, AnswersTheEditingKeysItself)
{
    // Sends a key the way Qt does: first a ShortcutOverride, by which a widget can claim the key
    // before shortcuts see it, then the key press itself. The result tells whether the field
    // claimed it, while the text shows what the press did.
    const auto key = [](QLineEdit &field, int code, Qt::KeyboardModifiers modifiers) {
        QKeyEvent override(QEvent::ShortcutOverride, code, modifiers);
        QApplication::sendEvent(&field, &override);
        QKeyEvent press(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(&field, &press);
        return override.isAccepted();
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

    SecureTextField password;
    QApplication::clipboard()->setText(QStringLiteral("s3cret"));
    EXPECT_TRUE(key(password, Qt::Key_V, ctrl));
    EXPECT_EQ(password.text(), QStringLiteral("s3cret"));
    // Ctrl-Alt-V is no editing key: the field's standard handling, which pastes nothing.
    password.clear();
    EXPECT_FALSE(key(password, Qt::Key_V, ctrl | Qt::AltModifier));
    EXPECT_EQ(password.text(), QString());

    // The checks below form a chain on one field: paste, undo to empty, redo, select all, copy,
    // cut. Each starts from the text and selection the previous one left.
    BasicTextField field;
    QApplication::clipboard()->setText(QStringLiteral("one time"));
    EXPECT_TRUE(key(field, Qt::Key_V, ctrl));
    EXPECT_EQ(field.text(), QStringLiteral("one time"));
    EXPECT_TRUE(key(field, Qt::Key_Z, ctrl));
    EXPECT_EQ(field.text(), QString());
    EXPECT_TRUE(key(field, Qt::Key_Z, ctrlShift));
    EXPECT_EQ(field.text(), QStringLiteral("one time"));
    EXPECT_TRUE(key(field, Qt::Key_A, ctrl));
    EXPECT_EQ(field.selectedText(), QStringLiteral("one time"));
    // Emptied so that the text found after Ctrl+C can only come from the copy and not from the
    // earlier paste.
    QApplication::clipboard()->clear();
    EXPECT_TRUE(key(field, Qt::Key_C, ctrl));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("one time"));
    // Works on the selection that Ctrl+A made and Ctrl+C left in place, so the whole text goes.
    EXPECT_TRUE(key(field, Qt::Key_X, ctrl));
    EXPECT_EQ(field.text(), QString());
}

} // namespace
