#include "GuiPasteboard.h"

#include "core/ThreadHandOver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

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
        clipboard->setMimeData(data);
    };
    if (QThread::currentThread() == qApp->thread()) {
        set();
    } else {
        const char done = 0;
        QMetaObject::invokeMethod(qApp, handover::Carried(set, &done), Qt::BlockingQueuedConnection);
        handover::acquire(&done);
    }
    return true;
}

} // namespace ferrow::provider
