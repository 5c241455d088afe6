#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace ferrow {

class SuggestFolderNameViewController;

// Who asked for another folder name: the remote item chooser. It supplies the service's
// suggestion and acts on the answer (dismisses the sheet; on create runs its folder-upload
// check again with the new name).
class SuggestFolderNameViewControllerDelegate
{
public:
    virtual ~SuggestFolderNameViewControllerDelegate() = default;
    // The service's suggestion ("new_name" of the clash), if it gave one.
    virtual std::optional<QString> suggestedName() const = 0;
    virtual void cancelButtonClick(SuggestFolderNameViewController *sender) = 0;
    virtual void createButtonClick(SuggestFolderNameViewController *sender) = 0;
};

// The folder-name sheet without its widgets: it shows the suggested name when it appears and
// hands the user's answer back. The name is not checked here; the service's check decides, and
// a name taken again brings the sheet back with the next suggestion.
//
//   sheet.setDelegate(this);             // the delegate outlives the sheet or clears itself
//   sheet.setParentID(destinationID);
//   sheet.setUrl(QUrl::fromLocalFile(folder));
//   view.present(window);                // the view calls viewDidAppear(), create(), cancel()
class SuggestFolderNameViewController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    SuggestFolderNameViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(SuggestFolderNameViewControllerDelegate *delegate) { m_delegate = delegate; }
    // The answer: the typed name after create, "" after cancel, none before either.
    const std::optional<QString> &name() const { return m_name; }
    // The remote folder that is to receive the upload.
    const std::optional<QString> &parentID() const { return m_parentID; }
    void setParentID(std::optional<QString> parentID) { m_parentID = std::move(parentID); }
    // The local folder to upload.
    const std::optional<QUrl> &url() const { return m_url; }
    void setUrl(std::optional<QUrl> url) { m_url = std::move(url); }

    // What the name field holds; the view reports every edit.
    const QString &nameFieldText() const { return m_nameFieldText; }
    void setNameFieldText(const QString &text);

    // The sheet is on screen: the suggestion, if any, goes into the name field.
    void viewDidAppear();
    // The Create button, and Return in the name field: the field's text exactly as typed.
    void create();
    void nameFieldAction() { create(); }
    // The Cancel button: the empty name.
    void cancel();

Q_SIGNALS:
    // The name field is to show `text` (a change that did not come from the view).
    void nameFieldTextChanged(const QString &text);

private:
    SuggestFolderNameViewControllerDelegate *m_delegate = nullptr;
    std::optional<QString> m_name;
    std::optional<QString> m_parentID;
    std::optional<QUrl> m_url;
    QString m_nameFieldText;
};

} // namespace ferrow
