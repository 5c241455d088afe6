#pragma once

#include "core/UrlOpener.h"

#include <QString>

// Opens a URL with "xdg-open" started as a detached process. The launcher ends right after
// opening, and a child attached to it (as ferrow::XdgUrlOpener starts one) would be killed with
// it before the desktop had started the handler.
class DetachedUrlOpener : public ferrow::UrlOpener
{
public:
    explicit DetachedUrlOpener(QString program = QStringLiteral("xdg-open"));
    bool open(const QUrl &url) override;

private:
    QString m_program;
};
