#include "DeviceApprovalForm.h"

#include "authenticate/views/BusyIndicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ferrow {

DeviceApprovalForm::DeviceApprovalForm(const Texts &texts, QWidget *parent)
    : SceneView(parent)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(12);
    m_title = makeTitleLabel(this);
    m_title->setText(texts.title);
    m_message = makeMessageLabel(this);
    m_message->setText(texts.message);
    root->addWidget(m_title);
    root->addWidget(m_message);

    // The progress line sits on its own row so that its text never has to share the width
    // with the button.
    auto *progressRow = new QHBoxLayout;
    progressRow->setSpacing(8);
    m_progress = new BusyIndicator(this);
    m_progressLabel = new QLabel(texts.loading, this);
    m_progressLabel->setTextFormat(Qt::PlainText);
    QSizePolicy keepPlace = m_progressLabel->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_progressLabel->setSizePolicy(keepPlace);
    progressRow->addWidget(m_progress);
    progressRow->addWidget(m_progressLabel, 1);
    root->addLayout(progressRow);

    m_logout = makeButton(this);
    m_logout->setText(texts.logout);
    root->addLayout(makeButtonRow({}, {m_logout}));
    setRunning(false);
}

void DeviceApprovalForm::setRunning(bool running)
{
    m_progressLabel->setVisible(running);
    m_progress->setAnimating(running);
}

QWidget *DeviceApprovalForm::initialFocusWidget() const
{
    return m_logout;
}

} // namespace ferrow
