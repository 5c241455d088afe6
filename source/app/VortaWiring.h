#pragma once

#include "application/AppServices.h"
#include "pusher/PusherAppStore.h"
#include "vorta/Redux/State/AppMain.h"
#include "vorta/Redux/Store/VORTAAppHost.h"

#include <memory>

namespace ferrow {

class AppDelegate;

// The application store as the push channel's large-file events find it: empty until the
// delegate has made the store.
struct AppStoreSlot
{
    AppStore *store = nullptr;
};

// The push channel's large-file actions, dispatched into the application store.
class StorePusherAppStore : public PusherAppStore
{
public:
    explicit StorePusherAppStore(std::shared_ptr<AppStoreSlot> slot) : m_slot(std::move(slot)) {}

    void receivedEnableDownloadingEvent(const PusherVortaEnableDownloadEvent &event) override;
    void receivedFinishUploadingEvent(const PusherVortaFinishUploadingEvent &event) override;
    void showAlertDialogFailedUploading() override;

private:
    void dispatch(Action action);

    std::shared_ptr<AppStoreSlot> m_slot;
};

// The shell's way to the gateway and the store: links checked by the bootstrap against the
// gateway client, windows opened by dispatching into the application store.
class StoreLargeFileStore : public LargeFileStore
{
public:
    explicit StoreLargeFileStore(std::shared_ptr<AppStoreSlot> slot) : m_slot(std::move(slot)) {}

    void ping(std::function<void(bool running)> completion) override;
    QString notRunningDescription() const override;
    void canHandleURL(const QUrl &url, const QString &ferrowLogin, const VORTAUser &user,
                      std::function<void(const VORTABootstrap::Result &)> completion) override;
    void showVORTAWindow(const VORTAPreparatoryContext &context) override;
    void showVORTAChooseDestinationWindow(const VORTAPreparatoryContext &context, const QList<QUrl> &fileURLs,
                                          bool hasMyFolder) override;

private:
    std::shared_ptr<AppStoreSlot> m_slot;
};

// The store's side of the application delegate: its large-file windows, its alerts and the
// environment in force.
class DelegateVORTAAppHost : public VORTAAppHost
{
public:
    explicit DelegateVORTAAppHost(AppDelegate &delegate) : m_delegate(delegate) {}

    bool holdsWindow(VORTAWindow window) const override;
    bool isWindowLoaded(VORTAWindow window) const override;
    bool makeWindowController(VORTAWindow window, const VORTAWindowDependency &dependency) override;
    void showWindow(VORTAWindow window) override;
    void dismissWindow(VORTAWindow window) override;
    void activateApplication() override;
    void presentAlert(const QString &messageText, const QString &informativeText, std::function<void()> dismissed) override;
    std::optional<QUrl> helperBaseURL() const override;

private:
    AppDelegate &m_delegate;
};

// The delegate's appMain: the application store over the delegate, published to the push
// channel while it lives.
class AppMainStore : public ApplicationStore
{
public:
    AppMainStore(AppDelegate &delegate, std::shared_ptr<AppStoreSlot> slot);
    ~AppMainStore() override;

    AppStore &store() { return m_main.store(); }

private:
    std::shared_ptr<AppStoreSlot> m_slot;
    AppMain m_main;
};

} // namespace ferrow
