#pragma once

#include <QString>

// Answers whether the main program FerrowOSX runs for this user.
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

    static const QString MainProgramName; // "FerrowOSX"

    // The socket the main program's single instance listens on.
    static QString defaultServerName();

    explicit LocalServerProbe(QString serverName = defaultServerName(),
                              QString busName = MainProgramBundleIdentifier);

    bool isMainProgramRunning() override;

private:
    QString m_serverName;
    QString m_busName;
};
