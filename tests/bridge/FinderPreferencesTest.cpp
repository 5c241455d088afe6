#include "app/StandardServices.h"
#include "application/ModalAlertPresenter.h"
#include "bridge/FinderPreferences.h"
#include "bridge/FinderSyncPluginController.h"
#include "support/localization/L10n.h"

#include "TestSupport.h"
#include "core/DesktopIconSettings.h"
#include "core/Log.h"
#include "core/UserDefaults.h"
#include "testing/RecordingProcessLauncher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

using namespace std::chrono_literals;

class FakeDesktopIcons : public DesktopIconSettings
{
public:
    explicit FakeDesktopIcons(std::optional<bool> shows) : value(shows) {}
    std::optional<bool> showsNetworkVolumes() const override { return value; }
    bool setShowsNetworkVolumes(bool shows) override
    {
        ++writes;
        value = shows;
        return true;
    }
    std::optional<bool> value;
    int writes = 0;
};

TEST(FinderPreferences, AsksOnlyWhenTheDesktopHidesNetworkVolumesAndActsOnTheAnswer)
{
    using Choice = FinderPreferences::Choice;
    struct Case
    {
        const char *name;
        std::optional<bool> shows;
        bool neverAsk;
        std::optional<Choice> answer; // none: no question expected
        bool shownAfter;
        bool neverAskAfter;
    };
    const Case cases[] = {
        {"no such setting on this desktop", std::nullopt, false, std::nullopt, false, false},
        {"already shown", true, false, std::nullopt, true, false},
        {"never ask again", false, true, std::nullopt, false, true},
        {"change", false, false, Choice::change, true, false},
        {"cancel", false, false, Choice::cancel, false, false},
        {"never", false, false, Choice::neverChange, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults defaults(scratchDir(QStringLiteral("defaults")) + QStringLiteral("/standard.ini"));
        defaults.setBool(FinderPreferences::NeverChangesKey, c.neverAsk);
        auto icons = std::make_shared<FakeDesktopIcons>(c.shows);
        int questions = 0;
        FinderPreferences preferences(
            [&](const FinderPreferences::Question &question, std::function<void(Choice)> answer) {
                ++questions;
                EXPECT_EQ(question.buttonTitles.size(), 3);
                if (c.answer)
                    answer(*c.answer);
            },
            icons, &defaults);
        preferences.confirmShowMountedServersOnDesktop();
        EXPECT_EQ(questions, c.answer ? 1 : 0);
        EXPECT_EQ(icons->value.value_or(false), c.shownAfter);
        EXPECT_EQ(icons->writes, c.answer == Choice::change ? 1 : 0);
        EXPECT_EQ(defaults.boolForKey(FinderPreferences::NeverChangesKey), c.neverAskAfter);
    }
}

TEST(FinderPreferences, GnomeDesktopIconsAreReadAndWrittenWithGsettingsInAGnomeSessionOnly)
{
    auto launcher = std::make_shared<RecordingProcessLauncher>();
    std::optional<ProcessResult> answer;
    launcher->setResponder([&answer](const ProcessRequest &) { return answer; });
    QProcessEnvironment gnome;
    gnome.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("ubuntu:GNOME"));

    GnomeDesktopIconSettings other(launcher, QProcessEnvironment());
    EXPECT_FALSE(other.showsNetworkVolumes());
    EXPECT_TRUE(launcher->requests().empty()) << "nothing is asked outside GNOME";

    GnomeDesktopIconSettings settings(launcher, gnome);
    answer = ProcessResult{.exitCode = 0, .standardOutput = "false\n"};
    EXPECT_EQ(settings.showsNetworkVolumes(), false);
    answer = ProcessResult{.exitCode = 1, .standardError = "No such schema “org.gnome.shell.extensions.ding”\n"};
    EXPECT_EQ(settings.showsNetworkVolumes(), std::nullopt) << "without the extension there is no setting";
    answer = ProcessResult{.exitCode = 0};
    EXPECT_TRUE(settings.setShowsNetworkVolumes(true));
    const auto requests = launcher->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].program, QStringLiteral("gsettings"));
    EXPECT_EQ(requests[0].arguments, (QStringList{QStringLiteral("get"), QStringLiteral("org.gnome.shell.extensions.ding"),
                                                  QStringLiteral("show-network-volumes")}));
    EXPECT_EQ(requests[2].arguments, (QStringList{QStringLiteral("set"), QStringLiteral("org.gnome.shell.extensions.ding"),
                                                  QStringLiteral("show-network-volumes"), QStringLiteral("true")}));
}

