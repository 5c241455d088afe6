#include "AuthInitialView.h"

#include "authenticate/AuthInitialViewController.h"
#include "sign-in/ui/BusyIndicator.h"

#include <QVBoxLayout>

namespace ferrow {

AuthInitialView::AuthInitialView(AuthInitialViewController *scene, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 48, 20, 48);
    m_progress = new BusyIndicator(this);
    m_progress->setFixedSize(32, 32);
    root->addWidget(m_progress, 0, Qt::AlignCenter);
    if (!scene)
        return;
    connect(scene, &AuthenticateScene::stateChanged, this, &AuthInitialView::refresh);
    refresh();
}

void AuthInitialView::refresh()
{
    if (m_scene)
        m_progress->setAnimating(m_scene->isProgressVisible());
}

} // namespace ferrow
