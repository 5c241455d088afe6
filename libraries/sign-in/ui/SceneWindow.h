#pragma once

#include "sign-in/ui/SceneView.h"

#include <QDialog>
#include <QPointer>

class QVBoxLayout;

namespace ferrow {

// The window of a sign-in flow, shared by FerrowOSX and FerrowAuthenticator: a dialog-style
// window (Return presses the scene's default button, Escape cancels where the scene can be
// cancelled) that shows one scene view at a time and takes its size. Every scene closes with the
// window, also those that cannot be cancelled.
class SceneWindow : public QDialog
{
    Q_OBJECT

public:
    explicit SceneWindow(QWidget *parent = nullptr);
    ~SceneWindow() override;

    SceneView *sceneView() const;
    // Shows `view` (taken over) in place of the current one, which goes.
    void setSceneView(SceneView *view);

protected:
    // The window is closing (its close button, or close()).
    virtual void windowClosing() {}

    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    void focusInitialField();

    QVBoxLayout *m_layout;
    QPointer<SceneView> m_view;
};

} // namespace ferrow
