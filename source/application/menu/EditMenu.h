#pragma once

#include <QObject>

#include <memory>

class QAction;
class QMenu;

namespace ferrow {

// The edit menu: cut, copy, paste, delete and select all, sent to the focused text field. The
// titles come from the localized table each time the menu opens.
class EditMenu : public QObject
{
    Q_OBJECT

public:
    explicit EditMenu(QObject *parent = nullptr);
    ~EditMenu() override;

    QMenu *menu() const { return m_menu.get(); }

    void menuWillOpen();

    QAction *cut = nullptr;
    QAction *copyMenu = nullptr;
    QAction *paste = nullptr;
    QAction *delete_ = nullptr;
    QAction *selectAll = nullptr;

private:
    std::unique_ptr<QMenu> m_menu;
};

} // namespace ferrow
