/*
 * Leads from a conversion status to a playing stream. updateViews() asks the service, and a cached
 * stream goes on to beginStreaming(), which stores the address and hands it to the player. The
 * stored address is needed again in playerDidFail(), because scrubbed() takes from it the token to
 * look for in the player's message.
 */
#include "item-actions/viewmodel/VideoStreamingModel.h"

#include "support/localization/L10n.h"
#include "model/MCSStreamingContentConvertStatus.h"

#include "FerrowError.h"
#include "KVTRestClient.h"

#include "core/Log.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

FERROW_LOG_TAG("VideoStreamingModel");

namespace ferrow {

const QString VideoStreamingModel::Format = QStringLiteral("m3u8");

VideoStreamingModel::VideoStreamingModel(MCSItem item, ItemActionServices &services, QObject *parent)
    : QObject(parent)
    , m_item(std::move(item))
    , m_services(services)
{
}

QString VideoStreamingModel::windowTitle() const
{
    return QStringLiteral("Ferrow | ") + m_item.displayName().value_or(QString());
}

void VideoStreamingModel::updateViews()
{
    QPointer<VideoStreamingModel> self(this);
    m_services.client().streamingContentConvertStatusWithItemID(
        m_item.identifier().value_or(QString()), Format,
        [self](const QJsonValue &json) {
            if (!self)
                return;
            const std::optional<MCSStreamingContentConvertStatus> status = MCSStreamingContentConvertStatus::create(json);
            // An answer that cannot be read as a status counts as not cached, so it ends in the
            // same converting alert.
            if (status && status->cached())
                self->beginStreaming();
            else
                Q_EMIT self->alertRequested(L10n::streamingAlertConverting());
        },
        [self](const Error &error) {
            if (!self)
                return;
            if (kvt::isDeviceAuthorizationError(error)) {
                // The shell asks for the device's authorization itself; the window stays.
                LOG_ERROR(QStringLiteral("[MCSVideoStreamingWindowController] DeviceAuthorizationError."));
                return;
            }
            TLOG_ERROR(QStringLiteral("status request failed: ") + error.debugDescription());
            Q_EMIT self->alertRequested(kvt::ferrow_localizedDescription(error).value_or(error.localizedDescription()));
        });
}

void VideoStreamingModel::beginStreaming()
{
    const std::optional<QUrl> url = m_services.client().streamingContentURLWithItemID(m_item.identifier().value_or(QString()), Format);
    // No address can be built for the item, so nothing is stored or played and the user sees the
    // converting text.
    if (!url) {
        TLOG_ERROR(QStringLiteral("no stream address for the item"));
        Q_EMIT alertRequested(L10n::streamingAlertConverting());
        return;
    }
    m_streamURL = *url;
    TLOG_INFO(QStringLiteral("beginStreming"));
    Q_EMIT playRequested(m_streamURL);
}

void VideoStreamingModel::playerDidFail(const QString &message)
{
    // The scrubbed text serves the log as well as the alert; the raw message goes to neither.
    const QString shown = scrubbed(message, m_streamURL);
    TLOG_ERROR(QStringLiteral("player error: ") + shown);
    Q_EMIT alertRequested(shown);
}

QString VideoStreamingModel::scrubbed(const QString &text, const QUrl &url)
{
    QString shown = text;
    // Taken decoded, so that the plain form can be replaced first and the percent-encoded form
    // after it. An empty token is skipped because replacing an empty string would insert the
    // marker throughout the text.
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    if (!token.isEmpty()) {
        shown.replace(token, QStringLiteral("[redacted]"));
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));
        shown.replace(encoded, QStringLiteral("[redacted]"));
    }
    // Whatever other form a token took in the text (a stale one, another encoding).
    static const QRegularExpression tokenParameter(QStringLiteral("(access_token=)[^&#\\s\"']*"));
    // Keeps the parameter name and replaces its value up to the next &, #, space or quote:
    // "access_token=abc&x=1" becomes "access_token=[redacted]&x=1". A value already replaced above
    // comes out unchanged.
    shown.replace(tokenParameter, QStringLiteral("\\1[redacted]"));
    return shown;
}

} // namespace ferrow
