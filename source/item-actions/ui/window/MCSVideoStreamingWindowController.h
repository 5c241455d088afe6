#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/ui/view/VideoPlayer.h"
#include "item-actions/ui/window/MCSBaseWindowController.h"
#include "item-actions/viewmodel/VideoStreamingModel.h"

#include <memory>

namespace ferrow {

// The video streaming window: plays a converted video of the service without downloading it.
// It asks whether the stream is ready, plays it when it is, and otherwise says so and closes
// once the alert is dismissed; player failures show the same way. Not modal; the shell keeps one
// at a time. It tells windowWillClose() once, however it closes.
class MCSVideoStreamingWindowController : public MCSBaseWindowController<ItemActionController>
{
    Q_OBJECT

public:
    // A window, not shown yet, for the item set with setItem() before it shows; `makePlayer`
    // gives its player (the program's Qt Multimedia one when empty).
    static MCSVideoStreamingWindowController *instantiate(ItemActionServices &services = ItemActionServices::shared(),
                                                          VideoPlayerMaker makePlayer = {}, QObject *parent = nullptr);
    ~MCSVideoStreamingWindowController() override;

    VideoStreamingModel &model() const { return *m_model; }
    VideoPlayer *videoPlayer() const { return m_player.get(); }

    // Not modal: the rest of the program stays usable while a video plays.
    void showWindow() override;
    // Asks for the conversion status and plays when the stream is ready.
    void updateViews() override;
    void dismiss() override;
    // Stops the player and lets it go.
    void dispose() override;
    // The alert sheet; the window closes once it is dismissed.
    void showAlertSheetWithMessage(const QString &message) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MCSVideoStreamingWindowController(ItemActionServices &services, VideoPlayerMaker makePlayer, QObject *parent);
    void windowDidLoad();
    // The model and the title follow the item the shell set.
    void takeItem();
    void beginStreaming(const QUrl &url);

    std::unique_ptr<VideoStreamingModel> m_model;
    std::unique_ptr<VideoPlayer> m_player;
    bool m_closing = false;
};

} // namespace ferrow
