#pragma once

#include "item-actions/ItemActionServices.h"

#include "model/MCSItem.h"

#include "core/Error.h"

#include <QObject>
#include <QString>
#include <QUrl>

namespace ferrow {

// The decisions of the video streaming window: it asks the service whether the item's stream is
// converted, and then either hands the stream's address to the player or says why it cannot
// play. Every alert ends the window. The stream's address carries the user's access token in its
// query: it goes to the player only, and player errors are scrubbed of it before they show.
// Main thread only.
class VideoStreamingModel : public QObject
{
    Q_OBJECT

public:
    // The format the service converts videos into.
    static const QString Format; // "m3u8"

    explicit VideoStreamingModel(MCSItem item, ItemActionServices &services = ItemActionServices::shared(),
                                 QObject *parent = nullptr);

    const MCSItem &item() const { return m_item; }
    void setItem(const MCSItem &item) { m_item = item; }
    // "Ferrow | <the item's name>".
    QString windowTitle() const;

    // Asks for the conversion status; "cached" plays, anything else says it is converting.
    void updateViews();
    // The player failed: the alert shows its text without the token.
    void playerDidFail(const QString &message);

    // `text` with every trace of the access token of `url` replaced.
    static QString scrubbed(const QString &text, const QUrl &url);

Q_SIGNALS:
    // Play the stream at `url` (its access token in the query).
    void playRequested(const QUrl &url);
    // Show the message; the window closes once it is dismissed.
    void alertRequested(const QString &message);

private:
    void beginStreaming();

    MCSItem m_item;
    ItemActionServices &m_services;
    QUrl m_streamURL;
};

} // namespace ferrow
