#pragma once

#include "support/ui/WindowController.h"
#include "item-actions/ItemActionServices.h"
#include "item-actions/viewmodel/ShareLinkResult.h"

#include "model/MCSItemMail.h"

#include <optional>

class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace ferrow {

// The sheet that shows the links the service made or changed: name, page address and download
// limit of each, with copy and mail actions, and the share link's options. Done closes the share
// link window, Edit returns to it. Made once per share link window and shown after every
// successful request.
class MCSShareLinkResultWindowController : public WindowController
{
    Q_OBJECT

public:
    // The client's settings give the links' host.
    explicit MCSShareLinkResultWindowController(ItemActionServices &services, QObject *parent = nullptr);
    ~MCSShareLinkResultWindowController() override;

    // The share link as the service returned it, and the password typed for the request (none
    // when none was).
    void setItemMail(const MCSItemMail &itemMail) { m_itemMail = itemMail; }
    void setPassword(const std::optional<QString> &password) { m_password = password; }
    // Shows the item mail's links and options.
    void updateViews();

    // Shows the sheet on `window`, which waits until it ends.
    void beginSheet(QWidget *window);
    void endSheet(int returnCode);
    bool isSheetShown() const { return isWindowVisible(); }

    // The page address of a row's link; what Copy and Mail hand on.
    QUrl accessURL(int row) const;
    // Copy: the address on the clipboard, read back before the copied (or failed) notice.
    void copyLink(int row);
    // Mail: a new message with the address in the desktop's mail program; an alert on the sheet
    // when the desktop has no mail program to start it.
    void mailLink(int row);

    QTableWidget *tableView() const { return m_tableView; }
    QLabel *notifyValueLabel() const { return m_notifyValueLabel; }
    QLabel *passwordSettingValueLabel() const { return m_passwordSettingValueLabel; }
    QLabel *passwordLabel() const { return m_passwordLabel; }
    QLabel *passwordValueLabel() const { return m_passwordValueLabel; }
    QLabel *expirationValueLabel() const { return m_expirationValueLabel; }
    QPushButton *doneButton() const { return m_doneButton; }
    QPushButton *editButton() const { return m_editButton; }

Q_SIGNALS:
    void didClickDone();
    void didClickEdit();
    // 0 after Done, 1 after Edit.
    void sheetEnded(int returnCode);

private:
    void windowDidLoad(QWidget *parent);
    const ShareLinkResult::Row *rowAt(int row) const;

    ItemActionServices &m_services;
    std::optional<MCSItemMail> m_itemMail;
    std::optional<QString> m_password;
    std::optional<ShareLinkResult> m_result;
    QLabel *m_titleLabel = nullptr;
    QTableWidget *m_tableView = nullptr;
    QGroupBox *m_optionBox = nullptr;
    QLabel *m_notifyValueLabel = nullptr;
    QLabel *m_passwordSettingValueLabel = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLabel *m_passwordValueLabel = nullptr;
    QLabel *m_expirationValueLabel = nullptr;
    QPushButton *m_doneButton = nullptr;
    QPushButton *m_editButton = nullptr;
};

} // namespace ferrow
