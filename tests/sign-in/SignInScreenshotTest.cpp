/*
 * Leads one window through the login, token, device check, registration and approval scenes and
 * saves a picture of each look. The scenes after login are reached by calling the controller's
 * show methods, so the pictures do not depend on how the service answers a sign-in. Busy looks are
 * taken directly after starting an action, with no wait in between. The helper shoot settles the
 * layout, saves, measures and records each path, and the test ends by checking that the recorded
 * files exist.
 */
#include "SignInWindowTestSupport.h"

#include "TestSupport.h"

#include "authenticate/AuthInitialViewController.h"
#include "quorvane/DeviceSecretRepogitory.h"
#include "sign-in/DeviceAuthStateCheckerViewController.h"
#include "sign-in/DeviceRegisterViewController.h"
#include "sign-in/LoginViewController.h"
#include "sign-in/TwoStepVerificationViewController.h"
#include "sign-in/ui/AuthenticateWindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QLayout>

using namespace ferrow;
using namespace ferrow::test;

// Renders every scene of the sign-in window, in each of its looks, to
// $FERROW_BINARY_DIR/screenshots/signin-*.png for a reviewer to look at.
class SignInScreenshotTest : public SignInWindowTest
{
protected:
    // Takes one picture of the window as it stands now. A failed assertion here leaves this
    // helper, not the calling test, so the later scenes are still tried.
    void shoot(const QString &name)
    {
        AuthenticateWindow *window = controller()->window();
        ASSERT_NE(window, nullptr);
        // A change of scene leaves layout requests in the event queue. They are delivered here
        // because the test does not run the event loop between two pictures, and the old geometry
        // would be drawn otherwise.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window->layout()->activate();
        // Follows the layout pass, since the size the window adjusts to comes from the updated
        // layout.
        window->adjustSize();
        const QString path = saveScreenshot(window, QStringLiteral("signin-") + name);
        // Reading the file back shows that it was written and can be decoded, and gives the size
        // to check.
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        // Every scene keeps the window at a desktop dialog's size.
        EXPECT_GE(image.width(), 400) << name.toStdString();
        EXPECT_LE(image.height(), 600) << name.toStdString();
        // Reached only when the image could be loaded, so a picture that failed is reported above
        // and not a second time at the end of the test.
        m_shots.append(path);
    }

    // Builds what the device scenes need to know about a finished sign-in, with the service's host
    // and demo account but without asking for a grant. The cast is there because devService() is
    // called from a const method.
    AuthenticateContext context() const
    {
        auto *self = const_cast<SignInScreenshotTest *>(this);
        return AuthenticateContext(serviceHost(),
                                   kvt::KVTAuthParameter(self->devService().demoLogin(), self->devService().demoPassword()),
                                   kvt::KVTOAuthCredential(QStringLiteral("token"), QStringLiteral("bearer"), std::nullopt,
                                                           std::nullopt, self->devService().demoLogin()));
    }

    QStringList m_shots;
};

// The order matters in places: a look such as "filled" or "sending" is the scene before it after
// one more action, so moving a picture changes what it shows.
TEST_F(SignInScreenshotTest, EveryScene)
{
    using Error = DeviceAuthorizationError;
    openController(true);

    shoot(QStringLiteral("login"));
    auto *login = controller()->currentSceneAs<LoginViewController>();
    login->setUsernameText(devService().demoLogin());
    login->setPasswordText(QStringLiteral("secret"));
    login->teamAction();
    shoot(QStringLiteral("login-team-account"));
    // Starts a real request whose answer is not awaited. The picture on the next line is meant to
    // show the form while it is busy.
    login->authenticateAction();
    shoot(QStringLiteral("login-busy"));

    controller()->showTwoStepVerificationVC(kvt::KVTAuthParameter(QStringLiteral("u"), QStringLiteral("p")),
                                            TwoStepVerificationViewController::hotpTokenType);
    shoot(QStringLiteral("two-step-hotp"));
    // Six characters make a complete token, so this picture differs from the one before it by more
    // than the text: signing in is now enabled.
    controller()->currentSceneAs<TwoStepVerificationViewController>()->setTokenText(QStringLiteral("123456"));
    shoot(QStringLiteral("two-step-hotp-filled"));
    controller()->showTwoStepVerificationVC(kvt::KVTAuthParameter(QStringLiteral("u"), QStringLiteral("p")),
                                            TwoStepVerificationViewController::totpTokenType);
    shoot(QStringLiteral("two-step-totp"));

    controller()->showInitialVC(context());
    // The check is started by hand, so the picture is taken with a check already begun.
    controller()->currentSceneAs<AuthInitialViewController>()->fetchAuthState();
    shoot(QStringLiteral("device-check"));

    controller()->showDeviceRegisterVC(context(), Error::noDeviceHasBeenRegistered);
    shoot(QStringLiteral("device-register"));
    controller()->currentSceneAs<DeviceRegisterViewController>()->submitAction();
    shoot(QStringLiteral("device-register-sending"));
    // Opens the registration scene again with another reason, which gives a fresh scene after the
    // sending one.
    controller()->showDeviceRegisterVC(context(), Error::deviceExistsButDigestWrong);
    shoot(QStringLiteral("device-register-digest-wrong"));

    // Stores a device secret under the same host and login that context() supplies, before the
    // approval scene is opened for that account.
    DeviceSecretRepogitory::shared().update(std::make_shared<const DeviceSecret>(
        QStringLiteral("digest"), std::nullopt, serviceHost(), devService().demoLogin()));
    controller()->showDeviceAuthStateCheckerVC(context());
    shoot(QStringLiteral("approval-wait"));
    // Calls the check directly, so the picture need not wait for the scene's own timer.
    controller()->currentSceneAs<DeviceAuthStateCheckerViewController>()->fetch();
    shoot(QStringLiteral("approval-wait-checking"));

    for (const QString &path : m_shots)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}
