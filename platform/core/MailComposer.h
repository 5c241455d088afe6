#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace ferrow {

// Starts a new message in the user's mail program. Tests replace the shared composer.
class MailComposer
{
public:
    // Told whether a mail program was asked to start the message (not whether it was sent):
    // false when the desktop has none, or none could be started.
    using Done = std::function<void(bool asked)>;

    virtual ~MailComposer() = default;

    static std::shared_ptr<MailComposer> shared();
    static void setShared(std::shared_ptr<MailComposer> composer);

    // A new message with `body` as its text; `done` runs on the caller's thread.
    virtual void compose(const QString &body, Done done = {}) = 0;

    // "mailto:?body=<body>", the body encoded by hand: it is text, and a "&", "=" or "#" in it
    // must neither end nor change it.
    static QUrl mailtoURL(const QString &body);
};

// The desktop portal's Email interface (ComposeEmail of org.freedesktop.portal.Email on
// org.freedesktop.portal.Desktop): the body travels over the session bus to the desktop's
// backend, which starts the mail program. How it does that is the backend's: the GTK backend
// (Debian's) starts it with a mailto: link holding the body in its arguments, which every local
// user can read, as the fallback does. The request's Response says whether a mail program was
// started. Where the bus has no portal, or the portal no Email interface, the message goes as a
// mailto: URL through the shared UrlOpener ("xdg-open mailto:?body=..."), provided the desktop
// has a program for mailto: links (UrlSchemeHandlers).
class PortalMailComposer : public MailComposer
{
public:
    static const QString Service;   // "org.freedesktop.portal.Desktop"
    static const QString ObjectPath; // "/org/freedesktop/portal/desktop"
    static const QString Interface; // "org.freedesktop.portal.Email"
    // A portal that neither answers nor fails within this is given up; a request it took and
    // has not answered within this counts as asked.
    static constexpr int CallTimeoutMs = 20'000;

    explicit PortalMailComposer(QDBusConnection bus = QDBusConnection::sessionBus());
    void compose(const QString &body, Done done = {}) override;

private:
    static void composeWithOpener(const QString &body, const Done &done);

    QDBusConnection m_bus;
};

} // namespace ferrow
