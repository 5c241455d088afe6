#include "SceneWindow.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace ferrow {

SceneWindow::SceneWindow(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_layout(new QVBoxLayout(this))
{
    setModal(false);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The window takes the size of each scene and cannot be resized by hand.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
}

SceneWindow::~SceneWindow() = default;

SceneView *SceneWindow::sceneView() const
{
    return m_view;
}

void SceneWindow::setSceneView(SceneView *view)
{
    if (m_view) {
        m_layout->removeWidget(m_view);
        m_view->hide();
        m_view->deleteLater();
    }
    m_view = view;
    if (!m_view)
        return;
    m_view->setParent(this);
    m_layout->addWidget(m_view);
    m_view->show();
    if (isVisible())
        focusInitialField();
}

void SceneWindow::focusInitialField()
{
    if (!m_view)
        return;
    if (QWidget *field = m_view->initialFocusWidget())
        field->setFocus(Qt::OtherFocusReason);
}

void SceneWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    focusInitialField();
}

void SceneWindow::closeEvent(QCloseEvent *event)
{
    // Not the dialog's own handling, which would turn the close button into Escape.
    event->accept();
    windowClosing();
}

void SceneWindow::reject()
{
    if (m_view)
        m_view->cancelRequested();
}

} // namespace ferrow
