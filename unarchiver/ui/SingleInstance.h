#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

// One running extractor per user: the first start listens on a local socket named after the
// program and the user; a later start hands its archive paths to it and exits. Only peers of
// the same user are listened to.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);

    // The program's socket in the user's runtime folder, as every Ferrow program names it.
    static QString defaultName(const QString &program);

    // Hands `paths` to a running instance; false when none answers.
    bool sendToRunning(const QStringList &paths) const;
    // Becomes the running instance.
    bool listen();

Q_SIGNALS:
    void pathsReceived(const QStringList &paths);

private:
    void acceptConnection();

    QString m_name;
    QLocalServer *m_server = nullptr;
};
