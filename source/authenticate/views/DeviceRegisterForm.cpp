#include "DeviceRegisterForm.h"

#include "authenticate/views/BusyIndicator.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ferrow {

DeviceRegisterForm::DeviceRegisterForm(const Texts &texts, QWidget *parent)
    : SceneView(parent)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(12);
    m_title = makeTitleLabel(this);
    m_title->setText(texts.title);
    m_message = makeMessageLabel(this);
    m_explanation = makeMessageLabel(this);
    m_explanation->setText(texts.explanation);
    m_explanation->setVisible(!texts.explanation.isEmpty());
    root->addWidget(m_title);
    root->addWidget(m_message);
    root->addWidget(m_explanation);
    root->addSpacing(8);

    m_progress = new BusyIndicator(this);
    m_logout = makeButton(this);
    m_logout->setText(texts.logout);
    m_submit = makeButton(this, true);
    m_submit->setText(texts.submit);
    root->addLayout(makeButtonRow({m_progress}, {m_logout, m_submit}));
}

QWidget *DeviceRegisterForm::initialFocusWidget() const
{
    return m_submit->isVisibleTo(this) ? m_submit : m_logout;
}

} // namespace ferrow
