// Who a program's windows are to the desktop: the application name (X11's WM_CLASS class), the
// desktop entry they belong to and the icon every window carries.

#include "ui/ProgramIdentity.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

TEST(ProgramIdentity, WindowsBelongToTheEntryAndCarryItsIcon)
{
    const QString name = QCoreApplication::applicationName();
    const QString entry = QGuiApplication::desktopFileName();
    // The program's own icon files, as a program run from its build folder has them: the theme
    // knows no such icon.
    const QString icons = scratchDir(QStringLiteral("program-icon"));
    for (const int size : {48, 128}) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::darkBlue);
        ASSERT_TRUE(image.save(QDir(icons).filePath(QStringLiteral("%1.png").arg(size))));
    }
    ProgramIdentity{QStringLiteral("FerrowExample"), QStringLiteral("com.brindlecove.FerrowExample"),
                    QStringLiteral("com.brindlecove.FerrowExample"), icons}
        .apply(*qApp);
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("FerrowExample"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("com.brindlecove.FerrowExample"));
    ASSERT_FALSE(QGuiApplication::windowIcon().isNull());
    EXPECT_EQ(QGuiApplication::windowIcon().availableSizes().size(), 2);
    QWidget window;
    EXPECT_EQ(window.windowIcon().cacheKey(), QGuiApplication::windowIcon().cacheKey());

    QCoreApplication::setApplicationName(name);
    QGuiApplication::setDesktopFileName(entry);
    QGuiApplication::setWindowIcon(QIcon());
}

} // namespace
} // namespace ferrow::test
