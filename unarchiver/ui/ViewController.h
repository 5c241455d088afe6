#pragma once

#include "ArchiveExtraction.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

// The extractor's window: a progress indicator, a label and a Cancel button. It runs one
// extraction at a time on a worker thread, shows a sheet when the extraction fails and closes
// itself when the extraction ends. While an extraction runs the window cannot be closed: closing
// it cancels the extraction, which then closes the window.
class ViewController : public QWidget
{
    Q_OBJECT

public:
    explicit ViewController(QWidget *parent = nullptr);
    ~ViewController() override;

    // Starts extracting `archivePath`. Answers false, and does nothing, when this window is
    // already extracting or has done so.
    bool extractWithNotification(const QString &archivePath);

    bool isExtracting() const { return m_extracting; }
    bool hasStarted() const { return m_started; }
    double progress() const;
    // The sheet on screen, if any.
    QMessageBox *alert() const { return m_alert; }

public Q_SLOTS:
    // The Cancel button: stops the running extraction (which then closes the window), or
    // closes a window that has none.
    void cancel();

Q_SIGNALS:
    // After the extraction's outcome was handled (before any alert is dismissed).
    void extractionFinished(ArchiveExtraction::Result result);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setProgress(double fraction);
    void finishExtraction(ArchiveExtraction::Result result);
    void showAlert(const QString &title, const QString &text);

    QProgressBar *m_progress = nullptr;
    QLabel *m_label = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPointer<QMessageBox> m_alert;
    // Shared with the worker thread, which may outlive a window destroyed at exit.
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    bool m_extracting = false;
    bool m_started = false;
};
