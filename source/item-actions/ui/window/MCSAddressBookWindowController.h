#pragma once

#include "item-actions/ItemActionServices.h"
#include "item-actions/ui/window/MCSBaseWindowController.h"
#include "item-actions/viewmodel/AddressBookModel.h"

#include "model/MCSAddress.h"

#include <optional>
#include <vector>

class QButtonGroup;
class QPushButton;
class QStackedWidget;

namespace ferrow {

class MCSAddressBookViewController;
class MCSLoadingView;
class SystemContactsView;

// The address-book sheet of the item mail windows: the service's address book or the desktop's
// contacts, switched by a two-segment control; Select hands the chosen addresses to the window,
// Cancel asks it to end the sheet. The window ends the sheet itself in both cases.
class MCSAddressBookWindowController : public MCSBaseWindowController<WindowController>
{
    Q_OBJECT

public:
    static MCSAddressBookWindowController *addressBookWindowController(ItemActionServices &services = ItemActionServices::shared(),
                                                                       QObject *parent = nullptr);
    ~MCSAddressBookWindowController() override;

    AddressBookModel &model() { return m_model; }

    // Shows the sheet on `window`. The first time makes the sheet and loads the address book.
    void beginSheet(QWidget *window);
    // Hides the sheet; `returnCode` 1 after Select, 0 after Cancel.
    void endSheet(int returnCode);
    bool isSheetShown() const { return isWindowVisible(); }

    // The segments: 0 the service's address book, 1 the desktop's contacts.
    void segmentedControlAction(int segment);
    int selectedSegment() const;
    void selectAction();
    void cancelAction();

    MCSAddressBookViewController *ferrowAddressBookViewController() const { return m_ferrowAddressBook; }
    SystemContactsView *peoplePickerView() const { return m_peoplePicker; }
    QPushButton *selectButton() const { return m_selectButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    bool isProgressViewShown() const;

Q_SIGNALS:
    // The chosen addresses: a list (maybe empty) from the service's address book, one address
    // or none from the desktop's contacts.
    void didSelectAddresses(const std::optional<std::vector<MCSAddress>> &addresses);
    void didCancel();
    void sheetEnded(int returnCode);

private:
    MCSAddressBookWindowController(ItemActionServices &services, QObject *parent);
    void windowDidLoad(QWidget *parent);
    void showPane();

    AddressBookModel m_model;
    QButtonGroup *m_segmentedControl = nullptr;
    QStackedWidget *m_placeholderView = nullptr;
    MCSAddressBookViewController *m_ferrowAddressBook = nullptr;
    SystemContactsView *m_peoplePicker = nullptr;
    MCSLoadingView *m_progressView = nullptr;
    QPushButton *m_selectButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

} // namespace ferrow
