/*
 * Lays out the project pane and keeps its labels and button in step with a VolumeInfoPresenter.
 * The presenter holds the volume and works out the texts; its infoChanged signal runs apply(),
 * which copies them into the widgets. A click on the button goes through connectAction() to the
 * delegate.
 */
#include "browsing/ui/VolumeInfoViewController.h"

#include "support/localization/L10n.h"

#include "FerrowRestClient.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace ferrow {

VolumeInfoViewController::VolumeInfoViewController(QWidget *parent)
    : VolumeInfoViewController(kvt::FerrowRestClient::shared(), parent)
{
}

VolumeInfoViewController::VolumeInfoViewController(kvt::FerrowRestClient &client, QWidget *parent)
    : QWidget(parent)
    , m_presenter(new VolumeInfoPresenter(client, this))
    , m_volumeNameLabel(new QLabel(this))
    , m_volumeAmountLabel(new QLabel(this))
    , m_volumeUsersLabel(new QLabel(this))
    , m_connectButton(new QPushButton(L10n::projectButtonConnect(), this))
{
    for (QLabel *label : {m_volumeNameLabel, m_volumeAmountLabel, m_volumeUsersLabel}) {
        // Names come from the service, so they are shown as plain text; otherwise QLabel could
        // take one with tags for rich text.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    QFont title = m_volumeNameLabel->font();
    // Scaled from the widget's own font: 12 points become 18.
    title.setPointSizeF(title.pointSizeF() * 1.5);
    title.setBold(true);
    m_volumeNameLabel->setFont(title);
    m_volumeUsersLabel->setWordWrap(true);
    m_connectButton->setDefault(true);
    connect(m_connectButton, &QPushButton::clicked, this, &VolumeInfoViewController::connectAction);
    connect(m_presenter, &VolumeInfoPresenter::infoChanged, this, &VolumeInfoViewController::apply);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setVerticalSpacing(6);
    layout->addWidget(m_volumeNameLabel, 0, 0);
    layout->addWidget(m_connectButton, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_volumeAmountLabel, 1, 0, 1, 2);
    layout->addWidget(m_volumeUsersLabel, 2, 0, 1, 2);
    layout->setColumnStretch(0, 1);
    // Fills the pane for the presenter's starting state, without waiting for a first infoChanged.
    apply();
}

void VolumeInfoViewController::apply()
{
    m_volumeNameLabel->setText(m_presenter->nameText());
    m_volumeAmountLabel->setText(m_presenter->amountText());
    m_volumeUsersLabel->setText(m_presenter->usersText());
    // Without a volume the button is off, whatever connectEnabled() says.
    m_connectButton->setEnabled(m_presenter->volume() && m_presenter->connectEnabled());
}

void VolumeInfoViewController::connectAction()
{
    // The method is public and can be called without the button, so it checks for a volume itself.
    if (m_delegate && m_presenter->volume())
        m_delegate->volumeInfoViewControllerDidRequestConnect(this);
}

void VolumeInfoViewController::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The separator under the pane.
    QPainter painter(this);
    // The last pixel row: at height 100 that is y = 99, within the layout's bottom margin of 16
    // and so clear of the labels.
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

} // namespace ferrow
