#pragma once

#include "KVTLocalizableResources.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A resource bundle of the host program with a few localized API error codes and network texts,
// made once per test process (test processes run side by side) and installed as the bundle.
inline QString installTestResources()
{
    static const QTemporaryDir dir = [] {
        QTemporaryDir made;
        const auto write = [&made](const QString &name, const QByteArray &text) {
            QFile file(made.filePath(name));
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
        return made;
    }();
    kvt::KVTLocalizableResources::setBundlePath(dir.path());
    return dir.path();
}
