// The video streaming window offscreen against the local service: with a player of the test's
// own for the decisions (play, alert, close), and with the program's player on the demo's
// test-pattern stream where the GStreamer plugins are installed.

#include "ItemActionsTestSupport.h"

#include "item-actions/ui/view/MediaVideoPlayer.h"
#include "item-actions/ui/view/VideoPlayer.h"
#include "item-actions/ui/window/MCSVideoStreamingWindowController.h"
#include "item-actions/viewmodel/VideoStreamingModel.h"
#include "support/localization/L10n.h"

#include "core/Log.h"

#include <QDir>
#include <QHash>
#include <QLabel>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QUrlQuery>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <algorithm>
#include <iostream>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// Records what the window asks of its player.
class FakeVideoPlayer : public VideoPlayer
{
    Q_OBJECT
public:
    explicit FakeVideoPlayer(QList<QUrl> *played) : m_played(played), m_view(new QLabel(QStringLiteral("video"))) {}
    ~FakeVideoPlayer() override
    {
        if (m_view && !m_view->parent())
            delete m_view.data();
    }
    QWidget *view() override { return m_view; }
    void play(const QUrl &url) override { m_played->append(url); }
    void stop() override { ++stops; }
    int stops = 0;

private:
    QList<QUrl> *m_played;
    QPointer<QLabel> m_view;
};

// Pixels of the widget's picture that stand out from its background (its most common colour):
// none when the text is drawn in the background's colour.
int contrastingPixels(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(background))
            background = it.key();
    }
    int contrasting = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (std::abs(qGray(it.key()) - qGray(background)) > 96)
            contrasting += it.value();
    }
    return contrasting;
}

MCSItem video(const QString &id, const QString &name)
{
    return MCSItem(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("type"), QStringLiteral("file")}});
}

class VideoStreamingWindowTest : public ItemActionsFixture
{
protected:
    void TearDown() override
    {
        m_controller.reset();
        ItemActionsFixture::TearDown();
    }

    // The window for the item, shown and asked for its status, as the shell does.
    MCSVideoStreamingWindowController &open(const MCSItem &item, bool realPlayer = false)
    {
        VideoPlayerMaker maker;
        if (!realPlayer) {
            maker = [this]() -> std::unique_ptr<VideoPlayer> {
                auto player = std::make_unique<FakeVideoPlayer>(&m_played);
                m_fake = player.get();
                return player;
            };
        }
        m_controller.reset(MCSVideoStreamingWindowController::instantiate(m_services, maker));
        QObject::connect(m_controller.get(), &WindowController::windowWillClose, [this] { ++m_willClose; });
        m_controller->setItem(item);
        m_controller->showWindow();
        m_controller->updateViews();
        return *m_controller;
    }
    QMessageBox *sheet() const
    {
        for (QMessageBox *box : m_controller->window()->findChildren<QMessageBox *>()) {
            if (box->isVisible())
                return box;
        }
        return nullptr;
    }
    QString accessToken() const { return m_client.credential()->accessToken().value_or(QString()); }

    std::unique_ptr<MCSVideoStreamingWindowController> m_controller;
    QList<QUrl> m_played;
    FakeVideoPlayer *m_fake = nullptr;
    int m_willClose = 0;
};

TEST_F(VideoStreamingWindowTest, ACachedVideoPlaysOnce)
{
    MCSVideoStreamingWindowController &window = open(video(QStringLiteral("203"), QStringLiteral("teaser.mp4")));
    ASSERT_TRUE(waitUntil([this] { return !m_played.isEmpty(); }));
    EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Ferrow | teaser.mp4"));
    EXPECT_FALSE(window.window()->isModal());
    ASSERT_EQ(m_played.size(), 1);
    const QUrl url = m_played.front();
    EXPECT_EQ(url.adjusted(QUrl::RemoveQuery).toString(), devService().apiBaseUrl() + QStringLiteral("/files/203/convert.m3u8"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded), accessToken());
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("preview")), QStringLiteral("1"));
    EXPECT_EQ(devService().log().count(QStringLiteral("GET"), QStringLiteral("/files/203/convert_status.m3u8.json")), 1);

    // A failure the player reports shows without the token, and ends the window.
    Q_EMIT m_fake->errorOccurred(QStringLiteral("Could not open ") + url.toString(QUrl::FullyEncoded) + QStringLiteral(" (") +
                                 accessToken() + QStringLiteral(")"));
    ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; }));
    EXPECT_FALSE(sheet()->text().contains(accessToken())) << sheet()->text().toStdString();
    EXPECT_TRUE(sheet()->text().contains(QStringLiteral("access_token=[redacted]")));
    sheet()->accept();
    ASSERT_TRUE(waitUntil([&] { return !window.isWindowVisible(); }));
    EXPECT_EQ(m_willClose, 1);
}

