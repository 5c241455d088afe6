#pragma once

#include "model/MCSEnterprise.h"
#include "model/MCSUser.h"

#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace ferrow {

class AppRoutes;
class GeneralPreferencesViewModel;
class UpdateController;
class UserDefaults;

// The preferences' general tab: version and update check, the sync application, launch at
// login and logout at shutdown. The check boxes show the stored values (the login item as the
// system reports it) and write them when clicked.
class GeneralPreferencesViewController : public QWidget
{
    Q_OBJECT

public:
    GeneralPreferencesViewController(std::shared_ptr<UpdateController> updater, AppRoutes *routes,
                                     UserDefaults &defaults, QWidget *parent = nullptr);
    ~GeneralPreferencesViewController() override;

    // The sync application's check box shows only for a non-visitor user of an "OBJECT
    // STORAGE" enterprise whose type is not 1.
    static bool shouldShowEnableSync(const std::optional<MCSUser> &me, const std::optional<MCSEnterprise> &enterprise);

    // Made on first use and kept.
    GeneralPreferencesViewModel &viewModel();

    // Before the tab shows: the sync check box's visibility and fresh values.
    void viewWillAppear();

    void checkForUpdatesAction();
    void enableSyncAction(bool on);
    void loginItemAction(bool on);
    void logoutAtShutdownAction(bool on);

    QLabel *applicationLabel = nullptr;
    QLabel *versionLabel = nullptr;
    QPushButton *checkForUpdatesButton = nullptr;
    QLabel *lastUpdateCheckDateLabel = nullptr;
    QCheckBox *enableSyncCheckbox = nullptr;
    QCheckBox *lanchAtLoginCheckbox = nullptr;
    QCheckBox *logoutAtShutdownCheckbox = nullptr;
    QLabel *logoutDescriptionLabel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void viewDidLoad();

    std::shared_ptr<UpdateController> m_updater;
    AppRoutes *m_routes;
    UserDefaults &m_defaults;
    std::unique_ptr<GeneralPreferencesViewModel> m_viewModel;
};

} // namespace ferrow
