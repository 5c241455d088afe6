#pragma once

#include "model/MCSItem.h"

#include <QString>

#include <optional>

namespace ferrow {

class AFPMounter;
class LocalVolumeService;
class UrlOpener;

// Why an item could not be opened, with the text shown to the user.
class LocalItemOpenerError
{
public:
    enum class Kind { needsToMountVolume, fileNotFound, couldNotOpen, mountFailed };

    LocalItemOpenerError(Kind kind, QString text, QString description = {})
        : m_kind(kind)
        , m_text(std::move(text))
        , m_description(std::move(description))
    {
    }

    Kind kind() const { return m_kind; }
    // The item's path or name; for needsToMountVolume and mountFailed the project's name.
    const QString &text() const { return m_text; }
    // For mountFailed what happened, in words (the relay's port taken by another program, …).
    const QString &description() const { return m_description; }
    // The localized "local_item_opener.retry_after_mounting", "….not_found" or
    // "….could_not_open" text with the case's text in it; for mountFailed the mount alert's
    // heading for the project ("mount_alert.failure.message") followed by what happened.
    QString message() const;

    friend bool operator==(const LocalItemOpenerError &, const LocalItemOpenerError &) = default;

private:
    Kind m_kind;
    QString m_text;
    QString m_description;
};

// Opens a service item at its place in its mounted project. When the project is not mounted
// it starts the mount and answers needsToMountVolume: the user opens the item again once the
// project has arrived.
class LocalItemOpener
{
public:
    explicit LocalItemOpener(MCSItem item);

    // For tests; the shared services otherwise.
    LocalItemOpener(MCSItem item, AFPMounter &mounter, const LocalVolumeService &volumes, std::shared_ptr<UrlOpener> opener);

    // None when the item was handed to the desktop to open.
    std::optional<LocalItemOpenerError> open();
    // The same for the folder that holds the item (a project's top folder for an item at its top).
    std::optional<LocalItemOpenerError> openParentFolder();

private:
    std::optional<LocalItemOpenerError> open(bool parentFolder);

    MCSItem m_item;
    AFPMounter *m_mounter = nullptr;
    const LocalVolumeService *m_volumes = nullptr;
    std::shared_ptr<UrlOpener> m_opener;
};

} // namespace ferrow
