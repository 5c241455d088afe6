#include "VortaTestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

namespace ferrow::test {

MainQueue::Poster ManualMainQueue::poster()
{
    return [this](std::function<void()> fn) { m_pending.push_back(std::move(fn)); };
}

void ManualMainQueue::drain()
{
    while (!m_pending.empty()) {
        auto pending = std::move(m_pending);
        m_pending.clear();
        for (auto &fn : pending)
            fn();
    }
}

QString windowName(VORTAWindow window)
{
    switch (window) {
    case VORTAWindow::upload:
        return QStringLiteral("upload");
    case VORTAWindow::download:
        return QStringLiteral("download");
    case VORTAWindow::chooseDestination:
        break;
    }
    return QStringLiteral("chooseDestination");
}

bool RecordingHost::makeWindowController(VORTAWindow window, const VORTAWindowDependency &dependency)
{
    calls << QStringLiteral("make ") + windowName(window);
    dependencies.push_back(dependency);
    m_held[int(window)] = true;
    m_loaded[int(window)] = true;
    return true;
}

void RecordingHost::showWindow(VORTAWindow window)
{
    calls << QStringLiteral("show ") + windowName(window);
}

void RecordingHost::dismissWindow(VORTAWindow window)
{
    calls << QStringLiteral("dismiss ") + windowName(window) + (m_held[int(window)] ? QString() : QStringLiteral(" (none)"));
    m_held[int(window)] = false;
    m_loaded[int(window)] = false;
}

void RecordingHost::presentAlert(const QString &messageText, std::function<void()> dismissed)
{
    calls << QStringLiteral("alert ") + messageText;
    m_alerts.push_back(std::move(dismissed));
}

void RecordingHost::answerAlert()
{
    auto dismissed = std::move(m_alerts.front());
    m_alerts.erase(m_alerts.begin());
    dismissed();
}

VORTAUser testUser()
{
    return {QStringLiteral("vorta-alice"), QStringLiteral("s3cret-vorta"), 2000, 3000};
}

VORTAServer testServer(quint16 port)
{
    return {4, QStringLiteral("127.0.0.1"), port, QStringLiteral("UDP"), port, QStringLiteral("TCP")};
}

VORTAUploadPreparatoryContext uploadContext(const QString &folderID, const QString &domain)
{
    return {domain, folderID, testUser(), testServer(), {}};
}

VORTADownloadPreparatoryContext downloadContext(const QString &fileID)
{
    return {fileID, QStringLiteral("link.example"), testUser(), testServer(), {}};
}

std::shared_ptr<VORTAClientAPI> clientFor(const QString &baseURL, std::shared_ptr<Clock> clock)
{
    return std::make_shared<VORTAClientAPI>(VORTAClientAPI::Configuration{QUrl(baseURL), std::move(clock)});
}

StoreRig::StoreRig(const QString &gatewayBaseURL, VORTADownloadMiddleware::Environment download)
    : client(clientFor(gatewayBaseURL, clock))
{
    FolderNodesFetcher folderNodes = [requests = folderRequests](const QString &folderID, std::function<void(const QJsonValue &)> success,
                                                                 std::function<void(const Error &)> failure) {
        requests->push_back({folderID, std::move(success), std::move(failure)});
    };
    main = std::make_unique<AppMain>(AppMain::Dependencies{host, clock, queue.poster(), client, std::move(folderNodes),
                                                                    std::move(download)});
}

void StoreRig::advance(std::chrono::milliseconds duration)
{
    clock->advance(duration);
    queue.drain();
}

QString writeFile(const QString &path, qint64 size, QByteArray *sha1)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QRandomGenerator generator(quint32(size) ^ 0x5eed);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk;
    for (qint64 written = 0; written < size; written += chunk.size()) {
        chunk.resize(qsizetype(std::min<qint64>(1 << 20, size - written)));
        generator.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        hash.addData(chunk);
        file.write(chunk);
    }
    if (sha1)
        *sha1 = hash.result().toHex();
    return path;
}

QByteArray fileSha1(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace ferrow::test
