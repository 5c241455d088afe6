#pragma once

#include "browsing/project/VolumeUsersModel.h"

#include <QWidget>

class QListView;

namespace ferrow {

class MemberPictureLoader;

// The lower part of the projects window's detail side: the selected project's members in
// sections by role, each with a round picture, the name (with the honorific when the enterprise
// wants one) and, with group icons on, the group's name. The home folder has no members: a
// placeholder covers the list instead.
class VolumeUsersViewController : public QWidget
{
    Q_OBJECT

public:
    explicit VolumeUsersViewController(QWidget *parent = nullptr);
    VolumeUsersViewController(MemberPictureLoader &loader, QWidget *parent = nullptr);

    VolumeUsersModel &model() { return *m_model; }
    void setNeedsToShowHonorific(bool on) { m_model->setNeedsToShowHonorific(on); }
    void setNeedsToShowGroupIcon(bool on) { m_model->setNeedsToShowGroupIcon(on); }
    // Rebuilds the list for the volume (set the switches first).
    void setVolume(const std::optional<MCSVolume> &volume);

    QListView *tableView() const { return m_tableView; }
    QWidget *homePlaceholderView() const { return m_homePlaceholderView; }
    bool isHomePlaceholderShown() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void reloadTable();

    MemberPictureLoader &m_loader;
    VolumeUsersModel *m_model;
    QListView *m_tableView;
    QWidget *m_homePlaceholderView;
};

} // namespace ferrow
