#pragma once

#include "vorta/view/upload/VORTAUploadTransportRowViewModel.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;

namespace ferrow {

// One row of the upload list: icon, file name, state text, progress and the delete/cancel
// button, all shown from the row's view model.
class VORTAUploadTransportCellView : public QWidget
{
    Q_OBJECT

public:
    VORTAUploadTransportCellView(const QString &contextID, QWidget *parent = nullptr);

    const QString &contextID() const { return m_contextID; }
    const VORTAUploadTransportRowViewModel &viewModel() const { return m_viewModel; }
    void update(const VORTAUploadOperationState &operation);

    QLabel *primaryLabel() const { return m_primaryLabel; }
    QLabel *secondaryLabel() const { return m_secondaryLabel; }
    QProgressBar *progressIndicator() const { return m_progress; }
    QToolButton *actionButton() const { return m_actionButton; }

Q_SIGNALS:
    void actionButtonClicked(const QString &contextID);

private:
    void bind();

    QString m_contextID;
    VORTAUploadTransportRowViewModel m_viewModel;
    bool m_hasIcon = false;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_primaryLabel = nullptr;
    QLabel *m_secondaryLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QToolButton *m_actionButton = nullptr;
};

} // namespace ferrow
