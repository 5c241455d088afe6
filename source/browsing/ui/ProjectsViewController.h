#pragma once

#include "browsing/project/ProjectsViewModel.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QTreeView;

namespace ferrow {

class ProjectsViewController;

// The projects window's side of the outline.
class ProjectsViewControllerDelegate
{
public:
    virtual ~ProjectsViewControllerDelegate() = default;
    // The selection moved to a project (or My folder): show it in the detail side.
    virtual void projectsViewControllerDidSelectVolume(ProjectsViewController *controller, const MCSVolume &volume) = 0;
    // The user asked to open a project.
    virtual void projectsViewControllerOpenVolume(ProjectsViewController *controller, const MCSVolume &volume) = 0;
};

// The left side of the projects window: the filter field above the projects outline, and the
// loading overlay that covers both while the projects load (the filter cannot be used then).
// A double click opens the clicked project, when the user may open it.
class ProjectsViewController : public QWidget
{
    Q_OBJECT

public:
    explicit ProjectsViewController(QWidget *parent = nullptr);
    ~ProjectsViewController() override;

    ProjectsViewModel *viewModel() const { return m_viewModel; }
    // Assign the view model, then run the three bindings in order.
    void setViewModel(ProjectsViewModel *viewModel) { m_viewModel = viewModel; }
    void bindLoadingText();
    void bindLoadingIndicator();
    void setupOutlineView();

    ProjectsViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(ProjectsViewControllerDelegate *delegate) { m_delegate = delegate; }

    QTreeView *outlineView() const { return m_outlineView; }
    QLineEdit *filterTextField() const { return m_filterTextField; }
    QWidget *loadingView() const { return m_loadingView; }
    QLabel *loadingLabel() const { return m_loadingLabel; }
    bool isLoadingViewShown() const;

    void focusToFilterTextField();
    // The outline's double action, for the row at `index`.
    void outlineViewDoubleClick(const QModelIndex &index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void reloadOutline(bool expandQuickAccess);
    void applyExpansion();
    void selectionDidChange();
    void showLoadingView(bool shown);

    QPointer<ProjectsViewModel> m_viewModel;
    ProjectsViewControllerDelegate *m_delegate = nullptr;
    QLineEdit *m_filterTextField;
    QTreeView *m_outlineView;
    QWidget *m_loadingView;
    QProgressBar *m_loadingProgressIndicator;
    QLabel *m_loadingLabel;
    // Whether each group row is open; kept across the outline's reloads (All projects starts
    // open, Quick access opens after every load).
    QHash<int, bool> m_expanded;
    bool m_restoring = false;
};

} // namespace ferrow
