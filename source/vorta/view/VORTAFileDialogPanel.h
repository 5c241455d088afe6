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

private:
    QPointer<QWidget> m_window;
};

} // namespace ferrow
