#pragma once

#include <QString>

namespace ferrow {

struct VORTAUploadState;

// The upload window's header: how many of the batch's files are over ("3/5") as text and bar.
// Hidden until the batch has files; an emptied batch leaves the last values.
class VORTAUploadHeaderViewModel
{
public:
    struct Display
    {
        QString progressText;
        bool hidesProgressText = true;
        double progressMaximum = 0;
        double progressValue = 0;
        bool hidesProgress = true;

        friend bool operator==(const Display &, const Display &) = default;
    };

    void update(const VORTAUploadState &state);
    const Display &display() const { return m_display; }

private:
    Display m_display;
};

} // namespace ferrow
