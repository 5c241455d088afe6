#pragma once

#include "model/VORTAUser.h"

#include <QTabWidget>

#include <memory>

namespace ferrow {

class AppRoutes;
class GeneralPreferencesViewController;
class UpdateController;
class UserDefaults;

// The preferences window's tabs: "general", always, and "vorta" for users with a large-file
// account. Selecting a tab fits the window to that tab's content (its top edge stays) and
// titles the window with the tab's label.
class PreferencesTabViewController : public QTabWidget
{
    Q_OBJECT

public:
    PreferencesTabViewController(std::shared_ptr<UpdateController> updater, AppRoutes *routes,
                                 UserDefaults &defaults, QWidget *parent = nullptr);
    ~PreferencesTabViewController() override;

    GeneralPreferencesViewController *generalViewController() const { return m_general; }
    // The tab whose identifier is "vorta", or none.
    QWidget *vortaTabViewItem() const;
    // Adds the large-file tab unless it is there (the account itself is not used further).
    void addVortaTab(const MCSVORTAUser &user);
    void removeVortaTab();

    void resizeWindow(bool animated);

private:
    void viewDidLoad();
    void tabDidSelect(int index);

    UserDefaults &m_defaults;
    GeneralPreferencesViewController *m_general = nullptr;
};

} // namespace ferrow
