#pragma once

#include "vorta/view/choose-destination/VORTAChooseDestinationViewModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace ferrow {

class ItemsViewController;

// The chooser's header: the icon of the first file, the names of the files to upload, how many
// there are, and a button that shows or hides the list of them.
class VORTAChooseDestinationHeaderViewController : public QWidget
{
    Q_OBJECT

public:
    explicit VORTAChooseDestinationHeaderViewController(QWidget *parent = nullptr);
    ~VORTAChooseDestinationHeaderViewController() override;

    void update(const VORTAChooseDestinationState &state);
    void closeItemsPopover();

    QLabel *filenameLabel() const { return m_filenameLabel; }
    QLabel *descriptionLabel() const { return m_descriptionLabel; }
    QPushButton *showItemsButton() const { return m_showItemsButton; }
    // Present while the file list is shown.
    ItemsViewController *itemsPopover() const { return m_itemsPopover; }

private:
    void showItemsAction();

    VORTAChooseDestinationHeaderViewModel m_viewModel;
    QPointer<ItemsViewController> m_itemsPopover;
    QLabel *m_thumbnailImageView = nullptr;
    QLabel *m_filenameLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    QPushButton *m_showItemsButton = nullptr;
};

} // namespace ferrow
