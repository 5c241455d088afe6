#pragma once

#include <QIcon>
#include <QString>

namespace ferrow {

// The program's named menu and tab images ("menu_archive", "menuMyfolder", "menuProject",
// "VORTA_logo", "AppIcon"). They are drawn once per run and kept; an unknown name gives a null
// icon.
class MenuImages
{
public:
    static QIcon image(const QString &name);
};

} // namespace ferrow
