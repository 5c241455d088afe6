// The authentication screen: every error shows the same screen with the domain; Cancel ends the
// request as cancelled by the user; Authenticate leaves everything as it is.

#include "core/ActionStrings.h"
#include "core/ActionViewController.h"
#include "ui/AuthenticationViewController.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

using namespace ferrow;
using action::ActionViewController;
using action::AuthenticationViewController;

namespace {

// Drives the authentication model, and in the last test its window, with a request that records
// how it was ended. Each test makes a request from a Cancellations, hands it to an
// ActionViewController, acts on the model or the window's widgets, and reads the recorded reasons.
// An empty list means that the request is still open. The recorder must outlive the model, because
// the request's callback appends through a captured pointer to it; hence it is declared first.
struct Cancellations
{
    QList<Error> reasons;
    action::ActionRequest request(const QString &domain)
    {
        return {domain, [this](const Error &reason) { reasons.append(reason); }};
    }
};

} // namespace

TEST(AuthenticationScreenTest, EveryErrorShowsTheDomain)
{
    // Two different error domains and a default-constructed error: what the model shows must not
    // depend on the error it is given.
    const Error errors[] = {Error(QStringLiteral("NSFileProviderErrorDomain"), -1000), Error(QStringLiteral("NSCocoaErrorDomain"), 257),
                            Error()};
    for (const Error &error : errors) {
        Cancellations cancellations;
        ActionViewController model(cancellations.request(QStringLiteral("localhost:18080")));
        // The request already carries the domain, but the model shows none until prepareForError()
        // has run.
        EXPECT_EQ(model.domain(), QString());
        model.prepareForError(error);
        EXPECT_EQ(model.domain(), "localhost:18080");
        EXPECT_FALSE(model.isFinished());
    }
}

TEST(AuthenticationScreenTest, CancelEndsTheRequestOnceAsCancelledByTheUser)
{
    Cancellations cancellations;
    ActionViewController model(cancellations.request(QStringLiteral("ferrow.jp")));
    int finished = 0;
    QObject::connect(&model, &ActionViewController::finished, [&finished] { ++finished; });
    model.cancel();
    // A repeated cancel must have no effect: two calls, one recorded reason, one finished signal.
    model.cancel();
    ASSERT_EQ(cancellations.reasons.size(), 1);
    EXPECT_EQ(cancellations.reasons[0].domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(cancellations.reasons[0].code(), 3072);
    EXPECT_TRUE(cancellations.reasons[0].userInfo().isEmpty());
    EXPECT_EQ(finished, 1);
}

TEST(AuthenticationScreenTest, AuthenticateDoesNothing)
{
    Cancellations cancellations;
    ActionViewController model(cancellations.request(QStringLiteral("ferrow.jp")));
    model.prepareForError(Error());
    model.setUserName(QStringLiteral("demo"));
    model.setPassword(QStringLiteral("secret"));
    model.authenticate();
    EXPECT_FALSE(model.isFinished());
    EXPECT_TRUE(cancellations.reasons.isEmpty());
}

TEST(AuthenticationScreenTest, TheWindowShowsTheModelAndClosesOnCancel)
{
    // Fixes the language, so that the button's text can be compared with the English word.
    action::ActionStrings::setLanguage(QStringLiteral("en"));
    Cancellations cancellations;
    ActionViewController model(cancellations.request(QStringLiteral("localhost:18080")));
    model.prepareForError(Error());
    AuthenticationViewController window(&model);
    window.show();
    EXPECT_EQ(window.domainField()->text(), "localhost:18080");
    EXPECT_FALSE(window.domainField()->isEnabled());
    EXPECT_EQ(window.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.authenticateButton()->text(), "Authenticate");
    test::saveScreenshot(&window, QStringLiteral("file-provider-auth-empty"));

    window.userNameField()->setFocus();
    window.userNameField()->insert(QStringLiteral("demo"));
    window.passwordField()->insert(QStringLiteral("password"));
    // Raising textEdited by hand makes the inserted text count as typed by the user, whatever
    // insert() itself emits; the model is then expected to hold the name.
    Q_EMIT window.userNameField()->textEdited(window.userNameField()->text());
    Q_EMIT window.passwordField()->textEdited(window.passwordField()->text());
    EXPECT_EQ(model.userName(), "demo");
    test::saveScreenshot(&window, QStringLiteral("file-provider-auth-filled"));

    window.authenticateButton()->click();
    // Authenticate neither closes the window nor ends the request, so the Cancel click below still
    // has an open request to end.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(cancellations.reasons.isEmpty());

    window.cancelButton()->click();
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(cancellations.reasons.size(), 1);
    EXPECT_EQ(cancellations.reasons[0].code(), 3072);
}
