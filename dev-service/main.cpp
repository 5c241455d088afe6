// ferrow-dev-service: the local stand-in of the service, as a program.
//
//   ferrow-dev-service --demo --port 18080 --data build/dev-service-data
//
// The first line on standard output is "listening on <port>"; scripts wait for it.

#include "AfpTlsEndpoint.h"
#include "DevService.h"
#include "GeneratedContent.h"
#include "DeviceEndpoints.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <optional>

namespace {

void print(const QString &line)
{
    // The line goes out in one call, which locks the stream, so lines printed by different threads
    // do not mix.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    // Standard output is buffered in blocks when it is a pipe or a file; without the flush a
    // script waiting for the port line would not see it.
    std::fflush(stdout);
}

void printError(const QString &line)
{
    // Errors stay off standard output, where scripts look for the port line; stderr is unbuffered,
    // so no flush is needed.
    std::fputs(qPrintable(QStringLiteral("ferrow-dev-service: ") + line + QLatin1Char('\n')), stderr);
}

// The program's options: defined on the parser, then read into Options.
void defineOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the Ferrow service, on loopback only."));
    parser.addHelpOption();
    // The default "0" lets readOptions() parse the value even when the option is not given. Number
    // options without a default, such as push-port, are read only after isSet().
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port on 127.0.0.1 and ::1; 0 picks a free one."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
        QStringLiteral("Folder of the service's state (issued grants)."), QStringLiteral("DIR"));
    const QCommandLineOption demoOption(QStringLiteral("demo"),
        QStringLiteral("Load the demo data (%1).").arg(ferrow::dev::DevService::demoDataDir()));
    const QCommandLineOption loadOption(QStringLiteral("load"),
        QStringLiteral("Load data documents from a JSON file or a folder of them (repeatable)."), QStringLiteral("PATH"));
    const QCommandLineOption pushPortOption(QStringLiteral("push-port"),
        QStringLiteral("Port of the push service (WebSocket) on 127.0.0.1 and ::1; default: the port + 1 (a free one with port 0)."),
        QStringLiteral("N"));
    const QCommandLineOption gatewayPortOption(QStringLiteral("gateway-port"),
        QStringLiteral("Also serve the large-file gateway stand-in on this port of 127.0.0.1 and ::1 (6125 is the gateway's own; 0 picks a free one)."),
        QStringLiteral("N"));
    const QCommandLineOption transferPortOption(QStringLiteral("transfer-port"),
        QStringLiteral("Port of the large-file transfer server the gateway moves data with; default: a free one."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption gatewayBuildOption(QStringLiteral("gateway-build"),
        QStringLiteral("Build number the gateway stand-in reports as its own (420, the published release, by default; 419 shows the update prompt)."),
        QStringLiteral("N"));
    const QCommandLineOption approveDevicesOption(QStringLiteral("approve-devices"),
        QStringLiteral("Permit registered devices at once (no administrator approval; POST /dev/devices/approval flips it)."));
    const QCommandLineOption restrictDevicesOption(QStringLiteral("restrict-devices"),
        QStringLiteral("Turn the first enterprise's device restriction on (POST /dev/devices/restriction flips it)."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not print a line per request."));
    const QCommandLineOption afpPortOption(QStringLiteral("afp-port"),
        QStringLiteral("Also serve the AFP endpoint (TLS with the development certificate) on this port."), QStringLiteral("N"));
    const QCommandLineOption transferRateOption(QStringLiteral("transfer-rate"),
        QStringLiteral("Most bytes per second of each storage upload and download (500K, 2M, ...); none by default."),
        QStringLiteral("RATE"));
    const QCommandLineOption latencyOption(QStringLiteral("latency"),
        QStringLiteral("Delay every answer by MS milliseconds, as a distant service would; 0 (the default) adds nothing."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption demoBulkOption(QStringLiteral("demo-bulk"),
        QStringLiteral("Add a folder \"Bulk\" of N generated files to the demo user's own folder (for the item search)."),
        QStringLiteral("N"));
    // readOptions() finds the values by name, so an option renamed here must be renamed there too;
    // the parser reports an unknown name as not set.
    parser.addOptions({demoBulkOption});
    parser.addOptions({portOption, pushPortOption, gatewayPortOption, gatewayBuildOption, transferPortOption, dataOption, demoOption, loadOption,
                       approveDevicesOption, restrictDevicesOption, quietOption, afpPortOption, transferRateOption, latencyOption});
}

// Ports are kept as uint so that they can be checked against 65535 before they are narrowed: cast
// straight to quint16, 70000 would become 4464.
struct GatewayOptions
{
    uint port = 0;
    uint transferPort = 0;
    // Empty keeps the version the gateway reports by itself.
    std::optional<int> build;
};

// The command line as plain values, filled by readOptions() and then only read. An empty optional
// means the option was not given, which differs from one given with an empty value: an empty
// demo-bulk is refused as a count.
struct Options
{
    uint port = 0;
    uint pushPort = 0;
    // Bytes per second; 0 sets no limit.
    qint64 transferRate = 0;
    uint latency = 0;
    std::optional<GatewayOptions> gateway;
    std::optional<QString> dataDir;
    bool demo = false;
    QStringList loads;
    std::optional<QString> demoBulk; // checked when the data is loaded
    bool approveDevices = false;
    bool restrictDevices = false;
    bool quiet = false;
    std::optional<QString> afpPort; // checked when the endpoint starts
};

// The gateway's ports and build, when asked for; none (with the error printed) for a bad value.
std::optional<GatewayOptions> readGatewayOptions(const QCommandLineParser &parser)
{
    bool portOk = false;
    bool transferPortOk = false;
    GatewayOptions gateway;
    // toUInt() answers 0 for text that is not a number, so only the flag tells "abc" from a real
    // "0". A negative number fails as well.
    gateway.port = parser.value(QStringLiteral("gateway-port")).toUInt(&portOk);
    gateway.transferPort = parser.value(QStringLiteral("transfer-port")).toUInt(&transferPortOk);
    if (!portOk || !transferPortOk || gateway.port > 65535 || gateway.transferPort > 65535) {
        printError(QStringLiteral("invalid gateway or transfer port"));
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("gateway-build"))) {
        bool buildOk = false;
        // The optional is filled even when the text does not parse, so the check below may
        // dereference it; a bad value then drops the whole result.
        gateway.build = parser.value(QStringLiteral("gateway-build")).toInt(&buildOk);
        if (!buildOk || *gateway.build < 0) {
            printError(QStringLiteral("invalid gateway build: %1").arg(parser.value(QStringLiteral("gateway-build"))));
            return std::nullopt;
        }
    }
    return gateway;
}

// The options given; none (with the error printed) when a value is not valid.
std::optional<Options> readOptions(const QCommandLineParser &parser)
{
    Options options;
    bool portOk = false;
    options.port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    if (!portOk || options.port > 65535) {
        printError(QStringLiteral("invalid port: %1").arg(parser.value(QStringLiteral("port"))));
        return std::nullopt;
    }
    // Port 18080 gives push port 18081. After 65535 there is no next port, and with port 0 the
    // real one is not known yet, so both leave the choice open with 0.
    options.pushPort = options.port == 0 || options.port == 65535 ? 0 : options.port + 1;
    if (parser.isSet(QStringLiteral("push-port"))) {
        options.pushPort = parser.value(QStringLiteral("push-port")).toUInt(&portOk);
        if (!portOk || options.pushPort > 65535) {
            printError(QStringLiteral("invalid push port: %1").arg(parser.value(QStringLiteral("push-port"))));
            return std::nullopt;
        }
    }
    if (parser.isSet(QStringLiteral("transfer-rate"))) {
        // A negative rate is how parseRate() reports text it cannot read.
        options.transferRate = ferrow::dev::TransferPacer::parseRate(parser.value(QStringLiteral("transfer-rate")));
        if (options.transferRate < 0) {
            printError(QStringLiteral("invalid transfer rate: %1").arg(parser.value(QStringLiteral("transfer-rate"))));
            return std::nullopt;
        }
    }
    bool latencyOk = false;
    options.latency = parser.value(QStringLiteral("latency")).toUInt(&latencyOk);
    // The limit is ten minutes; a negative delay already fails the unsigned parse.
    if (!latencyOk || options.latency > 600000) {
        printError(QStringLiteral("invalid latency: %1 (milliseconds, at most 600000)").arg(parser.value(QStringLiteral("latency"))));
        return std::nullopt;
    }
    // The transfer port and the gateway build are read and checked only when a gateway port is
    // given. Without one, gateway stays empty and configure() skips these settings.
    if (parser.isSet(QStringLiteral("gateway-port"))) {
        options.gateway = readGatewayOptions(parser);
        if (!options.gateway)
            return std::nullopt;
    }
    // The parser answers an empty string for an option that is not set; this keeps "not given"
    // apart from "given but empty".
    const auto optional = [&parser](const char *name) {
        return parser.isSet(QLatin1String(name)) ? std::optional<QString>(parser.value(QLatin1String(name))) : std::nullopt;
    };
    options.dataDir = optional("data");
    options.demo = parser.isSet(QStringLiteral("demo"));
    // All --load values in command-line order, which is the order loadData() loads them in.
    options.loads = parser.values(QStringLiteral("load"));
    options.demoBulk = optional("demo-bulk");
    options.approveDevices = parser.isSet(QStringLiteral("approve-devices"));
    options.restrictDevices = parser.isSet(QStringLiteral("restrict-devices"));
    options.quiet = parser.isSet(QStringLiteral("quiet"));
    options.afpPort = optional("afp-port");
    return options;
}

// Runs before the service starts. The casts to quint16 lose nothing, because readOptions() lets no
// port above 65535 through.
void configure(ferrow::dev::DevService &service, const Options &options)
{
    service.setPushPort(quint16(options.pushPort));
    if (options.gateway) {
        service.setGatewayPort(quint16(options.gateway->port));
        // Build 419 makes the version "4.1.419" and the number 419.
        if (options.gateway->build)
            service.gateway().setVersion(QStringLiteral("4.1.%1").arg(*options.gateway->build), *options.gateway->build);
        service.setTransferPort(quint16(options.gateway->transferPort));
        service.gateway().log().setCapacity(500);
        service.transferPeer().log().setCapacity(500);
    }
    // A long-running service keeps a bounded log: the newest requests, and of each body only
    // its beginning.
    service.log().setCapacity(500);
    service.log().setBodyLimit(64 * 1024);
    service.setTransferRate(options.transferRate);
    service.setLatency(std::chrono::milliseconds(options.latency));
}

// Loads the data asked for and sets the service's state up; answers the exit code of a failure,
// 0 when all went well.
int loadData(ferrow::dev::DevService &service, const Options &options)
{
    QString error;
    if (options.demo && !service.loadDemoData(&error)) {
        printError(error);
        return 1;
    }
    // Only the program's demo: tests walk the demo folders and bring a smaller one of their own.
    if (options.demo)
        service.state().merge(ferrow::dev::GeneratedContent::largeFileDocument());
    // Stops at the first document that does not load; the data loaded before it stays in the
    // state, but main() then exits without starting the service.
    for (const QString &path : options.loads) {
        if (!service.loadData(path, &error)) {
            printError(error);
            return 1;
        }
    }
    // A bad count answers 2, the code main() uses for invalid options, while 1 stands for data
    // that does not load. A count of 0 is accepted.
    if (options.demoBulk) {
        bool countOk = false;
        const int count = options.demoBulk->toInt(&countOk);
        if (!countOk || count < 0) {
            printError(QStringLiteral("invalid bulk count: %1").arg(*options.demoBulk));
            return 2;
        }
        service.state().merge(ferrow::dev::GeneratedContent::bulkDocument(count));
    }
    // The device switches come after all the data, since they change the state it leaves behind:
    // the restriction, for one, applies to the first enterprise, which the documents may bring.
    if (options.approveDevices)
        ferrow::dev::DeviceEndpoints::setApprovalRequired(service.state(), false);
    if (options.restrictDevices)
        ferrow::dev::DeviceEndpoints::setDeviceRestriction(service.state(), true);
    if (options.dataDir && !service.setDataDir(*options.dataDir, &error))
        printError(error); // an unreadable state file only loses earlier sign-ins
    // A subfolder of its own, because the transfer peer empties its storage folder at start and
    // would otherwise take the service's state with it. It has to be set before that start.
    if (options.dataDir) // large objects belong on disk, not in a memory-backed /tmp
        service.transferPeer().setStorageDir(QDir(*options.dataDir).filePath(QStringLiteral("vorta-objects")));
    return 0;
}

// Paths only, their secret parts redacted: queries may carry tokens, and bodies carry
// passwords.
void printRequest(const ferrow::dev::LoggedRequest &request)
{
    // All four values go into one arg() call. Chained calls would take the "%2" in a path like
    // "/a%2Fb" for a place marker and put the status there.
    print(QStringLiteral("%1 %2 %3 -> %4")
              .arg(request.time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                   request.method, request.printablePath(),
                   request.dropped ? QStringLiteral("dropped") : QString::number(request.status)));
    // Files of a streamed form: by name, size and SHA-1, never their bytes.
    for (const ferrow::dev::FormPart &part : request.parts) {
        // Parts without a digest are passed over.
        if (part.sha1.isEmpty())
            continue;
        QString name = part.filename;
        // A line break in a file name would otherwise start an output line of its own; it is
        // printed as the two characters "\n" instead.
        name.replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        print(QStringLiteral("  file \"%1\" %2 bytes sha1 %3").arg(name).arg(part.size).arg(QString::fromLatin1(part.sha1)));
    }
}

// The session observer that startAfp() sets. A completed handshake prints the protocol and the
// server name, "-" standing for an empty one; a failed handshake prints its error instead.
void printAfpSession(const ferrow::dev::AfpTlsSession &session)
{
    print(session.handshakeCompleted
              ? QStringLiteral("%1 AFP TLS session from %2 (%3, server name %4) closed: no AFP file service here")
                    .arg(session.time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz")), session.peer,
                         session.protocol, session.serverName.isEmpty() ? QStringLiteral("-") : session.serverName)
              : QStringLiteral("%1 AFP TLS session from %2 failed: %3")
                    .arg(session.time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz")), session.peer, session.error));
}

// Starts the AFP endpoint on the port given; false (with the error printed) when it cannot.
bool startAfp(ferrow::dev::AfpTlsEndpoint &afp, const QString &portText)
{
    QString error;
    bool afpPortOk = false;
    const uint afpPort = portText.toUInt(&afpPortOk);
    // The checks run from left to right, so start() is reached only with a port that survives the
    // cast to quint16.
    if (!afpPortOk || afpPort > 65535 || !afp.start(quint16(afpPort), &error)) {
        printError(afpPortOk ? error : QStringLiteral("invalid AFP port: %1").arg(portText));
        return false;
    }
    afp.setSessionObserver(printAfpSession);
    print(QStringLiteral("AFP endpoint (TLS, development certificate): localhost:%1").arg(afp.port()));
    return true;
}

void printUsers(const ferrow::dev::DevService &service, const Options &options)
{
    // Only the shipped demo password is shown; data loaded otherwise keeps its passwords.
    const bool showPasswords = options.demo && options.loads.isEmpty();
    // One flag covers the whole list: as soon as a --load is given, the demo users' passwords are
    // hidden too.
    for (const QJsonValue &user : service.state().value(QStringLiteral("users")).toArray()) {
        const QJsonObject object = user.toObject();
        const auto enterprise = service.state().enterpriseOfUser(object);
        // Of the one-time token only its kind is printed, not the token. A user without one reads
        // as "none", because a missing object turns into an empty one and toString() falls back to
        // its default.
        print(QStringLiteral("user: %1  password: %2  enterprise: %3  one-time token: %4")
                  .arg(object.value(QStringLiteral("login")).toString(),
                       showPasswords ? object.value(QStringLiteral("password")).toString() : QStringLiteral("(not shown)"),
                       enterprise ? enterprise->value(QStringLiteral("account")).toString() : QStringLiteral("-"),
                       object.value(QStringLiteral("onetime_token")).toObject().value(QStringLiteral("kind")).toString(QStringLiteral("none"))));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Block the stop signals before any thread starts, so that only sigwait() below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // Threads inherit the mask of the thread that starts them, so the service's threads block
    // these signals too. One that arrives during startup stays pending until sigwait() takes it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection or pipe the other end has closed then fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Request bodies arrive in buffers that grow to their full size; with a fixed mapping
    // threshold every large one is mapped on its own and returned when freed, instead of
    // raising the threshold and staying behind in a worker's arena.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Free memory at the top of the heap goes back to the system once it exceeds 1 MiB.
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);

    // main() runs no event loop and ends in sigwait(), so nothing may rely on queued signals or
    // timers of the main thread.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ferrow-dev-service"));
    QCommandLineParser parser;
    defineOptions(parser);
    // Prints the help or an unknown option's error and exits by itself, so what follows sees only
    // options that were defined.
    parser.process(app);
    const std::optional<Options> options = readOptions(parser);
    if (!options)
        return 2;

    // The order below matters: settings, data and the observer are in place before start(), so
    // that the first request already finds them.
    ferrow::dev::DevService service;
    configure(service, *options);
    if (const int failed = loadData(service, *options))
        return failed;
    if (!options->quiet)
        service.setRequestObserver(printRequest);

    QString error;
    if (!service.start(quint16(options->port), &error)) {
        printError(error);
        return 1;
    }
    // The port comes from the service, since with --port 0 the option does not tell which one was
    // picked. Scripts expect this line first, so startup code added above must not call print().
    print(QStringLiteral("listening on %1").arg(service.port()));
    print(QStringLiteral("push: %1 (app key %2)").arg(service.push().url(), service.push().app().key));
    if (service.gateway().isRunning()) {
        print(QStringLiteral("large-file gateway: %1  transfer server: port %2")
                  .arg(service.gateway().baseUrl()).arg(service.transferPeer().port()));
    }
    ferrow::dev::AfpTlsEndpoint afp;
    // The service is already running here, so it is stopped before the program gives up.
    if (options->afpPort && !startAfp(afp, *options->afpPort)) {
        service.stop();
        return 1;
    }
    print(QStringLiteral("API: %1  web: %2%3").arg(service.apiBaseUrl(), service.webBaseUrl(),
          service.listensOnIpv6() ? QString() : QStringLiteral("  (no IPv6 loopback: 127.0.0.1 only)")));
    printUsers(service, *options);

    int received = 0;
    // Blocks the main thread while the service's own threads answer requests. sigwait() takes the
    // signal off the pending set, so its default action does not end the process and the orderly
    // stop below can run.
    sigwait(&stopSignals, &received);
    print(QStringLiteral("stopping"));
    // Stopped in the reverse order of their start, whether or not --afp-port was given.
    afp.stop();
    service.stop();
    return 0;
}
