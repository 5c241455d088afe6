/*
 * Gives sign-in scenes their common look and their cancel path. A scene calls makeHeadedColumn to
 * install its layout, adds its own widgets to the column it gets back, and closes it with a row
 * from makeButtonRow. The button helpers leave text and signals to the scene. Cancelling runs
 * through one stored handler, so a scene that sets none cannot be cancelled this way.
 */
#include "SceneView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace ferrow {

SceneView::SceneView(QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(contentWidth);
}

bool SceneView::cancelRequested()
{
    // The false answer lets a caller tell an ignored cancel from one that was handled.
    if (!m_cancelHandler)
        return false;
    m_cancelHandler();
    return true;
}

QVBoxLayout *SceneView::makeHeadedColumn(QLabel *&title, const QString &titleText, QLabel *&message,
                                         const QString &messageText)
{
    // Passing `this` installs the column as the view's layout. A widget holds only one layout, so
    // this may run once per view.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    title = makeTitleLabel(this);
    title->setText(titleText);
    message = makeMessageLabel(this);
    message->setText(messageText);
    column->addWidget(title);
    column->addWidget(message);
    return column;
}

QLabel *SceneView::makeTitleLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // By default a label guesses whether its text is rich text; plain format shows any markup
    // characters as they are.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    // Scales the label's own font, so the title follows the system's text size: 12 points become
    // 15.
    font.setPointSizeF(font.pointSizeF() * 1.25);
    label->setFont(font);
    return label;
}

QLabel *SceneView::makeMessageLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QPushButton *SceneView::makeLinkButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    // Push buttons inside a dialog are auto-default unless told otherwise, and a focused one would
    // then take Return from the scene's default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; text-align: left; color: palette(link); }"
                                         "QPushButton:disabled { color: palette(mid); }"
                                         "QPushButton:hover { text-decoration: underline; }"));
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

namespace {

// A button of the button row keeps room on both sides of its title, whatever the style's own
// margins: a long title ("Open in Browser") never touches its edges.
class RowButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override
    {
        QSize size = QPushButton::sizeHint();
        // A title 80 pixels wide asks for 80 + 2 * 14 = 108. One of 50 asks for 78, so the floor
        // of 96 applies unless the style's own hint is wider.
        const int titled = fontMetrics().horizontalAdvance(text()) + 2 * SceneView::ButtonTitlePadding;
        size.setWidth(std::max({size.width(), titled, MinimumWidth}));
        return size;
    }
    // With the minimum equal to the hint, a tight layout cannot squeeze the button below its
    // padded title.
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    static constexpr int MinimumWidth = 96;
};

} // namespace

QPushButton *SceneView::makeButton(QWidget *parent, bool isDefault)
{
    auto *button = new RowButton(parent);
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    return button;
}

QHBoxLayout *SceneView::makeButtonRow(const QList<QWidget *> &leading, const QList<QWidget *> &trailing)
{
    // Made without a parent; the row gets its owner when the scene adds it to its column.
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    for (QWidget *widget : leading)
        row->addWidget(widget);
    // The stretch takes the spare width and so pushes the trailing widgets to the right edge.
    row->addStretch();
    for (QWidget *widget : trailing)
        row->addWidget(widget);
    return row;
}

} // namespace ferrow
