#pragma once

#include <QList>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace ferrow {

// The widget of one sign-in scene: shows the scene's state and forwards the user's actions.
class SceneView : public QWidget
{
    Q_OBJECT

public:
    // Width of every scene's content, so that wrapped texts lay out the same way in each.
    static constexpr int contentWidth = 440;

    explicit SceneView(QWidget *parent = nullptr);

    // The field that should hold the focus when the scene appears.
    virtual QWidget *initialFocusWidget() const { return nullptr; }
    // Escape or the window's cancel: answers whether the scene took it (the cancel handler's
    // scene does, when there is one).
    virtual bool cancelRequested();
    void setCancelHandler(std::function<void()> handler) { m_cancelHandler = std::move(handler); }

    // Small helpers for the scenes' look.
    // The scene's column with its heading: the margins and spacing of every scene, a title and
    // the message under it.
    QVBoxLayout *makeHeadedColumn(QLabel *&title, const QString &titleText, QLabel *&message,
                                  const QString &messageText = {});
    static QLabel *makeTitleLabel(QWidget *parent);
    static QLabel *makeMessageLabel(QWidget *parent);
    // A push button drawn as a link, never the default button.
    static QPushButton *makeLinkButton(QWidget *parent);
    // Room a row button keeps on each side of its title.
    static constexpr int ButtonTitlePadding = 14;
    // A push button of the button row; `isDefault` makes it the one Return presses.
    static QPushButton *makeButton(QWidget *parent, bool isDefault = false);
    // The row at the foot of a scene: `leading` at the left (spinner, secondary actions), then
    // `trailing` at the right, the default button last.
    static QHBoxLayout *makeButtonRow(const QList<QWidget *> &leading, const QList<QWidget *> &trailing);

private:
    std::function<void()> m_cancelHandler;
};

} // namespace ferrow
