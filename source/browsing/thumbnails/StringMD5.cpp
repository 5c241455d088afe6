#include "browsing/thumbnails/StringMD5.h"

#include <QCryptographicHash>

namespace ferrow {

QString stringMD5(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace ferrow
