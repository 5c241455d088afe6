#include "item-actions/ui/window/MCSVideoStreamingWindowController.h"

#include "item-actions/ui/view/MediaVideoPlayer.h"

#include <QEvent>
#include <QJsonObject>
#include <QVBoxLayout>
#include <QWidget>

namespace ferrow {

MCSVideoStreamingWindowController *MCSVideoStreamingWindowController::instantiate(ItemActionServices &services,
                                                                                  VideoPlayerMaker makePlayer,
                                                                                  QObject *parent)
{
    auto *controller = new MCSVideoStreamingWindowController(services, std::move(makePlayer), parent);
    controller->windowDidLoad();
    return controller;
}

MCSVideoStreamingWindowController::MCSVideoStreamingWindowController(ItemActionServices &services,
                                                                     VideoPlayerMaker makePlayer, QObject *parent)
    : MCSBaseWindowController<ItemActionController>(parent)
    , m_model(std::make_unique<VideoStreamingModel>(MCSItem(QJsonObject()), services))
    , m_player(makePlayer ? makePlayer() : std::make_unique<MediaVideoPlayer>())
{
}

MCSVideoStreamingWindowController::~MCSVideoStreamingWindowController()
{
    dispose();
    // The player lets its view go before the window takes the view with it.
    m_player.reset();
    if (QWidget *window = this->window()) {
        setWindow(nullptr);
        delete window;
    }
}

void MCSVideoStreamingWindowController::windowDidLoad()
{
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(800, 480);
    // Black around the picture only: a style sheet cascades into every child, the alert sheets
    // of the window included, whose text would then be black on black.
    window->setObjectName(QStringLiteral("videoStreamingWindow"));
    window->setStyleSheet(QStringLiteral("QWidget#videoStreamingWindow { background: black; }"));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (QWidget *view = m_player->view())
        layout->addWidget(view);
    setWindow(window);

    connect(m_model.get(), &VideoStreamingModel::playRequested, this, &MCSVideoStreamingWindowController::beginStreaming);
    connect(m_model.get(), &VideoStreamingModel::alertRequested, this, &MCSVideoStreamingWindowController::showAlertSheetWithMessage);
    // The video widget shows nothing of a failure: the window says it.
    connect(m_player.get(), &VideoPlayer::errorOccurred, m_model.get(), &VideoStreamingModel::playerDidFail);
}

void MCSVideoStreamingWindowController::takeItem()
{
    if (item())
        m_model->setItem(*item());
    if (QWidget *window = this->window())
        window->setWindowTitle(m_model->windowTitle());
}

void MCSVideoStreamingWindowController::showWindow()
{
    takeItem();
    ItemActionController::showWindow();
}

void MCSVideoStreamingWindowController::updateViews()
{
    takeItem();
    m_model->updateViews();
}

void MCSVideoStreamingWindowController::beginStreaming(const QUrl &url)
{
    if (m_closing || !m_player)
        return;
    m_player->play(url);
}

void MCSVideoStreamingWindowController::showAlertSheetWithMessage(const QString &message)
{
    if (m_closing)
        return;
    if (m_player)
        m_player->stop();
    QPointer<MCSVideoStreamingWindowController> self(this);
    presentSheetOnMainQueue(Alert::standardAlertMessage(message, AlertStyle::Informational), window(), [self](int) {
        if (self)
            self->dismiss();
    });
}

void MCSVideoStreamingWindowController::dismiss()
{
    if (m_closing)
        return;
    ItemActionController::dismiss();
}

void MCSVideoStreamingWindowController::dispose()
{
    if (m_player)
        m_player->stop();
}

bool MCSVideoStreamingWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // The window says it closes once, whether by dismiss() or by its frame: the shell lets the
    // controller go when it hears it.
    if (watched == window() && event->type() == QEvent::Close) {
        if (m_closing)
            return QObject::eventFilter(watched, event);
        m_closing = true;
        dispose();
    }
    return ItemActionController::eventFilter(watched, event);
}

} // namespace ferrow
