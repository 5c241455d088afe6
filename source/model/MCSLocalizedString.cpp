#include "model/MCSLocalizedString.h"

#include <QCoreApplication>

QString MCSLocalizedString::localizedStringWithKey(const QString &key)
{
    const QByteArray utf8 = key.toUtf8();
    return QCoreApplication::translate("Localizable", utf8.constData());
}
