/*
 * Holds the preference pages as tabs and fits the surrounding window to the selected one. Pages
 * are recognised by object name, not by index or stored pointer, which lets the "vorta" page come
 * and go. A tab change leads through tabDidSelect() to resizeWindow(), which makes the hidden
 * pages' sizes count for nothing before it measures the current page.
 */
#include "preferences/PreferencesTabViewController.h"

#include "support/ui/MenuImages.h"
#include "support/localization/L10n.h"
#include "preferences/GeneralPreferencesViewController.h"
#include "preferences/VORTAPreferencesViewController.h"

#include "core/Log.h"

#include <QLayout>

FERROW_LOG_TAG("PreferencesTabVC");

namespace ferrow {

namespace {
// These must equal the object names the two page classes give themselves in their constructors.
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
    // Added without a label; viewDidLoad() finds the page by name and sets the text.
    addTab(m_general, QString());
    viewDidLoad();
    // Connected after addTab(), because the first tab added becomes current and emits
    // currentChanged, which would otherwise resize a half-built window.
    connect(this, &QTabWidget::currentChanged, this, &PreferencesTabViewController::tabDidSelect);
}

PreferencesTabViewController::~PreferencesTabViewController()
{
    TLOG_INFO(QStringLiteral("deinit"));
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
    // The route calls this at every opening, so a second call must leave the existing page alone.
    if (vortaTabViewItem())
        return;
    VORTAPreferencesViewController *vorta = VORTAPreferencesViewController::instantiate(m_defaults, this);
    vorta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored); // not the tab shown
    addTab(vorta, MenuImages::image(QStringLiteral("VORTA_logo")), L10n::preferencesVortaTitle());
}

void PreferencesTabViewController::removeVortaTab()
{
    if (QWidget *vorta = vortaTabViewItem()) {
        // removeTab() only detaches the page and does not delete it. Once detached it is no longer
        // found by name, so a new page can be added even before deleteLater() takes effect.
        removeTab(indexOf(vorta));
        vorta->deleteLater();
    }
}

void PreferencesTabViewController::tabDidSelect(int index)
{
    // The index is -1 when no tab is left.
    if (index >= 0)
        resizeWindow(true);
}

void PreferencesTabViewController::resizeWindow(bool /*animated*/)
{
    QWidget *content = currentWidget();
    if (!content)
        return;
    // Only the selected tab's content counts towards the size: the others are ignored.
    for (int i = 0; i < count(); ++i) {
        widget(i)->setSizePolicy(widget(i) == content ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                 widget(i) == content ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    // Announces the changed size hint; activating the frame's layout below applies it now, so the
    // sizes read afterwards are current.
    updateGeometry();
    QWidget *frame = window();
    // Without a parent window there is no frame around the tabs, so the widget's own hint is
    // enough.
    if (frame == this) {
        resize(sizeHint());
        return;
    }
    if (frame->layout())
        frame->layout()->activate();
    // The tab bar and margins stay; the page area takes the selected content's own height.
    // Moving only the bottom edge keeps the top where it is.
    const int contentHeight = content->sizeHint().expandedTo(content->minimumSizeHint()).height();
    // Example: a frame 300 high with a page area of 220 and content wanting 150 becomes 300 - 220
    // + 150 = 230, unless the frame's minimum is larger.
    const int height = std::max(frame->minimumHeight(), frame->height() - content->height() + contentHeight);
    // The width only grows, so switching to a narrower tab does not shrink the window sideways.
    frame->resize(std::max(frame->width(), frame->sizeHint().width()), height);
    frame->setWindowTitle(tabText(currentIndex()));
}

} // namespace ferrow
