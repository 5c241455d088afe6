#pragma once

#include "app/ProviderCommand.h"

#include "fileprovider/DomainHost.h"

#include <QString>

#include <functional>
#include <memory>

namespace ferrow::provider {

// Runs one command of the program against a domain, as the sync application and the system
// would: `register` does the sync application's share (the signed-in user into the shared
// container, the domain into the registry); the others start the domain's extension through a
// DomainHost and print what it answers, one line per item or change, fields separated by tabs.
// Output and the end run on the main thread.
class ProviderProgram
{
public:
    struct Output
    {
        std::function<void(const QString &line)> out;
        std::function<void(const QString &line)> err;
    };

    ProviderProgram(ProviderCommand command, fileprovider::ExtensionFactory factory, Output output);
    ~ProviderProgram();
    ProviderProgram(const ProviderProgram &) = delete;
    ProviderProgram &operator=(const ProviderProgram &) = delete;

    // `finished` receives the exit status; a watch goes on until the process ends.
    void start(std::function<void(int status)> finished);
    // Cancels the transfer or change in flight (it ends with status 130), or ends the program.
    void cancel();

    // "<16 hex digits>\t<ISO 8601 time>", and back from either form.
    static QString describeAnchor(const fileprovider::SyncAnchor &anchor);
    static std::optional<fileprovider::SyncAnchor> parseAnchor(const QString &text);
    // "<id>\t<folder|file>\t<size|->\t<name>[\t<decorations, comma-separated>]", the name
    // (and the identifier) printable().
    static QString describeItem(const fileprovider::Item &item);
    // A text of the service as one line that the terminal shows as it is: control characters
    // (C0, DEL, C1), the direction and line-separator marks and "\\" itself are written as
    // escapes ("\t", "\n", "\x1b", "\u202e", "\\"), so a name can neither drive the terminal nor
    // break the tab-separated lines.
    static QString printable(const QString &text);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ferrow::provider
