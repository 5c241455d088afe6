#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ferrow {

class AppRoutes;

// The file-manager extension's command table: each command's number, with the selected paths in
// the file manager's order, goes to its route. An unknown number is logged and dropped.
//
// Main thread only. The application delegate owns it; the routes are the delegate's.
class FinderCommands
{
public:
    // What the table asks of the application delegate beyond its routes.
    struct Hooks
    {
        // Records a step (the delegate's steps()).
        std::function<void(const QString &name)> step;
        // Opens the web page of the item's folder.
        std::function<void(const QString &path)> openOnWeb;
        // Uploads the files through the large-file gateway into a folder chosen in its window.
        std::function<void(const QStringList &paths)> showVORTAChooseDestinationWindow;
    };

    FinderCommands(AppRoutes &routes, Hooks hooks);

    void finderSyncService(quint64 command, const QStringList &paths);
    void dispatchFinderCommand(quint64 command, const QStringList &paths);

private:
    AppRoutes &m_routes;
    Hooks m_hooks;
};

} // namespace ferrow
