// Keychain calls from a process of its own, so that a test can point it at a session bus of
// the test's own. Reads one command a line from standard input and answers each with the
// call's status number on a line of standard output:
//   save <service> <account> <data>
//   find <service> <account>
// A command prefixed "quiet" (quietsave, quietfind) runs within Keychain::WithoutPrompt.

#include "core/Keychain.h"
#include "core/SecretServiceKeychainBackend.h"

#include <QCoreApplication>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ferrow::Keychain keychain(std::make_shared<ferrow::SecretServiceKeychainBackend>());
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, service, account, data;
        words >> command >> service >> account >> data;
        const QString serviceName = QString::fromStdString(service);
        const QString accountName = QString::fromStdString(account);
        ferrow::KeychainStatus status = ferrow::KeychainStatus::Param;
        std::optional<ferrow::Keychain::WithoutPrompt> quiet;
        if (command.starts_with("quiet")) {
            quiet.emplace();
            command.erase(0, 5);
        }
        if (command == "save")
            status = keychain.save({serviceName, accountName, {}, QByteArray::fromStdString(data), {}});
        else if (command == "find")
            keychain.find(serviceName, accountName, {}, &status);
        std::cout << static_cast<int>(status) << std::endl;
    }
    return 0;
}
