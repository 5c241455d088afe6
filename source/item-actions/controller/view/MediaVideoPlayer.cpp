#include "item-actions/controller/view/MediaVideoPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QVideoWidget>

namespace ferrow {

MediaVideoPlayer::MediaVideoPlayer(QObject *parent)
    : VideoPlayer(parent)
    , m_player(new QMediaPlayer(this))
    , m_view(new QVideoWidget)
{
    m_player->setVideoOutput(m_view.data());
    if (!QMediaDevices::defaultAudioOutput().isNull()) {
        m_audioOutput = new QAudioOutput(this);
        m_player->setAudioOutput(m_audioOutput);
    }
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString &text) {
                if (error != QMediaPlayer::NoError)
                    Q_EMIT errorOccurred(text);
            });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia)
            Q_EMIT finished();
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::PlayingState && !m_started) {
            m_started = true;
            Q_EMIT started();
        }
    });
}

MediaVideoPlayer::~MediaVideoPlayer()
{
    m_player->stop();
    m_player->setVideoOutput(static_cast<QObject *>(nullptr));
    // The view is the window's once laid out; one that never was goes with the player.
    if (m_view && !m_view->parent())
        delete m_view.data();
}

QWidget *MediaVideoPlayer::view()
{
    return m_view.data();
}

void MediaVideoPlayer::play(const QUrl &url)
{
    m_started = false;
    m_player->setSource(url);
    m_player->play();
}

void MediaVideoPlayer::stop()
{
    m_player->stop();
    m_player->setSource(QUrl());
}

} // namespace ferrow
