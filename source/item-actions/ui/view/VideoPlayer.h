#pragma once

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace ferrow {

// What the video streaming window needs of a media player: a view that shows the picture, a
// stream to play, and word of how playing goes. The program's plays through Qt Multimedia;
// tests give the window one of their own.
class VideoPlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The widget the picture shows in; the window lays it out and owns it.
    virtual QWidget *view() = 0;
    // Starts playing the stream at `url` from its beginning.
    virtual void play(const QUrl &url) = 0;
    // Stops, and lets the stream go.
    virtual void stop() = 0;

Q_SIGNALS:
    // The first pictures are showing.
    void started();
    // The stream played to its end.
    void finished();
    // Playing failed; `message` is the player's own text, which may quote the stream's address.
    void errorOccurred(const QString &message);
};

using VideoPlayerMaker = std::function<std::unique_ptr<VideoPlayer>()>;

} // namespace ferrow
