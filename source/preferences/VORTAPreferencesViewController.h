/*
 * Declares the widget that shows the force-TCP checkbox and owns the view model behind it; callers
 * build it through instantiate(), since the constructor is private.
 */
#pragma once

#include <QWidget>

#include <memory>

class QCheckBox;

namespace ferrow {

class UserDefaults;
class VORTAPreferencesViewModel;

// The preferences' large-file tab: forced TCP for large-file transfers.
class VORTAPreferencesViewController : public QWidget
{
    Q_OBJECT

public:
    static VORTAPreferencesViewController *instantiate(UserDefaults &defaults, QWidget *parent = nullptr);
    // Defined out of line, because unique_ptr can delete the view model only where
    // VORTAPreferencesViewModel is a complete type.
    ~VORTAPreferencesViewController() override;

    VORTAPreferencesViewModel *viewModel() const { return m_viewModel.get(); }

    void changeForceTCPAction(bool on);

    QCheckBox *forceTCPCheckBox = nullptr;

private:
    VORTAPreferencesViewController(std::unique_ptr<VORTAPreferencesViewModel> viewModel, QWidget *parent);
    void viewDidLoad();

    std::unique_ptr<VORTAPreferencesViewModel> m_viewModel;
};

} // namespace ferrow
