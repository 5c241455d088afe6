#pragma once

#include "fileprovider/ItemIdentifier.h"

#include <QString>

#include <optional>

namespace ferrow::provider {

// The extension's own names of items: the root container "0", the trash "X", the user's own
// folder "01", and every other item by the service's identifier.
class FerrowItemIdentifier
{
public:
    static const FerrowItemIdentifier &root();
    static const FerrowItemIdentifier &trash();
    static const FerrowItemIdentifier &myFolder();

    // None names the root.
    explicit FerrowItemIdentifier(const std::optional<QString> &id);
    explicit FerrowItemIdentifier(const char *id)
        : FerrowItemIdentifier(std::optional<QString>(QString::fromUtf8(id)))
    {
    }
    // The system's root and trash containers become "0" and "X"; any other keeps its text.
    explicit FerrowItemIdentifier(const fileprovider::ItemIdentifier &identifier);

    const QString &id() const { return m_id; }
    // "0" and "X" become the system's containers; any other text (also "01") stays as it is.
    fileprovider::ItemIdentifier systemIdentifier() const;

    friend bool operator==(const FerrowItemIdentifier &, const FerrowItemIdentifier &) = default;

private:
    QString m_id;
};

} // namespace ferrow::provider
