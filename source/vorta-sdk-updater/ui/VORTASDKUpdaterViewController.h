#pragma once

#include "vorta-sdk-updater/VORTASDKUpdater.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace ferrow {

// The update window's content: the newer release and the running gateway's version, the
// release's summary, and the way to the download page.
class VORTASDKUpdaterViewController : public QWidget
{
    Q_OBJECT

public:
    explicit VORTASDKUpdaterViewController(QWidget *parent = nullptr);

    std::optional<VORTASDKReleasePair> info;

    // Fills the texts from `info`; without one the window keeps its empty texts.
    void updateViews();

    QLabel *headLabel() const { return m_headLabel; }
    QLabel *newVersionLabel() const { return m_newVersionLabel; }
    QLabel *currentVersionLabel() const { return m_currentVersionLabel; }
    QLabel *summaryTitleLabel() const { return m_summaryTitleLabel; }
    QLabel *summaryLabel() const { return m_summaryLabel; }
    QPushButton *openDownloadPageButton() const { return m_openDownloadPageButton; }
    QPushButton *closeButton() const { return m_closeButton; }

private:
    // The download page opens in the browser; the window stays.
    void openDownloadPageAction();
    void closeAction();

    QLabel *m_headLabel;
    QLabel *m_newVersionLabel;
    QLabel *m_currentVersionLabel;
    QLabel *m_summaryTitleLabel;
    QLabel *m_summaryLabel;
    QPushButton *m_openDownloadPageButton;
    QPushButton *m_closeButton;
};

} // namespace ferrow
