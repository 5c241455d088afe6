#pragma once

#include "application/AppServices.h"
#include "authenticate/SignInCompletion.h"

#include <QObject>
#include <QString>

#include <functional>

namespace ferrow {

// The separate sync application: started, or told of a sign-in, for an "OBJECT STORAGE"
// enterprise once the user turned the sync feature on (offered once, until the user declines
// for good), with the migration file it reads the sign-in from written right before.
//
// Main thread only. The application delegate owns it; the sign-in's end reaches it as the
// SyncApplicationLauncher.
class SyncApplicationRoutes : public QObject, public SyncApplicationLauncher
{
    Q_OBJECT
public:
    // What the routes ask of the application delegate.
    struct Hooks
    {
        // Records a step (the delegate's steps()).
        std::function<void(const QString &name)> step;
    };

    SyncApplicationRoutes(const AppServices &services, Hooks hooks, QObject *parent = nullptr);
    ~SyncApplicationRoutes() override;

    void launchSyncApp() override;
    // Writes the sync application's migration file; launchSyncApp() does so right before it
    // starts the installed application, its only reader.
    void saveMigrationFile();
    void removeMigrationFile();

private:
    const AppServices &m_services;
    Hooks m_hooks;
};

} // namespace ferrow
