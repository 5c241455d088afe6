// The authentication screen on a real display, as docks and task switchers see it: the window's
// class is the one its desktop entry names (StartupWMClass), and it carries the suite's icon.

#include "core/ActionStrings.h"

#include "PrivateDisplay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

using namespace ferrow;
using namespace ferrow::test;

namespace {

// What `xprop` says of `properties` of a window of `display`.
QString windowProperties(const PrivateDisplay &display, const QString &window, const QStringList &properties)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), QStringList{QStringLiteral("-display"), display.name(), QStringLiteral("-id"), window} + properties);
    if (!xprop.waitForFinished(scaledMs(30'000)))
        return {};
    return QString::fromUtf8(xprop.readAllStandardOutput());
}

// The window of `display` titled `title`, as "0x…"; empty while there is none.
QString windowTitled(const PrivateDisplay &display, const QString &title)
{
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display.name(), QStringLiteral("-root"), QStringLiteral("-tree")});
    if (!tree.waitForFinished(scaledMs(30'000)))
        return {};
    const QString quoted = QLatin1Char('"') + title + QLatin1Char('"');
    for (const QString &line : QString::fromUtf8(tree.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.contains(quoted))
            return line.trimmed().section(QLatin1Char(' '), 0, 0);
    }
    return {};
}

TEST(ActionProgramTest, ItsWindowBelongsToItsDesktopEntryAndCarriesTheSuitesIcon)
{
    QSettings entry(QStringLiteral(FERROW_ACTION_DESKTOP_ENTRY), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    const QString wmClass = entry.value(QStringLiteral("StartupWMClass")).toString();
    EXPECT_EQ(wmClass, QStringLiteral("FerrowFileProviderAction"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")).toString(), QStringLiteral("com.brindlecove.FerrowOSX"));

    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning()) << "Xvfb is not installed";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY"})
        environment.remove(QString::fromLatin1(variable));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(FERROW_ACTION_PROGRAM), {QStringLiteral("demo.example")});
    ASSERT_TRUE(program.waitForStarted(scaledMs(30000)));
    struct EndProgram
    {
        QProcess &program;
        ~EndProgram()
        {
            program.kill();
            program.waitForFinished(scaledMs(30'000));
        }
    } endProgram{program};

    QString window;
    ASSERT_TRUE(waitUntil([&] {
        window = windowTitled(display, action::ActionStrings::title());
        return !window.isEmpty() || program.state() != QProcess::Running;
    }, std::chrono::seconds(60)));
    ASSERT_FALSE(window.isEmpty()) << program.readAllStandardError().toStdString();
    QString properties;
    // Qt sets them before it maps the window; the icon may follow the title by a moment.
    ASSERT_TRUE(waitUntil([&] {
        properties = windowProperties(display, window, {QStringLiteral("WM_CLASS"), QStringLiteral("_NET_WM_ICON")});
        return properties.contains(QStringLiteral("_NET_WM_ICON(CARDINAL) ="));
    })) << properties.toStdString();
    const QRegularExpression classLine(QStringLiteral("WM_CLASS\\(STRING\\) = \"[^\"]*\", \"([^\"]*)\""));
    const QRegularExpressionMatch match = classLine.match(properties);
    ASSERT_TRUE(match.hasMatch()) << properties.toStdString();
    EXPECT_EQ(match.captured(1), wmClass);
}

} // namespace
