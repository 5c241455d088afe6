#include "TwoStepVerificationForm.h"

#include "authenticate/views/BusyIndicator.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ferrow {

TwoStepVerificationForm::TwoStepVerificationForm(const Texts &texts, QLineEdit *tokenField, QWidget *parent)
    : SceneView(parent)
    , m_token(tokenField ? tokenField : new QLineEdit)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(12);

    m_header = makeTitleLabel(this);
    m_header->setText(texts.title);
    m_description = makeMessageLabel(this);
    m_description->setText(texts.description);
    root->addWidget(m_header);
    root->addWidget(m_description);

    m_token->setParent(this);
    m_token->setPlaceholderText(texts.placeholder);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(m_token->font().pointSizeF() * 1.3);
    m_token->setFont(mono);
    m_token->setFixedWidth(180);
    m_token->setAlignment(Qt::AlignCenter);
    if (texts.codeLabel.isEmpty()) {
        root->addWidget(m_token, 0, Qt::AlignHCenter);
    } else {
        auto *form = new QFormLayout;
        form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
        form->addRow(texts.codeLabel, m_token);
        root->addLayout(form);
    }

    m_publish = makeButton(this);
    m_publish->setText(texts.publish);
    m_progress = new BusyIndicator(this);
    m_cancel = makeButton(this);
    m_cancel->setText(texts.cancel);
    m_authenticate = makeButton(this, true);
    m_authenticate->setText(texts.authenticate);
    root->addLayout(makeButtonRow({m_publish, m_progress}, {m_cancel, m_authenticate}));
}

QWidget *TwoStepVerificationForm::initialFocusWidget() const
{
    return m_token;
}

} // namespace ferrow
