#include "ViewController.h"

#include "TarError.h"

#include "core/Dispatch.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int ProgressSteps = 1000;

} // namespace

ViewController::ViewController(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("FerrowUnarchiver"));
    m_label = new QLabel(QStringLiteral("展開しています…"), this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, ProgressSteps);
    m_progress->setTextVisible(false);
    m_cancelButton = new QPushButton(QStringLiteral("キャンセル"), this);
    connect(m_cancelButton, &QPushButton::clicked, this, &ViewController::cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_progress);
    layout->addWidget(m_cancelButton, 0, Qt::AlignRight);
    setMinimumWidth(360);
    setProgress(0);
}

ViewController::~ViewController()
{
    // Only reached at program exit while a worker runs (closing is refused until it ends);
    // stop the worker at its next chunk.
    m_cancelled->store(true);
}

double ViewController::progress() const
{
    return double(m_progress->value()) / ProgressSteps;
}

void ViewController::setProgress(double fraction)
{
    const int value = int(std::clamp(fraction, 0.0, 1.0) * ProgressSteps);
    if (m_progress->value() != value)
        m_progress->setValue(value);
}

void ViewController::cancel()
{
    m_cancelled->store(true);
    // A running extraction stops at its next chunk and then closes the window; otherwise
    // (waiting for an archive) there is nothing to stop, and the window goes now.
    if (!m_extracting)
        close();
}

bool ViewController::extractWithNotification(const QString &archivePath)
{
    if (m_started || archivePath.isEmpty())
        return false;
    m_started = true;
    m_extracting = true;
    m_cancelled->store(false);

    QPointer<ViewController> self(this);
    const auto cancelled = m_cancelled;
    // Progress is handed to the main thread only when the shown value changes, so an archive of
    // many small files does not flood the event queue.
    auto lastStep = std::make_shared<int>(-1);
    // Extraction blocks on the disk: a thread of the background pool.
    ferrow::dispatchBackground([self, cancelled, archivePath, lastStep] {
        const auto result = ArchiveExtraction::run(archivePath, *cancelled, [self, lastStep](double fraction) {
            const int step = int(std::clamp(fraction, 0.0, 1.0) * ProgressSteps);
            if (step == *lastStep)
                return;
            *lastStep = step;
            ferrow::dispatchMain([self, fraction] {
                if (self)
                    self->setProgress(fraction);
            });
        });
        ferrow::dispatchMain([self, result] {
            if (self)
                self->finishExtraction(result);
        });
    });
    return true;
}

void ViewController::finishExtraction(ArchiveExtraction::Result result)
{
    m_extracting = false;
    m_cancelButton->setEnabled(false);
    switch (result.outcome) {
    case ArchiveExtraction::Outcome::Extracted:
    case ArchiveExtraction::Outcome::Cancelled:
        Q_EMIT extractionFinished(result);
        close();
        return;
    case ArchiveExtraction::Outcome::DestinationExists: {
        const auto text = destinationExistsAlertText();
        showAlert(text.title, text.text);
        break;
    }
    case ArchiveExtraction::Outcome::Failed: {
        const auto text = alertTextForCode(result.code);
        showAlert(text.title, text.text);
        break;
    }
    }
    Q_EMIT extractionFinished(result);
}

void ViewController::showAlert(const QString &title, const QString &text)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, this);
    alert->setInformativeText(text);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, &QWidget::close);
    m_alert = alert;
    alert->open();
}

void ViewController::closeEvent(QCloseEvent *event)
{
    if (m_extracting) {
        m_cancelled->store(true);
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
