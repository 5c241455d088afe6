/*
 * Shows a file or folder dialog modal to one window and reports the outcome through a callback.
 * beginSheet returns as soon as the dialog is open; the finished handler runs later, remembers the
 * folder on acceptance and hands over the chosen URLs. startingFolder reads that remembered folder
 * for the next dialog, whichever window opens it.
 */
#include "vorta/ui/VORTAFileDialogPanel.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QFileDialog>
#include <QFileInfo>

namespace ferrow {

namespace {
QString &lastFolder()
{
    static QString folder; // main thread only, as the panels
    return folder;
}
} // namespace

QString VORTAFileDialogPanel::startingFolder()
{
    const QString &last = lastFolder();
    // The remembered folder may have been removed since, so it is checked on each call.
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : Paths::homeDirectory();
}

void VORTAFileDialogPanel::beginSheet(const VORTAOpenPanelSettings &settings, Completion completion)
{
    if (!m_window) {
        LOG_DEBUG(QStringLiteral("[VORTAWindowController] window is nil. Could not open panel."));
        return;
    }
    auto *dialog = new QFileDialog(m_window, QString(), startingFolder());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setLabelText(QFileDialog::Accept, settings.prompt);
    if (settings.canChooseDirectories) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog->setFileMode(settings.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    // The option forbids changes such as new folders, hence the negation.
    dialog->setOption(QFileDialog::ReadOnly, !settings.canCreateDirectories);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        if (result == QDialog::Accepted)
            lastFolder() = dialog->directory().absolutePath();
        // A rejected dialog reports false with an empty list.
        completion(result == QDialog::Accepted, result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>());
    });
    dialog->open();
}

} // namespace ferrow
