#pragma once

#include "vorta/Redux/State/VORTA/VORTAUploadOperationState.h"

#include <QString>

#include <optional>

namespace ferrow {

// What one row of the upload list shows for its file, and what its button does. Every update
// sets only what the file's state decides, so a state that says nothing about a value (a
// transport being requested) keeps what the row showed.
class VORTAUploadTransportRowViewModel
{
public:
    enum class ButtonImage { trash, cancel };
    enum class ButtonAction { none, deleteOperation, cancelOperation };

    struct Display
    {
        QString primaryText;
        QString secondaryText;
        ButtonImage buttonImage = ButtonImage::trash;
        bool hidesButton = false;
        bool enablesButton = true;
        double progressValue = 0; // percent, 0-100
        bool progressIndeterminate = false;
        bool hidesProgress = true;

        friend bool operator==(const Display &, const Display &) = default;
    };

    // Before a row shows another file: button, progress and icon as new; the texts stay until
    // the next update.
    void reset();
    // The file's name, its size read anew from the disk, and the values of its state.
    void update(const VORTAUploadOperationState &operation);

    const Display &display() const { return m_display; }
    const std::optional<VORTAUploadOperationState> &operation() const { return m_operation; }
    // Delete for a file not started, cancel for one whose data moves; nothing otherwise.
    ButtonAction buttonAction() const;

    // A byte count in units of 1,024 bytes ("1 KB", "1.5 MB").
    static QString sizeText(qint64 bytes);

private:
    Display m_display;
    std::optional<VORTAUploadOperationState> m_operation;
};

} // namespace ferrow
