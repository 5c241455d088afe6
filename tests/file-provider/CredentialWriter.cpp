// What FerrowOSX leaves in the session's keychain at a sign-in and a sign-out, from a process of
// its own (on the bus it is given), for a provider that runs in another session than the test's:
//   credential_writer <host> <login> <access token> <refresh token>   the shared credential, and
//                                                                       the notice that it changed
//   credential_writer <host>                                           the credential deleted

#include "KVTOAuthCredential.h"

#include <QCoreApplication>
#include <QDateTime>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 1)
        return kvt::FerrowCredential::deleteCredentialWithIdentifier(arguments.at(0)) ? 0 : 1;
    if (arguments.size() != 4)
        return 2;
    const kvt::KVTOAuthCredential credential(arguments.at(2), QStringLiteral("bearer"), arguments.at(3),
                                             QDateTime::currentDateTimeUtc().addSecs(3600), arguments.at(1));
    return kvt::FerrowCredential::setCredential(credential, arguments.at(0)) ? 0 : 1;
}
