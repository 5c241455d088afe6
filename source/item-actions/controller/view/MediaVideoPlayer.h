#pragma once

#include "item-actions/controller/view/VideoPlayer.h"

#include <QPointer>

class QAudioOutput;
class QMediaPlayer;
class QVideoWidget;

namespace ferrow {

// The program's video player: Qt Multimedia's media player (GStreamer, which plays HTTP Live
// Streaming) shown in a video widget; sound goes to the desktop's default output when there is
// one.
class MediaVideoPlayer : public VideoPlayer
{
    Q_OBJECT

public:
    explicit MediaVideoPlayer(QObject *parent = nullptr);
    ~MediaVideoPlayer() override;

    QWidget *view() override;
    void play(const QUrl &url) override;
    void stop() override;

    QMediaPlayer *player() const { return m_player; }

private:
    QMediaPlayer *m_player;
    QAudioOutput *m_audioOutput = nullptr;
    QPointer<QVideoWidget> m_view;
    bool m_started = false;
};

} // namespace ferrow
