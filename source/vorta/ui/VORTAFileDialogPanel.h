#pragma once

#include "vorta/Redux/VORTAThunkAction/VORTAOpenPanel.h"

#include <QPointer>
#include <QWidget>

namespace ferrow {

// A transfer window's open panel: a file dialog modal to that window only.
class VORTAFileDialogPanel : public VORTAOpenPanel
{
public:
    explicit VORTAFileDialogPanel(QWidget *window) : m_window(window) {}

    void beginSheet(const VORTAOpenPanelSettings &settings, Completion completion) override;

    // Where the next panel opens: the folder the last confirmed panel was showing, or the home
    // folder before any, never the program's working folder. Kept for the run.
    static QString startingFolder();

private:
    QPointer<QWidget> m_window;
};

} // namespace ferrow
