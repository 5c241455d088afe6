/*
 * Couples a Qt media player with a widget it builds itself, the picture above a bar of controls.
 * The player's signals become started, finished and errorOccurred, and its changes of state,
 * length and position all end in updateControls(), which reads everything afresh from the player.
 * Input runs the other way: the button and the slider only call the player, and the bar follows
 * once the player reports back. The view can be destroyed before this object, so it is held in a
 * guarded pointer that is checked before the controls are touched.
 */
#include "item-actions/ui/view/MediaVideoPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <algorithm>
#include <limits>

namespace ferrow {

// The view starts without a parent, so nothing owns it until a window lays it out. The picture,
// button, slider and label are its children and go with it, so their plain pointers hold only
// while m_view is not null.
MediaVideoPlayer::MediaVideoPlayer(QObject *parent)
    : VideoPlayer(parent)
    , m_player(new QMediaPlayer(this))
    , m_view(new QWidget)
    , m_video(new QVideoWidget(m_view))
    , m_playPause(new QToolButton(m_view))
    , m_position(new QSlider(Qt::Horizontal, m_view))
    , m_time(new QLabel(m_view))
{
    auto *layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_video, 1);
    // The controls keep the application's own colours, whatever the window around them paints.
    auto *bar = new QWidget(m_view);
    bar->setAutoFillBackground(true);
    bar->setPalette(m_view->style()->standardPalette());
    auto *controls = new QHBoxLayout(bar);
    controls->setContentsMargins(8, 4, 8, 4);
    controls->addWidget(m_playPause);
    controls->addWidget(m_position, 1);
    controls->addWidget(m_time);
    layout->addWidget(bar);
    m_playPause->setAutoRaise(true);
    // An empty range until a length is known. updateControls() later moves only the maximum, so
    // the minimum of 0 comes from here.
    m_position->setRange(0, 0);
    m_time->setTextFormat(Qt::PlainText);

    m_player->setVideoOutput(m_video);
    // Without an output device m_audioOutput stays null and the player runs with no sound output
    // attached.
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
        updateControls();
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        // PlayingState also comes back after a pause; the flag lets started() out once per play(),
        // which clears it.
        if (state == QMediaPlayer::PlayingState && !m_started) {
            m_started = true;
            Q_EMIT started();
        }
        updateControls();
    });
    connect(m_player, &QMediaPlayer::durationChanged, this, &MediaVideoPlayer::updateControls);
    connect(m_player, &QMediaPlayer::positionChanged, this, &MediaVideoPlayer::updateControls);
    connect(m_player, &QMediaPlayer::seekableChanged, this, &MediaVideoPlayer::updateControls);
    connect(m_playPause, &QToolButton::clicked, this, &MediaVideoPlayer::togglePlayback);
    // A drag seeks where it is let go; a click or a key on the slider seeks at once.
    connect(m_position, &QSlider::sliderReleased, this, [this] { m_player->setPosition(m_position->value()); });
    // Qt sends actionTriggered before the slider takes its new value, so sliderPosition() is read
    // here and value() would still be the old one. SliderMove is left out, or a drag would seek at
    // every step.
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            m_player->setPosition(m_position->sliderPosition());
    });
    updateControls();
}

MediaVideoPlayer::~MediaVideoPlayer()
{
    // The player is a child of this object and is deleted only after this body, so it must let go
    // of the video widget before the view can be deleted below.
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
    // The empty source is also what updateControls() looks at to disable the play button.
    m_player->stop();
    m_player->setSource(QUrl());
}

void MediaVideoPlayer::togglePlayback()
{
    if (m_player->playbackState() == QMediaPlayer::PlayingState) {
        m_player->pause();
        return;
    }
    // A paused stream has another status and resumes where it stood.
    if (m_player->mediaStatus() == QMediaPlayer::EndOfMedia)
        m_player->setPosition(0);
    m_player->play();
}

// Cuts to whole seconds and takes a negative time as 0. For example 3,725,000 ms is 3725 s: 1
// hour, 62 % 60 = 2 minutes, 5 seconds, so "1:02:05"; 65,999 ms gives "1:05".
QString MediaVideoPlayer::timeText(qint64 milliseconds)
{
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 rest = seconds % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

void MediaVideoPlayer::updateControls()
{
    // The player may still report changes after the window has destroyed the view and the controls
    // in it.
    if (!m_view)
        return;
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_playPause->setIcon(m_view->style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_playPause->setEnabled(!m_player->source().isEmpty());
    // The slider counts in int, so the length is capped at 2,147,483,647 ms, about 24 days. The
    // position is held within the length, so both read 0 while no length is known.
    const qint64 duration = std::clamp<qint64>(m_player->duration(), 0, std::numeric_limits<int>::max());
    const qint64 position = std::clamp<qint64>(m_player->position(), 0, duration);
    m_position->setMaximum(int(duration));
    // Setting the value during a drag would pull the handle from under the mouse, and the release
    // would then seek to the wrong place. setValue() does not send actionTriggered, so following
    // the player causes no seek.
    if (!m_position->isSliderDown())
        m_position->setValue(int(position));
    m_position->setEnabled(duration > 0 && m_player->isSeekable());
    m_time->setText(timeText(position) + QStringLiteral(" / ") + timeText(duration));
}

} // namespace ferrow
