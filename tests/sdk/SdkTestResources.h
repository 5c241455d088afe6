#pragma once

#include "KVTLocalizableResources.h"

#include "TestSupport.h"

#include <QFile>
#include <QString>

// A resource bundle of the host program with a few localized API error codes and network texts.
inline QString installTestResources()
{
    const QString dir = ferrow::test::scratchDir(QStringLiteral("sdk-resources"));
    const auto write = [&dir](const QString &name, const QByteArray &text) {
        QFile file(dir + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write(text);
    };
    write(QStringLiteral("KVTAPIErrorCode.json"),
          R"({"forbidden_403": true, "no_device_has_been_registered": true, "item_exists_error": true,
              "localized_but_empty": true})");
    write(QStringLiteral("KVTAPIErrorTable.json"),
          R"({"forbidden_403": "Access is forbidden.",
              "no_device_has_been_registered": "This device is not registered.",
              "localized_but_empty": ""})");
    write(QStringLiteral("NSURLErrorDomainTable.json"), R"({"The connection timed out.": "Timed out, try again."})");
    kvt::KVTLocalizableResources::setBundlePath(dir);
    return dir;
}
