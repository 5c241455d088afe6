#include "StreamingEndpoints.h"

#include "ContentStore.h"
#include "DevService.h"
#include "HttpJson.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <httplib.h>

#include <mutex>

namespace ferrow::dev {

namespace {

using httplib::Request;
using httplib::Response;
using Clock = std::chrono::steady_clock;

const QString StreamFolder = QStringLiteral("streams/test-pattern");

// The stream keys handed out in playlists, each good for a while.
struct StreamKeys
{
    std::mutex mutex;
    QHash<QString, Clock::time_point> expiries;

    QString issue()
    {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        const QString key = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
        std::lock_guard lock(mutex);
        const Clock::time_point now = Clock::now();
        for (auto it = expiries.begin(); it != expiries.end();)
            it = it.value() <= now ? expiries.erase(it) : std::next(it);
        expiries.insert(key, now + StreamingEndpoints::StreamKeyLifetime);
        return key;
    }

    bool isValid(const QString &key)
    {
        std::lock_guard lock(mutex);
        const auto it = expiries.constFind(key);
        return it != expiries.constEnd() && it.value() > Clock::now();
    }
};

using http::notFound;

bool isStreamable(ContentStore &store, const QString &id)
{
    return store.item(id)->record.value(QStringLiteral("streamable")).toBool();
}

} // namespace

void StreamingEndpoints::install(DevService &service, const std::shared_ptr<ContentStore> &store)
{
    auto keys = std::make_shared<StreamKeys>();

    service.get("/files/([^/]+)/convert_status\\.([a-z0-9]+)\\.json",
                ContentStore::authorized(store, [](ContentStore &store, const QString &login, const Request &request, Response &response) {
        const auto id = store.resolve(http::pathArgument(request, 1), login, ContentStore::Kind::File);
        if (!id) {
            notFound(response);
            return;
        }
        const bool cached = isStreamable(store, *id) && http::pathArgument(request, 2) == QLatin1String("m3u8");
        http::sendJson(response, 200, QJsonObject{{QStringLiteral("status"), cached ? QStringLiteral("cached") : QStringLiteral("converting")},
                                                  {QStringLiteral("channel"), QStringLiteral("convert-") + *id}});
    }));

    // The player sends no headers: the access token comes in the query.
    service.get("/files/([^/]+)/convert\\.([a-z0-9]+)", [&service, store, keys](const Request &request, Response &response) {
        const QString token = http::query(request).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
        const auto check = service.state().checkAccessToken(token);
        if (check.status != DevServiceState::TokenStatus::Valid) {
            http::sendError(response, 401, QStringLiteral("invalid_token"), QStringLiteral("The access token is invalid."));
            return;
        }
        std::lock_guard lock(store->mutex);
        store->ensureLoaded();
        const auto id = store->resolve(http::pathArgument(request, 1), check.grant.login, ContentStore::Kind::File);
        if (!id || !isStreamable(*store, *id) || http::pathArgument(request, 2) != QLatin1String("m3u8")) {
            notFound(response);
            return;
        }
        QFile playlist(store->demoFile(StreamFolder + QStringLiteral("/playlist.m3u8")));
        if (!playlist.open(QIODevice::ReadOnly)) {
            notFound(response);
            return;
        }
        // Segment lines name files beside the playlist: they move under this stream's key.
        const QString key = keys->issue();
        QStringList lines = QString::fromUtf8(playlist.readAll()).split(QLatin1Char('\n'));
        for (QString &line : lines) {
            if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                line = QStringLiteral("/streams/%1/%2").arg(key, line.trimmed());
        }
        response.status = 200;
        response.set_header("Cache-Control", "no-store");
        response.set_content(lines.join(QLatin1Char('\n')).toStdString(), "application/vnd.apple.mpegurl");
    });

    service.get("/streams/([0-9a-f]{32})/(segment[0-9]+\\.ts)", [store, keys](const Request &request, Response &response) {
        if (!keys->isValid(http::pathArgument(request, 1))) {
            http::sendError(response, 403, QStringLiteral("invalid_stream"), QStringLiteral("The stream key is unknown or expired."));
            return;
        }
        QFile segment(store->demoFile(StreamFolder + QLatin1Char('/') + http::pathArgument(request, 2)));
        if (!segment.open(QIODevice::ReadOnly)) {
            notFound(response);
            return;
        }
        const QByteArray bytes = segment.readAll();
        response.status = 200;
        response.set_content(bytes.constData(), std::size_t(bytes.size()), "video/mp2t");
    });
}

} // namespace ferrow::dev
