#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ViewController;

// The extractor's application object: accepts ".ferrowz" paths and gives each one a window.
// The program starts with one window; a path arriving while every window is busy gets a window
// of its own, so two extractions never share a window, a progress indicator or a Cancel flag.
// The program ends when its last window closes.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(QObject *parent = nullptr);

    // The window shown at start, before any archive arrived.
    ViewController *showInitialWindow();

    // Answers true and posts applicationOpenedFile when `path` ends with ".ferrowz" (exact,
    // case-sensitive); otherwise answers false and does nothing.
    bool openFile(const QString &path);

Q_SIGNALS:
    // "application opened file": the archive path.
    void applicationOpenedFile(const QString &path);

private:
    void extract(const QString &path);

    QPointer<ViewController> m_idleWindow;
};