struct NotPlayable
{
    const char *name;
    const char *id;
    bool converting; // else the request fails
};

void PrintTo(const NotPlayable &c, std::ostream *os)
{
    *os << c.name;
}

class VideoNotPlayableTest : public VideoStreamingWindowTest, public ::testing::WithParamInterface<NotPlayable>
{
};

// A video still converting, or one the service does not have: an alert, then the window closes.
TEST_P(VideoNotPlayableTest, AlertsAndCloses)
{
    const NotPlayable &c = GetParam();
    MCSVideoStreamingWindowController &window = open(video(QString::fromLatin1(c.id), QStringLiteral("rough-cut.mp4")));
    ASSERT_TRUE(waitUntil([this] { return sheet() != nullptr; }));
    // The sheet reads: its text stands out from its background, whatever the window paints.
    QLabel *text = sheet()->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(text, nullptr);
    EXPECT_GT(contrastingPixels(text), 20);
    EXPECT_GT(contrastingPixels(sheet()), 20);
    saveScreenshot(sheet(), QStringLiteral("video-sheet-") + QLatin1String(c.name));
    if (c.converting) {
        EXPECT_EQ(sheet()->text(), L10n::streamingAlertConverting());
        shoot(window.window(), QStringLiteral("video-converting"));
    } else {
        EXPECT_FALSE(sheet()->text().isEmpty());
        EXPECT_NE(sheet()->text(), L10n::streamingAlertConverting());
    }
    EXPECT_TRUE(m_played.isEmpty());
    EXPECT_TRUE(window.isWindowVisible());
    sheet()->accept();
    ASSERT_TRUE(waitUntil([&] { return !window.isWindowVisible(); }));
    EXPECT_EQ(m_willClose, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoNotPlayableTest,
                         ::testing::Values(NotPlayable{"converting", "309", true}, NotPlayable{"missing", "987654", false}),
                         [](const ::testing::TestParamInfo<NotPlayable> &info) { return std::string(info.param.name); });

// However it closes, the window tells so once, and the player stops.
TEST_F(VideoStreamingWindowTest, ClosingTellsOnce)
{
    for (const bool byFrame : {true, false}) {
        SCOPED_TRACE(byFrame ? "close button" : "dismiss");
        m_willClose = 0;
        MCSVideoStreamingWindowController &window = open(video(QStringLiteral("203"), QStringLiteral("teaser.mp4")));
        if (byFrame)
            window.window()->close();
        else
            window.dismiss();
        window.dismiss();
        window.window()->close();
        EXPECT_FALSE(window.isWindowVisible());
        EXPECT_EQ(m_willClose, 1);
        EXPECT_GE(m_fake->stops, 1);
    }
}

// The program's player shows its controls under the picture, ready before any stream: play
// and pause (idle without a stream), the position slider and the time.
TEST(MediaVideoPlayerTest, ShowsItsControlsUnderThePicture)
{
    MediaVideoPlayer player;
    QWidget *view = player.view();
    ASSERT_NE(view, nullptr);
    for (QWidget *control : {static_cast<QWidget *>(player.videoWidget()), static_cast<QWidget *>(player.playPauseButton()),
                             static_cast<QWidget *>(player.positionSlider()), static_cast<QWidget *>(player.timeLabel())}) {
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(view->isAncestorOf(control));
    }
    view->resize(480, 300);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
    EXPECT_FALSE(player.playPauseButton()->isEnabled());
    EXPECT_FALSE(player.positionSlider()->isEnabled());
    EXPECT_EQ(player.timeLabel()->text(), QStringLiteral("0:00 / 0:00"));
    EXPECT_GE(player.playPauseButton()->mapTo(view, QPoint(0, 0)).y(), player.videoWidget()->geometry().bottom());
    view->hide();

    const struct
    {
        qint64 milliseconds;
        const char *text;
    } times[] = {{0, "0:00"}, {999, "0:00"}, {65'000, "1:05"}, {3'599'000, "59:59"}, {3'600'000, "1:00:00"}, {-5, "0:00"}};
    for (const auto &t : times)
        EXPECT_EQ(MediaVideoPlayer::timeText(t.milliseconds), QLatin1String(t.text)) << t.milliseconds;
}

bool hasGStreamerPlugins()
{
    // HTTP (soup, plugins-good), HLS and MPEG-TS demuxing (plugins-bad), H.264 decoding (libav).
    for (const char *plugin : {"libgstsoup.so", "libgsthls.so", "libgstmpegtsdemux.so", "libgstlibav.so"}) {
        bool found = false;
        for (const QString &folder : QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-gnu*")}, QDir::Dirs)) {
            if (QFile::exists(QStringLiteral("/usr/lib/%1/gstreamer-1.0/%2").arg(folder, QLatin1String(plugin))))
                found = true;
        }
        if (!found)
            return false;
    }
    return true;
}

// The demo's test pattern through the program's player, to its end; the access token shows in
// no log line of the program or the service.
//
// Every stream the test lets go has ended or failed first: a stream stopped or replaced while its
// segments are still being fetched ends those requests on the HTTP source's own thread in
// GStreamer, which (Debian 12's souphttpsrc over libsoup 3) now and then crashed there, the
// source already gone, when the test replaced the replayed stream with a refused one.
TEST_F(VideoStreamingWindowTest, PlaysTheDemoStreamToItsEnd)
{
    if (!hasGStreamerPlugins())
        FERROW_SKIP_OR_FAIL_WITHOUT("the GStreamer plugins for HLS and H.264 are not installed");
    log::installQtMessageHandler();
    log::ScopedLogCapture capture;
    bool finished = false;
    QString failure;
    QImage frame;
    // What the player reports reaches these locals on this thread, and nothing once the test's
    // body has ended.
    QObject receiver;
    MCSVideoStreamingWindowController *window = nullptr;
    MediaVideoPlayer *player = nullptr;
    QVideoWidget *view = nullptr;
    // A pipeline starved on a heavily loaded machine fails with GStreamer's "Internal data stream
    // error" though the service refused no request of the stream: the window is opened again, a
    // few times at most. Any other failure, or a request refused or dropped, fails the test at
    // once.
    constexpr int Attempts = 3;
    std::ptrdiff_t firstRequest = 0;
    for (int attempt = 1;; ++attempt) {
        firstRequest = std::ptrdiff_t(devService().log().entries().size());
        finished = false;
        failure.clear();
        frame = QImage();
        window = &open(video(QStringLiteral("203"), QStringLiteral("teaser.mp4")), true);
        player = qobject_cast<MediaVideoPlayer *>(window->videoPlayer());
        ASSERT_NE(player, nullptr);
        QObject::connect(player, &VideoPlayer::finished, &receiver, [&] { finished = true; });
        QObject::connect(player, &VideoPlayer::errorOccurred, &receiver, [&](const QString &message) { failure = message; });
        view = player->videoWidget();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(player->view()->isAncestorOf(view));
        QObject::connect(view->videoSink(), &QVideoSink::videoFrameChanged, &receiver, [&](const QVideoFrame &next) {
            if (frame.isNull() && next.isValid())
                frame = next.toImage();
        });
        ASSERT_TRUE(waitUntil([&] { return finished || !failure.isEmpty(); }, std::chrono::minutes(5))) << "the stream did not end";
        const auto requests = devService().log().entries();
        const bool served = std::none_of(requests.begin() + firstRequest, requests.end(), [](const auto &request) {
            return request.dropped || request.status >= 300;
        });
        if (failure.isEmpty() || attempt == Attempts || !served
            || !failure.contains(QLatin1String("Internal data stream error")))
            break;
        std::cerr << "attempt " << attempt << " starved: " << failure.toStdString() << "; opening the stream again\n";
    }
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_FALSE(frame.isNull());
    EXPECT_GE(devService().log().count(QStringLiteral("GET"), QStringLiteral("/files/203/convert.m3u8")), 1);
    // The segments came under a stream key, never the token (in every attempt); the last attempt
    // fetched each segment once.
    int segments = 0;
    const auto requests = devService().log().entries();
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(requests.size()); ++i) {
        const auto &request = requests[size_t(i)];
        EXPECT_FALSE(QString::fromLatin1(request.target).contains(accessToken()) && !request.path.endsWith(QLatin1String(".m3u8")))
            << request.target.toStdString();
        EXPECT_FALSE(request.printablePath().contains(accessToken()));
        if (request.path.startsWith(QLatin1String("/streams/"))) {
            segments += i >= firstRequest ? 1 : 0;
            EXPECT_TRUE(request.printablePath().startsWith(QLatin1String("/streams/[redacted]/")));
        }
    }
    EXPECT_EQ(segments, 4);

    // At the end the controls show the whole length played, and play plays it again from the
    // start; pause stops it where it is, and play goes on from there, to the end again.
    const qint64 length = player->player()->duration();
    EXPECT_GT(length, 0);
    EXPECT_EQ(player->positionSlider()->maximum(), int(length));
    EXPECT_EQ(player->timeLabel()->text(), MediaVideoPlayer::timeText(player->positionSlider()->value())
                                               + QStringLiteral(" / ") + MediaVideoPlayer::timeText(length));
    EXPECT_TRUE(player->playPauseButton()->isEnabled());
    bool replaying = false;
    const auto replay = QObject::connect(player->player(), &QMediaPlayer::playbackStateChanged, &receiver,
                                         [&](QMediaPlayer::PlaybackState state) {
                                             if (state == QMediaPlayer::PlayingState)
                                                 replaying = true;
                                         });
    finished = false;
    player->playPauseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return replaying; }, std::chrono::seconds(30)));
    QObject::disconnect(replay);
    EXPECT_LT(player->player()->position(), length);
    player->playPauseButton()->click(); // pauses
    ASSERT_TRUE(waitUntil([&] { return player->player()->playbackState() == QMediaPlayer::PausedState; }));

    // The window with a frame of the pattern where the video shows.
    if (!frame.isNull()) {
        QImage picture = window->window()->grab().toImage();
        QPainter painter(&picture);
        painter.drawImage(view->geometry(), frame.scaled(view->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        painter.end();
        const QString folder = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(picture.save(folder + QStringLiteral("/video-playing.png")));
    }
    player->playPauseButton()->click(); // goes on
    ASSERT_TRUE(waitUntil([&] { return finished || !failure.isEmpty(); }, std::chrono::minutes(5))) << "the replay did not end";
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();

    // A stream the service refuses, in a player of its own: the player's failure reaches no log
    // line with the token either.
    QString refusal;
    MediaVideoPlayer refusing;
    QObject::connect(&refusing, &VideoPlayer::errorOccurred, &receiver, [&](const QString &message) { refusal = message; });
    refusing.play(QUrl(devService().apiBaseUrl() + QStringLiteral("/files/203/convert.m3u8?access_token=refused-secret-token&preview=1")));
    ASSERT_TRUE(waitUntil([&] { return !refusal.isEmpty(); }, std::chrono::seconds(30)));
    for (const log::LogMessage &message : capture.logger().messages()) {
        EXPECT_FALSE(message.message.contains(accessToken())) << message.message.toStdString();
        EXPECT_FALSE(message.message.contains(QStringLiteral("refused-secret-token"))) << message.message.toStdString();
    }
}

} // namespace

#include "VideoStreamingWindowTest.moc"
