#pragma once

#include <QString>

// Answers whether the main program FerrowOSX runs for this user.
//
// Stands in until the platform layer offers the main program's single-instance name; then
// this should use it.
class MainProgramProbe
{
public:
    virtual ~MainProgramProbe() = default;
    virtual bool isMainProgramRunning() = 0;
};

// The main program runs when its single-instance local server answers, or when its well-known
// name is owned on the session bus.
class LocalServerProbe : public MainProgramProbe
{
public:
    static const QString MainProgramBundleIdentifier; // "com.brindlecove.FerrowOSX"

    // "FerrowOSX-<user>".
    static QString defaultServerName();

    explicit LocalServerProbe(QString serverName = defaultServerName(),
                              QString busName = MainProgramBundleIdentifier);

    bool isMainProgramRunning() override;

private:
    QString m_serverName;
    QString m_busName;
};
