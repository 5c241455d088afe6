#pragma once

#include <QString>

#include <memory>

namespace ferrow::fileprovider {

// The desktop's general clipboard, as the provider's custom actions reach it. A process without
// a display has none: shared() is then empty and the actions that need it are unsupported.
// Thread-safe.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    static std::shared_ptr<Pasteboard> shared();
    static void setShared(std::shared_ptr<Pasteboard> pasteboard);

    // Clears the clipboard and puts `text` on it as plain text; false when that failed.
    virtual bool setString(const QString &text) = 0;
};

} // namespace ferrow::fileprovider
