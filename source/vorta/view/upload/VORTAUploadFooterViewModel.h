#pragma once

#include <QString>

namespace ferrow {

struct VORTAUploadState;

// The upload window's one button: "cancel all" while any file is still open, "close" once every
// file is over (transported, cancelled or failed); disabled while the batch has no files. The
// window's own close button does what this button does in its role.
class VORTAUploadFooterViewModel
{
public:
    enum class Role { cancelAll, close };

    VORTAUploadFooterViewModel();

    void update(const VORTAUploadState &state);

    Role role() const { return m_role; }
    const QString &buttonTitle() const { return m_buttonTitle; }
    bool enablesButton() const { return m_enablesButton; }

private:
    Role m_role = Role::cancelAll;
    QString m_buttonTitle;
    bool m_enablesButton = true;
};

} // namespace ferrow
