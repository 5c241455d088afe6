/*
 * Sets the clipboard of this process's own QGuiApplication, moving the work to the main thread
 * from whichever thread calls.
 */
#include "GuiPasteboard.h"

#include "core/Dispatch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ferrow::provider {

bool GuiPasteboard::isAvailable()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

bool GuiPasteboard::setString(const QString &text)
{
    if (!isAvailable())
        return false;
    const auto set = [text] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        // Plain text only: a text/plain entry and nothing else.
        auto *data = new QMimeData;
        data->setText(text);
        // The clipboard takes ownership of the data, so it is not deleted here.
        clipboard->setMimeData(data);
    };
    // Waits for the main thread, so true means the text has been handed over.
    dispatchMainSync(set);
    return true;
}

} // namespace ferrow::provider
