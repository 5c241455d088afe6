#pragma once

#include "application/AppServices.h"
#include "authenticate/SignInCompletion.h"
#include "support/ui/WindowController.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace ferrow {

class Alert;

// The routes to the program's main windows: projects, search, the direct item mail progress,
// the chooser (download and upload forms), the download and upload lists, and the upload of
// files into a folder. Each checks the sign-in gate (and, for the transfers, the enterprise's
// storage type) and brings up the window it keeps, or makes one.
//
// Main thread only. The application delegate owns it and answers for the steps, the sign-in
// gate and alerts; the sign-in's end reaches it as the ProjectsWindowPresenter.
class WindowRoutes : public QObject, public ProjectsWindowPresenter
{
    Q_OBJECT
public:
    // What the routes ask of the application delegate.
    struct Hooks
    {
        // Records a step of a route (the delegate's steps()).
        std::function<void(const QString &name)> step;
        // The signed-in gate with its failure (the sign-in window); the strict form also wants
        // no pending device-authorization problem.
        std::function<bool(bool strict)> passesSignInGate;
        // Shows the alert application-modal.
        std::function<void(const Alert &alert)> presentAlert;
    };

    WindowRoutes(const AppServices &services, Hooks hooks, QObject *parent = nullptr);
    ~WindowRoutes() override;

    void showProjectsWindow() override;
    void showSearchWindow();
    void showDeliveringDirectFileWindow();
    void showChooseDownloadItemWindow();
    void showChooseUploadFolderWindow(const QStringList &paths);
    void showDownloadListWindow();
    void showUploadListWindow();
    void uploadFiles(const QStringList &paths, const QString &parentID);

    // A quit closes no window: every open window of the program that keeps its place and size
    // (WindowController::saveFrame()) writes them now, a minimized one too.
    void saveWindowFrames();
    // Deletes the windows' controllers, for the delegate's teardown.
    void deleteWindows();

    WindowController *projectWindowController() const { return m_projectWindowController; }
    WindowController *searchWindowController() const { return m_searchWindowController; }
    ChooseItemController *chooseItemWindowController() const { return m_chooseItemWindowController; }
    WindowController *downloadListWindowController() const { return m_downloadListWindowController; }

private:
    bool passesSignInGate(bool strict);
    // Without a tray, closing the window with nothing else of the program on screen leaves the
    // menu window (its menus, Quit among them): never a program running with nothing to show.
    void keepAWindowAfterClosing(WindowController *controller, const QString &name);
    void presentAlert(const Alert &alert);
    void showChooseItemWindow(TransferBehavior behavior, const QStringList &paths);
    // True for an "OBJECT STORAGE" enterprise; otherwise shows the refusal and answers false.
    bool passesStorageTypeGate();
    // The route's controller: the held one while its window is loaded, else a new one from
    // `maker`; false when there is none.
    template<typename T>
    bool reuseOrCreate(QPointer<T> &field, const std::function<T *()> &maker, bool clearOnClose, const char *route);

    const AppServices &m_services;
    Hooks m_hooks;
    QPointer<WindowController> m_projectWindowController;
    QPointer<WindowController> m_searchWindowController;
    QPointer<DirectItemMailProgressController> m_directItemMailProgressWindowController;
    QPointer<ChooseItemController> m_chooseItemWindowController;
    QPointer<WindowController> m_downloadListWindowController;
};

} // namespace ferrow
