/*
 * Lays out the approval wait and keeps it in step with its scene. A click on the button calls the
 * scene's logoutAction, and the scene's stateChanged leads to refresh(), which reads the flags
 * again. Without a scene the layout still stands, with the progress line hidden and the button
 * enabled but not connected.
 */
#include "DeviceAuthStateCheckerView.h"

#include "sign-in/DeviceAuthStateCheckerViewController.h"
#include "sign-in/SignInTexts.h"
#include "sign-in/ui/BusyIndicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

DeviceAuthStateCheckerView::DeviceAuthStateCheckerView(DeviceAuthStateCheckerViewController *scene,
                                                       const SignInTexts &texts, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
{
    QVBoxLayout *root = makeHeadedColumn(m_title, texts.approvalTitle, m_message, texts.approvalMessage);

    // The progress line sits on its own row so that its text never has to share the width
    // with the button.
    auto *progressRow = new QHBoxLayout;
    progressRow->setSpacing(8);
    m_progress = new BusyIndicator(this);
    m_progressLabel = new QLabel(texts.approvalLoading, this);
    // Without this QLabel guesses the format and would render text that looks like markup.
    m_progressLabel->setTextFormat(Qt::PlainText);
    // The label keeps its room while hidden, as the indicator beside it does, so the button below
    // does not move when a check starts or ends.
    QSizePolicy keepPlace = m_progressLabel->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_progressLabel->setSizePolicy(keepPlace);
    progressRow->addWidget(m_progress);
    progressRow->addWidget(m_progressLabel, 1);
    root->addLayout(progressRow);

    m_logout = makeButton(this);
    m_logout->setText(texts.logout);
    root->addLayout(makeButtonRow({}, {m_logout}));

    if (scene) {
        connect(m_logout, &QPushButton::clicked, scene, &DeviceAuthStateCheckerViewController::logoutAction);
        connect(scene, &AuthenticateScene::stateChanged, this, &DeviceAuthStateCheckerView::refresh);
    }
    // Comes last because it touches widgets made throughout the constructor, and because the
    // signal reports only later changes.
    refresh();
}

void DeviceAuthStateCheckerView::refresh()
{
    // The progress line shows (and spins) exactly while a check runs.
    const bool running = m_scene && m_scene->isProgressVisible();
    m_progressLabel->setVisible(running);
    m_progress->setAnimating(running);
    m_logout->setEnabled(!m_scene || m_scene->isLogoutEnabled());
}

QWidget *DeviceAuthStateCheckerView::initialFocusWidget() const
{
    return m_logout;
}

} // namespace ferrow
