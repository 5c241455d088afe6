#pragma once

#include "fileprovider/Pasteboard.h"

namespace ferrow::provider {

// The desktop's clipboard through Qt's: needs a QGuiApplication. Any thread may call; the
// clipboard itself is set on the main thread.
class GuiPasteboard : public fileprovider::Pasteboard
{
public:
    // Whether this process can reach a display: a QGuiApplication exists.
    static bool isAvailable();
    bool setString(const QString &text) override;
};

} // namespace ferrow::provider
