/*
 * Declares the project pane and the delegate that hears of its connect button. The pane keeps no
 * project data of its own: its setters and reloadInfo() go straight to the presenter, and the
 * widgets follow through the presenter's signal.
 */
#pragma once

#include "browsing/project/VolumeInfoPresenter.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace ferrow {

// Declared early because the delegate's method names the controller before its class is defined.
class VolumeInfoViewController;

class VolumeInfoViewControllerDelegate
{
public:
    virtual ~VolumeInfoViewControllerDelegate() = default;
    // The connect button: open the pane's project.
    virtual void volumeInfoViewControllerDidRequestConnect(VolumeInfoViewController *controller) = 0;
};

// The upper part of the projects window's detail side: the project's name, its quota use, its
// member count and the connect button.
class VolumeInfoViewController : public QWidget
{
    Q_OBJECT

public:
    explicit VolumeInfoViewController(QWidget *parent = nullptr);
    // Takes the client the presenter works with; the other constructor uses the shared one.
    VolumeInfoViewController(kvt::FerrowRestClient &client, QWidget *parent = nullptr);

    VolumeInfoPresenter &presenter() { return *m_presenter; }
    void setPermissions(const MCSVolumePermissions &permissions) { m_presenter->setPermissions(permissions); }
    void setVolume(const std::optional<MCSVolume> &volume) { m_presenter->setVolume(volume); }
    // Refers to the presenter's own value, which is empty while no project is set.
    const std::optional<MCSVolume> &volume() const { return m_presenter->volume(); }
    void reloadInfo() { m_presenter->reloadInfo(); }

    VolumeInfoViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(VolumeInfoViewControllerDelegate *delegate) { m_delegate = delegate; }

    // Texts set on these labels from outside last only until the next apply().
    QLabel *volumeNameLabel() const { return m_volumeNameLabel; }
    QLabel *volumeAmountLabel() const { return m_volumeAmountLabel; }
    QLabel *volumeUsersLabel() const { return m_volumeUsersLabel; }
    QPushButton *connectButton() const { return m_connectButton; }

    void connectAction();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void apply();

    // Created as a child of this widget, so Qt deletes it with the pane.
    VolumeInfoPresenter *m_presenter;
    // Not owned and may be null; a delegate that goes away first has to be reset with
    // setDelegate(nullptr).
    VolumeInfoViewControllerDelegate *m_delegate = nullptr;
    QLabel *m_volumeNameLabel;
    QLabel *m_volumeAmountLabel;
    QLabel *m_volumeUsersLabel;
    QPushButton *m_connectButton;
};

} // namespace ferrow
