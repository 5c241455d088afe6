#pragma once

#include "item-actions/ui/view/VideoPlayer.h"

#include <QPointer>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoWidget;
class QWidget;

namespace ferrow {

// The program's video player: Qt Multimedia's media player (GStreamer, which plays HTTP Live
// Streaming) shown in a video widget, with the standard controls under the picture: play and
// pause (which plays again from the start once the stream has ended), a position slider that
// seeks, and the time played and the length. Sound goes to the desktop's default output when
// there is one.
class MediaVideoPlayer : public VideoPlayer
{
    Q_OBJECT

public:
    explicit MediaVideoPlayer(QObject *parent = nullptr);
    ~MediaVideoPlayer() override;

    // The picture with the controls under it.
    QWidget *view() override;
    void play(const QUrl &url) override;
    void stop() override;

    QMediaPlayer *player() const { return m_player; }
    QVideoWidget *videoWidget() const { return m_video; }
    QToolButton *playPauseButton() const { return m_playPause; }
    QSlider *positionSlider() const { return m_position; }
    QLabel *timeLabel() const { return m_time; }

    // "m:ss", or "h:mm:ss" from an hour on.
    static QString timeText(qint64 milliseconds);

    // The play/pause button: pauses while playing, otherwise plays (from the start once the
    // stream has ended).
    void togglePlayback();

private:
    void updateControls();

    QMediaPlayer *m_player;
    QAudioOutput *m_audioOutput = nullptr;
    QPointer<QWidget> m_view;
    QVideoWidget *m_video;
    QToolButton *m_playPause;
    QSlider *m_position;
    QLabel *m_time;
    bool m_started = false;
};

} // namespace ferrow
