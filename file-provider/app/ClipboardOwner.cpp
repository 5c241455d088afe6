/*
 * Puts text on the clipboard by starting this same program again as a detached process that owns
 * it. setString() is the parent's side and passes the text in an environment variable; run() is
 * the child's side, which takes it out, sets the clipboard and waits until ownership is lost.
 */
#include "ClipboardOwner.h"

#include "app/GuiPasteboard.h"

#include "core/Log.h"
#include "core/ProcessLauncher.h"

#include <QClipboard>
#include <QGuiApplication>

FERROW_LOG_TAG("ClipboardOwner");

namespace ferrow::provider {

const char *const ClipboardOwner::Command = "clipboard-owner";
const char *const ClipboardOwner::TextVariable = "FERROW_CLIPBOARD_TEXT";

bool ClipboardOwner::isAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool ClipboardOwner::setString(const QString &text)
{
    // An empty text is refused here because run() cannot tell it from a missing variable.
    if (!isAvailable() || text.isEmpty())
        return false;
    ProcessRequest request;
    request.program = QCoreApplication::applicationFilePath();
    request.arguments = {QString::fromLatin1(Command)};
    request.environment.insert(QString::fromLatin1(TextVariable), text);
    // It holds the clipboard after this program ends, as a clipboard's owner must.
    request.detached = true;
    if (ProcessLauncher::shared()->start(request) == 0) {
        TLOG_ERROR(QStringLiteral("the clipboard's owner did not start"));
        return false;
    }
    return true;
}

int ClipboardOwner::run(int &argc, char **argv)
{
    const QString text = qEnvironmentVariable(TextVariable);
    // Removed once copied, so that processes started from this one do not inherit the text.
    qunsetenv(TextVariable);
    QGuiApplication app(argc, argv);
    if (text.isEmpty() || !GuiPasteboard().setString(text))
        return 1;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard())
        return 1;
    QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
        // The signal also comes for other modes, such as the mouse selection, and for changes by
        // this process; neither ends it.
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            QCoreApplication::exit(0);
    });
    return app.exec();
}

} // namespace ferrow::provider
