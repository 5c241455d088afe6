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

namespace {

void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void printError(const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("ferrow-dev-service: ") + line + QLatin1Char('\n')), stderr);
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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Request bodies arrive in buffers that grow to their full size; with a fixed mapping
    // threshold every large one is mapped on its own and returned when freed, instead of
    // raising the threshold and staying behind in a worker's arena.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ferrow-dev-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the Ferrow service, on loopback only."));
    parser.addHelpOption();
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
    parser.addOptions({demoBulkOption});
    parser.addOptions({portOption, pushPortOption, gatewayPortOption, gatewayBuildOption, transferPortOption, dataOption, demoOption, loadOption,
                       approveDevicesOption, restrictDevicesOption, quietOption, afpPortOption, transferRateOption, latencyOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        printError(QStringLiteral("invalid port: %1").arg(parser.value(portOption)));
        return 2;
    }

    uint pushPort = port == 0 || port == 65535 ? 0 : port + 1;
    if (parser.isSet(pushPortOption)) {
        pushPort = parser.value(pushPortOption).toUInt(&portOk);
        if (!portOk || pushPort > 65535) {
            printError(QStringLiteral("invalid push port: %1").arg(parser.value(pushPortOption)));
            return 2;
        }
    }

    qint64 transferRate = 0;
    if (parser.isSet(transferRateOption)) {
        transferRate = ferrow::dev::TransferPacer::parseRate(parser.value(transferRateOption));
        if (transferRate < 0) {
            printError(QStringLiteral("invalid transfer rate: %1").arg(parser.value(transferRateOption)));
            return 2;
        }
    }

    bool latencyOk = false;
    const uint latency = parser.value(latencyOption).toUInt(&latencyOk);
    if (!latencyOk || latency > 600000) {
        printError(QStringLiteral("invalid latency: %1 (milliseconds, at most 600000)").arg(parser.value(latencyOption)));
        return 2;
    }

    ferrow::dev::DevService service;
    service.setPushPort(quint16(pushPort));
    if (parser.isSet(gatewayPortOption)) {
        bool transferPortOk = false;
        const uint gatewayPort = parser.value(gatewayPortOption).toUInt(&portOk);
        const uint transferPort = parser.value(transferPortOption).toUInt(&transferPortOk);
        if (!portOk || !transferPortOk || gatewayPort > 65535 || transferPort > 65535) {
            printError(QStringLiteral("invalid gateway or transfer port"));
            return 2;
        }
        service.setGatewayPort(quint16(gatewayPort));
        if (parser.isSet(gatewayBuildOption)) {
            bool buildOk = false;
            const int build = parser.value(gatewayBuildOption).toInt(&buildOk);
            if (!buildOk || build < 0) {
                printError(QStringLiteral("invalid gateway build: %1").arg(parser.value(gatewayBuildOption)));
                return 2;
            }
            service.gateway().setVersion(QStringLiteral("4.1.%1").arg(build), build);
        }
        service.setTransferPort(quint16(transferPort));
        service.gateway().log().setCapacity(500);
        service.transferPeer().log().setCapacity(500);
    }
    // A long-running service keeps a bounded log: the newest requests, and of each body only
    // its beginning.
    service.log().setCapacity(500);
    service.log().setBodyLimit(64 * 1024);
    service.setTransferRate(transferRate);
    service.setLatency(std::chrono::milliseconds(latency));
    QString error;
    if (parser.isSet(demoOption) && !service.loadDemoData(&error)) {
        printError(error);
        return 1;
    }
    // Only the program's demo: tests walk the demo folders and bring a smaller one of their own.
    if (parser.isSet(demoOption))
        service.state().merge(ferrow::dev::GeneratedContent::largeFileDocument());
    for (const QString &path : parser.values(loadOption)) {
        if (!service.loadData(path, &error)) {
            printError(error);
            return 1;
        }
    }
    if (parser.isSet(demoBulkOption)) {
        bool countOk = false;
        const int count = parser.value(demoBulkOption).toInt(&countOk);
        if (!countOk || count < 0) {
            printError(QStringLiteral("invalid bulk count: %1").arg(parser.value(demoBulkOption)));
            return 2;
        }
        service.state().merge(ferrow::dev::GeneratedContent::bulkDocument(count));
    }
    if (parser.isSet(approveDevicesOption))
        ferrow::dev::DeviceEndpoints::setApprovalRequired(service.state(), false);
    if (parser.isSet(restrictDevicesOption))
        ferrow::dev::DeviceEndpoints::setDeviceRestriction(service.state(), true);
    if (parser.isSet(dataOption) && !service.setDataDir(parser.value(dataOption), &error))
        printError(error); // an unreadable state file only loses earlier sign-ins
    if (parser.isSet(dataOption)) // large objects belong on disk, not in a memory-backed /tmp
        service.transferPeer().setStorageDir(QDir(parser.value(dataOption)).filePath(QStringLiteral("vorta-objects")));

    if (!parser.isSet(quietOption)) {
        // Paths only, their secret parts redacted: queries may carry tokens, and bodies carry
        // passwords.
        service.setRequestObserver([](const ferrow::dev::LoggedRequest &request) {
            print(QStringLiteral("%1 %2 %3 -> %4")
                      .arg(request.time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz")),
                           request.method, request.printablePath(),
                           request.dropped ? QStringLiteral("dropped") : QString::number(request.status)));
            // Files of a streamed form: by name, size and SHA-1, never their bytes.
            for (const ferrow::dev::FormPart &part : request.parts) {
                if (part.sha1.isEmpty())
                    continue;
                QString name = part.filename;
                name.replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
                print(QStringLiteral("  file \"%1\" %2 bytes sha1 %3").arg(name).arg(part.size).arg(QString::fromLatin1(part.sha1)));
            }
        });
    }

    if (!service.start(quint16(port), &error)) {
        printError(error);
        return 1;
    }
    print(QStringLiteral("listening on %1").arg(service.port()));
    print(QStringLiteral("push: %1 (app key %2)").arg(service.push().url(), service.push().app().key));
    if (service.gateway().isRunning()) {
        print(QStringLiteral("large-file gateway: %1  transfer server: port %2")
                  .arg(service.gateway().baseUrl()).arg(service.transferPeer().port()));
    }
    ferrow::dev::AfpTlsEndpoint afp;
    if (parser.isSet(afpPortOption)) {
        bool afpPortOk = false;
        const uint afpPort = parser.value(afpPortOption).toUInt(&afpPortOk);
        if (!afpPortOk || afpPort > 65535 || !afp.start(quint16(afpPort), &error)) {
            printError(afpPortOk ? error : QStringLiteral("invalid AFP port: %1").arg(parser.value(afpPortOption)));
            service.stop();
            return 1;
        }
        afp.setSessionObserver([](const ferrow::dev::AfpTlsSession &session) {
            print(session.handshakeCompleted
                      ? QStringLiteral("%1 AFP TLS session from %2 (%3, server name %4) closed: no AFP file service here")
                            .arg(session.time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz")), session.peer,
                                 session.protocol, session.serverName.isEmpty() ? QStringLiteral("-") : session.serverName)
                      : QStringLiteral("%1 AFP TLS session from %2 failed: %3")
                            .arg(session.time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz")), session.peer, session.error));
        });
        print(QStringLiteral("AFP endpoint (TLS, development certificate): localhost:%1").arg(afp.port()));
    }
    print(QStringLiteral("API: %1  web: %2%3").arg(service.apiBaseUrl(), service.webBaseUrl(),
          service.listensOnIpv6() ? QString() : QStringLiteral("  (no IPv6 loopback: 127.0.0.1 only)")));
    // Only the shipped demo password is shown; data loaded otherwise keeps its passwords.
    const bool showPasswords = parser.isSet(demoOption) && parser.values(loadOption).isEmpty();
    for (const QJsonValue &user : service.state().value(QStringLiteral("users")).toArray()) {
        const QJsonObject object = user.toObject();
        const auto enterprise = service.state().enterpriseOfUser(object);
        print(QStringLiteral("user: %1  password: %2  enterprise: %3  one-time token: %4")
                  .arg(object.value(QStringLiteral("login")).toString(),
                       showPasswords ? object.value(QStringLiteral("password")).toString() : QStringLiteral("(not shown)"),
                       enterprise ? enterprise->value(QStringLiteral("account")).toString() : QStringLiteral("-"),
                       object.value(QStringLiteral("onetime_token")).toObject().value(QStringLiteral("kind")).toString(QStringLiteral("none"))));
    }

    int received = 0;
    sigwait(&stopSignals, &received);
    print(QStringLiteral("stopping"));
    afp.stop();
    service.stop();
    return 0;
}
