#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace ferrow {

class AppRoutes;

// The help menu: the help page, and two items for support staff that show only while Alt is
// held (when the menu opens, or pressed while it is open): evaluation mode, which switches
// usage analytics off and on, and a forced token refresh that does nothing.
class HelpMenu : public QObject
{
    Q_OBJECT

public:
    using ModifierSource = std::function<Qt::KeyboardModifiers()>;

    // Whether the hidden items show for a modifier state.
    static bool hiddenItemsVisible(Qt::KeyboardModifiers modifiers);
    // The alert text after a toggle, from the analytics flag as it now is.
    static QString evaluationModeMessage(bool analyticsEnabled);

    explicit HelpMenu(AppRoutes *routes, QObject *parent = nullptr);
    ~HelpMenu() override;

    QMenu *menu() const { return m_menu.get(); }
    // Tests play the keyboard; the program reads the desktop's modifier state.
    void setModifierSource(ModifierSource source) { m_modifiers = std::move(source); }
    bool isObserving() const { return m_observing; }

    void menuWillOpen();
    void menuDidClose();
    void menuRecievedEvents();
    void helpAction();
    void toggleEvaluationMode();
    void refreshToken();

    QAction *help = nullptr;
    QAction *evaluationMode = nullptr;
    QAction *forcedTokenRefresh = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showHiddenItems(bool visible);

    AppRoutes *m_routes;
    std::unique_ptr<QMenu> m_menu;
    ModifierSource m_modifiers;
    bool m_observing = false;
};

} // namespace ferrow
