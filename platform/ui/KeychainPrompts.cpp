#include "KeychainPrompts.h"

#include "core/Keychain.h"

#include <QApplication>
#include <QThread>

namespace ferrow {

namespace {

bool noPopupHoldsTheDisplay()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return true;
    return QApplication::activePopupWidget() == nullptr;
}

} // namespace

void keepKeychainPromptsAnswerable()
{
    Keychain::setPromptCheck(noPopupHoldsTheDisplay);
}

} // namespace ferrow
