/*
 * Builds the device registration screen and lets it follow its scene. Clicks call the scene's
 * actions, and stateChanged leads back to refresh(), which sets what is visible and enabled.
 * Activating the window also makes the scene check again. The fixed texts come from SignInTexts,
 * where an empty explanation or helper text keeps its part of the screen hidden.
 */
#include "DeviceRegisterView.h"

#include "sign-in/DeviceRegisterViewController.h"
#include "sign-in/SignInTexts.h"
#include "sign-in/ui/BusyIndicator.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrow {

DeviceRegisterView::DeviceRegisterView(DeviceRegisterViewController *scene, const SignInTexts &texts, QWidget *parent)
    : SceneView(parent)
    , m_scene(scene)
{
    QVBoxLayout *root = makeHeadedColumn(m_title, texts.registerTitle, m_message);
    m_explanation = makeMessageLabel(this);
    m_explanation->setText(texts.registerExplanation);
    m_explanation->setVisible(!texts.registerExplanation.isEmpty());
    if (!texts.registerExplanation.isEmpty()) {
        QFont emphasis = m_message->font();
        emphasis.setBold(true);
        m_message->setFont(emphasis);
    }
    root->addWidget(m_explanation);
    m_helper = makeMessageLabel(this);
    m_helper->setText(texts.registerWithHelper);
    root->addWidget(m_helper);
    m_helperLink = makeMessageLabel(this);
    // The link can be selected and copied but not clicked; opening it is left to the button.
    m_helperLink->setTextInteractionFlags(Qt::TextSelectableByMouse);
    root->addWidget(m_helperLink);
    root->addSpacing(8);

    m_progress = new BusyIndicator(this);
    m_logout = makeButton(this);
    m_logout->setText(texts.logout);
    m_submit = makeButton(this, true);
    m_submit->setText(texts.registerSubmit);
    m_openHelper = makeButton(this);
    m_openHelper->setText(texts.openHelper);
    root->addLayout(makeButtonRow({m_progress}, {m_logout, m_openHelper, m_submit}));

    // Without a scene the buttons stay unconnected and the widgets keep the look given above,
    // since refresh() would return at once as well.
    if (!scene)
        return;
    connect(m_submit, &QPushButton::clicked, scene, &DeviceRegisterViewController::submitAction);
    connect(m_logout, &QPushButton::clicked, scene, &DeviceRegisterViewController::logoutAction);
    connect(m_openHelper, &QPushButton::clicked, scene, &DeviceRegisterViewController::openHelperAction);
    connect(scene, &AuthenticateScene::stateChanged, this, &DeviceRegisterView::refresh);
    refresh();
}

void DeviceRegisterView::refresh()
{
    if (!m_scene)
        return;
    m_message->setText(m_scene->messageText());
    // Registering is done while the secret waits: no call to register.
    m_explanation->setVisible(!m_explanation->text().isEmpty() && !m_scene->isSecretUnstored());
    m_submit->setVisible(m_scene->isSubmitVisible());
    m_submit->setEnabled(m_scene->isSubmitEnabled());
    m_logout->setEnabled(m_scene->isLogoutEnabled());
    m_progress->setAnimating(m_scene->isProgressVisible());
    const std::optional<QUrl> helper = m_scene->helperURL();
    // Both the scene and the program's texts have a say: with an empty registerWithHelper text all
    // three helper widgets stay hidden, even if the scene offers a helper. The address is not part
    // of the test, so the link label may be visible and empty.
    const bool helperVisible = m_scene->isHelperVisible() && !m_helper->text().isEmpty();
    m_helperLink->setText(helper ? helper->toString() : QString());
    // The casts give the braced list a single element type, which the loop needs in order to
    // deduce it from labels and a button.
    for (QWidget *widget : {static_cast<QWidget *>(m_helper), static_cast<QWidget *>(m_helperLink),
                            static_cast<QWidget *>(m_openHelper)}) {
        widget->setVisible(helperVisible);
    }
}

// The check is made on each activation, whatever brought it about, so checkAgain() is called
// repeatedly over the life of the view. The event still goes on to the base class.
bool DeviceRegisterView::event(QEvent *event)
{
    // The window passes its activation on to the widgets inside it.
    if (event->type() == QEvent::WindowActivate && m_scene)
        m_scene->checkAgain();
    return SceneView::event(event);
}

QWidget *DeviceRegisterView::initialFocusWidget() const
{
    // Asks whether the button would show once the view does. isVisible() would be false for as
    // long as the view itself is not on screen, and the focus would then go to the sign-out
    // button.
    return m_submit->isVisibleTo(this) ? m_submit : m_logout;
}

} // namespace ferrow