// The question as the program shows it; the first button changes the desktop's setting.
TEST(FinderPreferences, TheQuestionAsShownAndItsChangeButton)
{
    auto icons = std::make_shared<FakeDesktopIcons>(false);
    DesktopIconSettings::setShared(icons);
    makeFinderBridge(std::make_shared<ModalAlertPresenter>())->confirmShowMountedServersOnDesktop();

    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&box] { return (box = visibleMessageBox()) != nullptr; }));
    EXPECT_EQ(box->text(), L10n::finderSettingsAlertTitle());
    EXPECT_EQ(box->informativeText(), L10n::finderSettingsAlertConnectedServersMessage());
    const QString screenshots = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(screenshots);
    EXPECT_TRUE(box->grab().save(screenshots + QStringLiteral("/finder-settings-alert.png")));

    QAbstractButton *change = nullptr;
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == L10n::finderSettingsAlertChange())
            change = button;
    }
    ASSERT_NE(change, nullptr);
    change->click();
    ASSERT_TRUE(waitUntil([&icons] { return icons->writes == 1; }));
    EXPECT_EQ(icons->value, true);
    DesktopIconSettings::setShared(nullptr);
}

class RecordingInstaller : public FinderExtensionInstaller
{
public:
    explicit RecordingInstaller(std::optional<Result> result) : m_result(std::move(result)) {}
    std::optional<Result> run(bool install) override
    {
        calls.append(install ? QStringLiteral("install") : QStringLiteral("uninstall"));
        return m_result;
    }
    QStringList calls;

private:
    std::optional<Result> m_result;
};

TEST(FinderSyncPluginController, UseAndIgnoreInstallAndRemoveTheExtension)
{
    using Result = FinderExtensionInstaller::Result;
    struct Case
    {
        const char *name;
        std::optional<Result> result;
        bool succeeded;
        const char *logged;
    };
    const Case cases[] = {
        {"installed", Result{0, QStringLiteral("3 entries")}, true, "[FinderSyncPluginController] \"use\" is succeeded."},
        {"failed", Result{1, {}}, false, "[FinderSyncPluginController] \"use\" is failed. terminated status: 1"},
        {"nothing to install", std::nullopt, true, "no file-manager extension to install"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log::ScopedLogCapture capture;
        auto installer = std::make_shared<RecordingInstaller>(c.result);
        FinderSyncPluginController controller(installer);
        EXPECT_EQ(controller.runPluginkitCommand(FinderSyncPluginController::Election::use), c.succeeded);
        EXPECT_TRUE(capture.logger().contains(QString::fromUtf8(c.logged)));
        controller.disble();
        EXPECT_EQ(installer->calls, (QStringList{QStringLiteral("install"), QStringLiteral("uninstall")}));
    }

    // The extension's own program does the work when it is there.
    const QString program = scratchDir(QStringLiteral("extension")) + QStringLiteral("/FerrowFinderSync");
    auto launcher = std::make_shared<RecordingProcessLauncher>();
    EXPECT_FALSE(ExtensionProgramInstaller(program, launcher).run(true)) << "not there: nothing to install";
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    launcher->setResponder([](const ProcessRequest &) { return ProcessResult{.exitCode = 0}; });
    EXPECT_EQ(ExtensionProgramInstaller(program, launcher).run(false)->status, 0);
    ASSERT_EQ(launcher->requests().size(), 1u);
    EXPECT_EQ(launcher->requests().front().program, program);
    EXPECT_EQ(launcher->requests().front().arguments, QStringList{QStringLiteral("uninstall")});
}

} // namespace
} // namespace ferrow::test
