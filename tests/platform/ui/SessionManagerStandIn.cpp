// A session manager (XSMP over ICE, through libSM) for the session-end tests: it listens on the
// local transports only, prints "SESSION_MANAGER=<address>" for the program it manages, takes
// each client's registration and prints "registered" then. It ends abruptly, closing every
// connection without the protocol's goodbye, when its standard input ends or says "end", as a
// session manager that crashed or ended first.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

// libICE's transport layer: not listening on TCP keeps the stand-in off the network.
extern "C" int _IceTransNoListen(const char *protocol);

namespace {

// Filled by the main loop with each connection it accepts, and polled again from the next pass on.
std::vector<IceConn> g_connections;

// Standard output is a pipe when a test runs this program, and a pipe is fully buffered. Without
// the flush the test would wait for a line that is still sitting in this process.
void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Answers for two places: the procedure given to SmsInitialize and the one set on each listener.
// Both have to agree for a client without a cookie to get in.
Bool anyHost(char *)
{
    return True;
}

Status registerClient(SmsConn connection, SmPointer, char *previousId)
{
    // A client that resumes a session offers its earlier ID and keeps it. A null pointer marks a
    // new client, which gets a fresh ID.
    char *id = previousId ? previousId : SmsGenerateClientID(connection);
    const Status replied = SmsRegisterClientReply(connection, id);
    // Printed after the reply has been sent, so a test that reads this line can end the manager
    // knowing the registration was answered.
    say("registered");
    return replied;
}

void ignoreInteractRequest(SmsConn, SmPointer, int) {}
void ignoreInteractDone(SmsConn, SmPointer, Bool) {}
void ignoreSaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void ignoreSaveYourselfPhase2Request(SmsConn, SmPointer) {}
void ignoreSaveYourselfDone(SmsConn, SmPointer, Bool) {}
void ignoreCloseConnection(SmsConn, SmPointer, int, char **reasons) { SmFreeReasons(0, reasons); }
// libSM hands over ownership of the array and of each property in it, so both levels are released
// here although the content is ignored.
void ignoreSetProperties(SmsConn, SmPointer, int count, SmProp **properties)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}
// As with the properties, the callback owns the names: first each string, then the array that
// holds them.
void ignoreDeleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}
// A client asking for its properties expects an answer, so this handler sends an empty list
// instead of doing nothing.
void ignoreGetProperties(SmsConn connection, SmPointer) { SmsReturnProperties(connection, 0, nullptr); }

Status newClient(SmsConn, SmPointer, unsigned long *mask, SmsCallbacks *callbacks, char **)
{
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
            | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
            | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
            | SmsGetPropertiesProcMask;
    // Only the callback half of each entry is filled below. Clearing the structure leaves the
    // manager data pointers null, which suits the handlers, as they leave their SmPointer argument
    // unnamed.
    std::memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = ignoreInteractRequest;
    callbacks->interact_done.callback = ignoreInteractDone;
    callbacks->save_yourself_request.callback = ignoreSaveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = ignoreSaveYourselfPhase2Request;
    callbacks->save_yourself_done.callback = ignoreSaveYourselfDone;
    callbacks->close_connection.callback = ignoreCloseConnection;
    callbacks->set_properties.callback = ignoreSetProperties;
    callbacks->delete_properties.callback = ignoreDeleteProperties;
    callbacks->get_properties.callback = ignoreGetProperties;
    // A nonzero status accepts the client; zero would make libSM refuse the connection.
    return 1;
}

} // namespace

int main()
{
    // Has to come before IceListenForConnections, which opens the transports that are still
    // enabled at that moment.
    for (const char *protocol : {"tcp", "inet", "inet6"})
        _IceTransNoListen(protocol);
    char error[256] = {};
    if (!SmsInitialize("ferrow-tests", "1", newClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj *listeners = nullptr;
    // A successful call with no listener also counts as failure, since there would be no address
    // to print and nothing to accept from.
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    for (int i = 0; i < count; ++i)
        IceSetHostBasedAuthProc(listeners[i], anyHost);
    char *address = IceComposeNetworkIdList(count, listeners);
    // The prefix is 16 characters long, and the test cuts exactly that many to get the value for
    // the environment variable.
    say(("SESSION_MANAGER=" + std::string(address)).c_str());

    std::string input;
    for (;;) {
        // Rebuilt on each pass because connections are added over time. Slot 0 is standard input,
        // then come the listeners, then the connections: with two listeners and one connection,
        // slots 1 and 2 are listeners and slot 3 is the connection.
        std::vector<pollfd> watched{{STDIN_FILENO, POLLIN, 0}};
        for (int i = 0; i < count; ++i)
            watched.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        for (IceConn connection : g_connections)
            watched.push_back({IceConnectionNumber(connection), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        // Tests for any event, not just POLLIN: a closed pipe may report only a hang-up, and the
        // read then returns 0 and ends the loop.
        if (watched[0].revents) {
            char buffer[64];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                break;
            // Input is collected across reads, so "e" followed by "nd" is still recognised as the
            // command.
            input.append(buffer, size_t(got));
            if (input.find("end") != std::string::npos)
                break;
        }
        for (int i = 0; i < count; ++i) {
            if (!watched[size_t(1 + i)].revents)
                continue;
            IceAcceptStatus status;
            if (IceConn connection = IceAcceptConnection(listeners[i], &status))
                g_connections.push_back(connection);
        }
        for (size_t i = 0; i < g_connections.size(); ++i) {
            if (watched[size_t(1 + count) + i].revents)
                IceProcessMessages(g_connections[i], nullptr, nullptr);
        }
    }
    // Gone without a word: the clients' next read finds the connection closed.
    std::_Exit(0);
}
