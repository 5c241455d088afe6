#include "preferences/PreferencesTabViewController.h"

#include "application/menu/MenuImages.h"
#include "localization/L10n.h"
#include "preferences/GeneralPreferencesViewController.h"
#include "preferences/VORTAPreferencesViewController.h"

#include "core/Log.h"

namespace ferrow {

namespace {
const QString GeneralIdentifier = QStringLiteral("general");
const QString VortaIdentifier = QStringLiteral("vorta");
} // namespace

PreferencesTabViewController::PreferencesTabViewController(std::shared_ptr<UpdateController> updater,
                                                           AppRoutes *routes, UserDefaults &defaults,
                                                           QWidget *parent)
    : QTabWidget(parent)
    , m_defaults(defaults)
{
    setDocumentMode(true);
    m_general = new GeneralPreferencesViewController(std::move(updater), routes, defaults, this);
    addTab(m_general, QString());
    viewDidLoad();
    connect(this, &QTabWidget::currentChanged, this, &PreferencesTabViewController::tabDidSelect);
}

PreferencesTabViewController::~PreferencesTabViewController()
{
    LOG_INFO(QStringLiteral("[PreferencesTabVC] deinit"));
}

void PreferencesTabViewController::viewDidLoad()
{
    for (int i = 0; i < count(); ++i) {
        if (widget(i)->objectName() == GeneralIdentifier)
            setTabText(i, L10n::preferencesGeneralTitle());
    }
}

QWidget *PreferencesTabViewController::vortaTabViewItem() const
{
    for (int i = 0; i < count(); ++i) {
        if (widget(i)->objectName() == VortaIdentifier)
            return widget(i);
    }
    return nullptr;
}

void PreferencesTabViewController::addVortaTab(const MCSVORTAUser & /*user*/)
{
    if (vortaTabViewItem())
        return;
    VORTAPreferencesViewController *vorta = VORTAPreferencesViewController::instantiate(m_defaults, this);
    addTab(vorta, MenuImages::image(QStringLiteral("VORTA_logo")), L10n::preferencesVortaTitle());
}

void PreferencesTabViewController::removeVortaTab()
{
    if (QWidget *vorta = vortaTabViewItem()) {
        removeTab(indexOf(vorta));
        vorta->deleteLater();
    }
}

void PreferencesTabViewController::tabDidSelect(int index)
{
    if (index >= 0)
        resizeWindow(true);
}

void PreferencesTabViewController::resizeWindow(bool /*animated*/)
{
    QWidget *content = currentWidget();
    if (!content)
        return;
    QWidget *frame = window();
    const QString label = tabText(currentIndex());
    if (frame == this) {
        resize(sizeHint());
        return;
    }
    // The window fits the selected tab's own content; moving only the bottom edge keeps the
    // top where it is.
    const QSize target = frame->sizeHint().expandedTo(frame->minimumSizeHint());
    frame->resize(QSize(std::max(frame->width(), target.width()), target.height()));
    frame->setWindowTitle(label);
}

} // namespace ferrow
