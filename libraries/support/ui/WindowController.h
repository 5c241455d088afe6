#pragma once

#include "support/ItemTarget.h"
#include "support/TransferBehavior.h"

#include "model/MCSItem.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace ferrow {

// The controller of one of the program's windows. The window names its controller (the
// property "windowController"), so that code holding only the window — closing all windows —
// can reach it.
class WindowController : public QObject
{
    Q_OBJECT
public:
    explicit WindowController(QObject *parent = nullptr);
    ~WindowController() override;

    // The window, once loaded; the controller does not own it unless it says so.
    QWidget *window() const { return m_window; }
    bool isWindowLoaded() const { return m_window != nullptr; }
    bool isWindowVisible() const { return m_window && m_window->isVisible(); }

    // Shows the window at the normal level, inside the available area of its screen (the first
    // time centred, cascaded from the program's other windows), and brings it to the front, back
    // from the task bar when it was minimized (bringWindowToFront()).
    virtual void showWindow();
    // Closes the window.
    Q_INVOKABLE virtual void dismiss();
    // Writes the window's place and size where the window keeps them for the next run (most
    // do not: nothing). Its close does so; a quit, which closes no window, asks for it.
    virtual void saveFrame() {}
    virtual QString description() const;

    // The controller a window names, or none.
    static QObject *controllerOf(const QWidget *window);

Q_SIGNALS:
    // The window is about to close (its close button, or dismiss()).
    void windowWillClose(ferrow::WindowController *controller);

protected:
    // Makes `window` this controller's window; with `owns` the controller deletes it.
    void setWindow(QWidget *window, bool owns = true);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    bool m_ownsWindow = false;
};

// The remote item chooser, for downloads or for an upload's destination.
class ChooseItemController : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;
    virtual void setBehavior(TransferBehavior behavior) = 0;
    virtual void setUploadPaths(const QStringList &paths) = 0;
};

// The progress window of direct item mails being delivered.
class DirectItemMailProgressController : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;
    virtual void updateEmptyView(bool isEmpty) = 0;
    virtual void reloadData() = 0;
    virtual int operationCount() const = 0;
};

// The windows that act on items the user chose in the file manager or the search window:
// comments, metadata, tags, direct item mail, share links, video streaming. The route fills in
// what the kind needs before the window shows: one item (`url`, `relativePath`) for comments,
// metadata and tags, several (`urls`, `relativePaths`) for share links and direct item mail,
// the service's item for video streaming. `relativePaths` holds the service paths of the
// items that could be mapped, so it may be shorter than `urls`.
class ItemActionController : public WindowController
{
    Q_OBJECT
public:
    using WindowController::WindowController;

    const QUrl &url() const { return m_url; }
    void setUrl(const QUrl &url) { m_url = url; }
    const std::optional<QString> &relativePath() const { return m_relativePath; }
    void setRelativePath(const std::optional<QString> &path) { m_relativePath = path; }
    // The one item's identifier and name at the service, when the route knows them (a search
    // result): the window asks for the item by that identifier and shows that name.
    const std::optional<QString> &itemIdentifier() const { return m_itemIdentifier; }
    const std::optional<QString> &itemName() const { return m_itemName; }
    void setItemIdentity(const std::optional<QString> &identifier, const std::optional<QString> &name)
    {
        m_itemIdentifier = identifier;
        m_itemName = name;
    }
    const QList<QUrl> &urls() const { return m_urls; }
    virtual void setUrls(const QList<QUrl> &urls) { m_urls = urls; }
    const QStringList &relativePaths() const { return m_relativePaths; }
    void setRelativePaths(const QStringList &paths) { m_relativePaths = paths; }
    const std::optional<MCSItem> &item() const { return m_item; }
    void setItem(const std::optional<MCSItem> &item) { m_item = item; }

    // Loads what the window shows for its items (comments: reload).
    virtual void updateViews() {}
    // Ends the window's outstanding work once it has closed.
    virtual void dispose() {}

Q_SIGNALS:
    // The window's action went through (direct item mail: the files sent and those left out
    // because they were gone, by name, and the mail's number at the service, 0 when unknown).
    void didSucceed(const QStringList &fileNames, const QStringList &leftOutNames = {}, qint64 itemMailID = 0);

private:
    QUrl m_url;
    std::optional<QString> m_relativePath;
    std::optional<QString> m_itemIdentifier;
    std::optional<QString> m_itemName;
    QList<QUrl> m_urls;
    QStringList m_relativePaths;
    std::optional<MCSItem> m_item;
};

// The item mail window: sends items of the service to recipients by e-mail. It runs
// application-modal, one at a time. A post on its way outlives the window: the controller stays
// until the service has answered, then says finished(). It is an item-action window too: the
// direct item mail window is an item mail window that the item-action routes open.
class ItemMailController : public ItemActionController
{
    Q_OBJECT
public:
    using ItemActionController::ItemActionController;
    // The items the window sends, in the order the user chose them.
    virtual ItemTargets targets() const = 0;

Q_SIGNALS:
    // The service took the item mail (its number at the service, 0 when unknown); it reports
    // the delivery later on the push channel. Also sent when the window was closed while the
    // post was on its way.
    void didSendItemMail(qint64 itemMailID = 0);
    // The post failed after the window had closed, so no alert could say so: `message` is the
    // alert's text.
    void didFailToSendItemMail(const QString &message);
    // The window is closed and no answer is outstanding: the controller may be deleted.
    void finished();
};

} // namespace ferrow
