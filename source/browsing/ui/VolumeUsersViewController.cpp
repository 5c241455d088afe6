/*
 * Shows a volume's members in a list view and covers that list with a blank panel when the model
 * reports a home volume. setVolume feeds the model, lets reloadTable choose between list and
 * cover, then asks the loader for the members' pictures. The item delegate shares that loader but
 * only looks in its image cache while painting. A picture that arrives later is announced by the
 * loader to the model, which is how the rows learn of it.
 */
#include "browsing/ui/VolumeUsersViewController.h"

#include "browsing/ui/BrowsingImages.h"
#include "browsing/ui/MemberPictureLoader.h"

#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace ferrow {

namespace {

// Side of the picture square. The text's left edge is derived from it, so a change here moves the
// name as well.
constexpr int PictureSize = 28;

// Section headers in small bold type on a shaded band; member rows with the round picture, the
// name and the group's name, and a separator line along their lower edge.
class VolumeUserItemDelegate : public QStyledItemDelegate
{
public:
    VolumeUserItemDelegate(MemberPictureLoader &loader, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_loader(loader)
    {
    }

    // The height comes from the model row by row, so headers and members can differ; the width is
    // simply what the view offers.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QSize hint = index.data(Qt::SizeHintRole).toSize();
        return QSize(option.rect.width(), hint.height());
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The view paints the next row with the same painter, so both ways out of this method must
        // restore it.
        painter->save();
        const QRect rect = option.rect;
        const QPalette &palette = option.palette;
        if (index.data(VolumeUsersModel::IsSectionRole).toBool()) {
            painter->fillRect(rect, palette.color(QPalette::AlternateBase));
            QFont font = option.font;
            font.setBold(true);
            font.setPointSizeF(font.pointSizeF() * 0.85);
            painter->setFont(font);
            painter->setPen(palette.color(QPalette::PlaceholderText));
            painter->drawText(rect.adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                              index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        const QString key = index.data(VolumeUsersModel::PictureKeyRole).toString();
        // A null image means the cache has no picture under this key, and the placeholder stands
        // in. It is requested at 56 pixels and scaled into the 28-pixel square.
        QImage picture = m_loader.imageCache()->imageForKey(key);
        if (picture.isNull())
            picture = BrowsingImages::image(QStringLiteral("avatar_placeholder"), PictureSize * 2);
        // Centred vertically: in a row 44 high the picture starts (44 - 28) / 2 = 8 below the top.
        const QRect pictureRect(rect.left() + 16, rect.top() + (rect.height() - PictureSize) / 2, PictureSize, PictureSize);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->drawImage(pictureRect, picture);

        const QRect textRect = rect.adjusted(16 + PictureSize + 10, 0, -12, 0);
        const QString groupLabel = index.data(VolumeUsersModel::GroupLabelRole).toString();
        painter->setPen(palette.color(QPalette::Text));
        painter->setFont(option.font);
        // Name and group label share one rectangle, drawn from opposite ends, so each is cut to
        // its own part. In a row 320 wide the text has 320 - 54 - 12 = 254: the name gets 152 and
        // the label 101, which cannot overlap. Without a label the name may use it all.
        const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                           groupLabel.isEmpty() ? textRect.width() : textRect.width() * 3 / 5);
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, name);
        if (!groupLabel.isEmpty()) {
            painter->setPen(palette.color(QPalette::PlaceholderText));
            painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignRight,
                              option.fontMetrics.elidedText(groupLabel, Qt::ElideRight, textRect.width() * 2 / 5));
        }
        // QRect::bottom() is the last row of pixels inside the rectangle, so the line stays within
        // this item.
        painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), QColor::fromRgbF(193 / 255.0, 193 / 255.0, 193 / 255.0));
        painter->restore();
    }

private:
    MemberPictureLoader &m_loader;
};

} // namespace

VolumeUsersViewController::VolumeUsersViewController(QWidget *parent)
    : VolumeUsersViewController(MemberPictureLoader::shared(), parent)
{
}

// The cover is a child of the list view and belongs to no layout, so its geometry is set by hand
// in reloadTable and resizeEvent.
VolumeUsersViewController::VolumeUsersViewController(MemberPictureLoader &loader, QWidget *parent)
    : QWidget(parent)
    , m_loader(loader)
    , m_model(new VolumeUsersModel(this))
    , m_tableView(new QListView(this))
    , m_homePlaceholderView(new QWidget(m_tableView))
{
    m_tableView->setModel(m_model);
    // A view does not own its delegate; making the view its parent is what frees it.
    m_tableView->setItemDelegate(new VolumeUserItemDelegate(m_loader, m_tableView));
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setUniformItemSizes(false);
    // A plain child widget paints no background by itself and the rows would show through. Filling
    // it with the Base colour makes it look like an empty list.
    m_homePlaceholderView->setAutoFillBackground(true);
    QPalette palette = m_homePlaceholderView->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    m_homePlaceholderView->setPalette(palette);
    m_homePlaceholderView->hide();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
    connect(&m_loader, &MemberPictureLoader::pictureDidLoad, m_model, &VolumeUsersModel::pictureDidChange);
}

// Without a volume the present list and cover stay as they are.
void VolumeUsersViewController::setVolume(const std::optional<MCSVolume> &volume)
{
    if (!volume)
        return;
    m_model->setVolume(volume);
    // Must follow the model's setVolume, because the choice is made from the model's home().
    reloadTable();
    // Every member's picture is asked for once it is listed; rows redraw as each arrives.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (const auto cell = m_model->cellAt(row))
            m_loader.pictureFor(*cell);
    }
}

void VolumeUsersViewController::reloadTable()
{
    if (m_model->home()) {
        m_homePlaceholderView->setGeometry(m_tableView->rect());
        m_homePlaceholderView->show();
        m_homePlaceholderView->raise();
    } else {
        m_homePlaceholderView->hide();
    }
}

bool VolumeUsersViewController::isHomePlaceholderShown() const
{
    // Asks for the explicit hidden flag, not isVisible(), which would be false for as long as the
    // window itself is not on screen.
    return !m_homePlaceholderView->isHidden();
}

void VolumeUsersViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_homePlaceholderView->setGeometry(m_tableView->rect());
}

} // namespace ferrow
