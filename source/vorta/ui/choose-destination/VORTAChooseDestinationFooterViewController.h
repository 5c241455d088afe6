#pragma once

#include "vorta/view/choose-destination/VORTAChooseDestinationViewModel.h"

#include <QWidget>

class QPushButton;

namespace ferrow {

class AppStore;

// The chooser's footer: Choose (the selected folder receives the files) and Cancel, each
// dispatched to the store, which then closes the chooser.
class VORTAChooseDestinationFooterViewController : public QWidget
{
    Q_OBJECT

public:
    explicit VORTAChooseDestinationFooterViewController(AppStore *appStore, QWidget *parent = nullptr);

    void update(const VORTAChooseDestinationState &state);

    QPushButton *chooseButton() const { return m_chooseButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

private:
    void chooseAction();
    void cancelAction();

    VORTAChooseDestinationFooterViewModel m_viewModel;
    AppStore *m_appStore = nullptr;
    QPushButton *m_chooseButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace ferrow
