/*
 * Builds the settings form in code and ties its check boxes to the view model's streams. Values
 * come in through the subscriptions made in viewDidLoad(); clicks go out through the action
 * methods. The login item is changed through the view model, while the sync and logout switches
 * are written straight to m_defaults, the same store the view model reads at its next reload().
 * Each show event refreshes the values and decides whether the sync box is visible. A request for
 * an update check leaves as a notification, not as a direct call.
 */
#include "preferences/GeneralPreferencesViewController.h"

#include "support/AppNotification.h"
#include "support/DefaultsKey.h"
#include "support/AppRoutes.h"
#include "support/ui/MenuActions.h"
#include "support/localization/L10n.h"
#include "model/MCSUsersManager.h"
#include "preferences/GeneralPreferencesViewModel.h"

#include "core/DistributedNotificationCenter.h"
#include "core/Log.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FERROW_LOG_TAG("GeneralPreferencesVC");

namespace ferrow {

namespace {
const QString IsSyncAlertDisabledKey = QStringLiteral("IsSyncAlertDisabled");
const QString DidLogoutNotification = QStringLiteral("com.brindlecove.ferrow.macos.classic.did.logout");
} // namespace

GeneralPreferencesViewController::GeneralPreferencesViewController(std::shared_ptr<UpdateController> updater,
                                                                   AppRoutes *routes, UserDefaults &defaults,
                                                                   QWidget *parent)
    : QWidget(parent)
    , m_updater(std::move(updater))
    , m_routes(routes)
    , m_defaults(defaults)
{
    // PreferencesTabViewController finds this page by its object name when it labels the tabs, so
    // the name has to match the identifier there.
    setObjectName(QStringLiteral("general"));
    applicationLabel = new QLabel(this);
    versionLabel = new QLabel(this);
    versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    checkForUpdatesButton = new QPushButton(this);
    lastUpdateCheckDateLabel = new QLabel(this);
    enableSyncCheckbox = new QCheckBox(QStringLiteral("Enable sync feature"), this);
    lanchAtLoginCheckbox = new QCheckBox(this);
    logoutAtShutdownCheckbox = new QCheckBox(this);
    logoutDescriptionLabel = new QLabel(this);
    QFont small = lastUpdateCheckDateLabel->font();
    // A 10 pt default font becomes 9 pt here.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    lastUpdateCheckDateLabel->setFont(small);

    // Captions on the left, as in a settings form; the controls line up on the right.
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    const Qt::Alignment caption = Qt::AlignRight | Qt::AlignVCenter;
    grid->addWidget(applicationLabel, 0, 0, caption);
    grid->addWidget(versionLabel, 0, 1);
    auto *updateRow = new QHBoxLayout;
    updateRow->setSpacing(8);
    updateRow->addWidget(checkForUpdatesButton);
    // The stretch goes to the date label, so the button keeps its own width however long the text
    // is.
    updateRow->addWidget(lastUpdateCheckDateLabel, 1);
    grid->addLayout(updateRow, 1, 1);
    grid->addWidget(enableSyncCheckbox, 2, 1);
    grid->addWidget(lanchAtLoginCheckbox, 3, 1);
    grid->addWidget(logoutDescriptionLabel, 4, 0, caption);
    grid->addWidget(logoutAtShutdownCheckbox, 4, 1);
    // Extra width goes to the column of controls; the captions keep their natural width beside it.
    grid->setColumnStretch(1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addLayout(grid);
    layout->addStretch(1);

    connect(checkForUpdatesButton, &QPushButton::clicked, this, [this] { checkForUpdatesAction(); });
    // The boxes use clicked, not toggled: setChecked() from a stream does not emit clicked, so
    // showing a stored value never writes it back or launches the sync application.
    connect(enableSyncCheckbox, &QCheckBox::clicked, this, [this](bool on) { enableSyncAction(on); });
    connect(lanchAtLoginCheckbox, &QCheckBox::clicked, this, [this](bool on) { loginItemAction(on); });
    connect(logoutAtShutdownCheckbox, &QCheckBox::clicked, this, [this](bool on) { logoutAtShutdownAction(on); });
    // Has to come last, because it sets texts on the widgets created above and subscribes them to
    // the view model.
    viewDidLoad();
}

// Defined here, where GeneralPreferencesViewModel is a complete type; the header only declares it,
// and the unique_ptr needs the full type to delete it.
GeneralPreferencesViewController::~GeneralPreferencesViewController() = default;

bool GeneralPreferencesViewController::shouldShowEnableSync(const std::optional<MCSUser> &me,
                                                            const std::optional<MCSEnterprise> &enterprise)
{
    // Without both a user and an enterprise, as when nobody is signed in, the box stays hidden.
    if (!me || !enterprise)
        return false;
    // An enterprise with no type at all passes this check; only a type that is present and
    // converts to 1 is excluded.
    if (enterprise->ferrowType() && enterprise->ferrowType()->toLongLong() == 1)
        return false;
    return !me->isVisitor() && enterprise->storageType() == MCSStorageTypeObject;
}

GeneralPreferencesViewModel &GeneralPreferencesViewController::viewModel()
{
    // The first call comes from viewDidLoad(), so the model is really made during construction.
    // Its constructor runs reload(), which ends the program if m_updater is null.
    if (!m_viewModel)
        m_viewModel = std::make_unique<GeneralPreferencesViewModel>(m_updater, m_defaults);
    return *m_viewModel;
}

void GeneralPreferencesViewController::viewDidLoad()
{
    setWindowTitle(L10n::preferencesGeneralTitle());
    applicationLabel->setText(L10n::preferencesGeneralLabelApplication());
    checkForUpdatesButton->setText(L10n::preferencesGeneralButtonCheckForUpdatesTitle());
    lanchAtLoginCheckbox->setText(L10n::preferencesGeneralCheckBoxLaunchAtLoginTitle());
    logoutAtShutdownCheckbox->setText(L10n::preferencesGeneralCheckBoxLogoutAtShutdownTitle());
    logoutDescriptionLabel->setText(L10n::preferencesGeneralLabelLogoutAtShutdown());

    GeneralPreferencesViewModel &model = viewModel();
    versionLabel->setText(model.versionText());
    // Each subscription only updates its widget. reload() sends all four values again, so it is
    // enough to refresh the whole form.
    model.logoutAtShutdownStream.subscribe(this, [this](bool on) { logoutAtShutdownCheckbox->setChecked(on); });
    model.loginItemStream.subscribe(this, [this](bool on) { lanchAtLoginCheckbox->setChecked(on); });
    model.enableSyncStream.subscribe(this, [this](bool on) { enableSyncCheckbox->setChecked(on); });
    model.lastUpdateCheckDateStream.subscribe(this, [this](const std::optional<QDateTime> &date) {
        lastUpdateCheckDateLabel->setText(GeneralPreferencesViewModel::lastUpdateCheckDateText(date));
    });
}

void GeneralPreferencesViewController::showEvent(QShowEvent *event)
{
    // Runs before the base handler on every show, not just the first, so a login item changed
    // elsewhere in the meantime is shown correctly.
    viewWillAppear();
    QWidget::showEvent(event);
}

void GeneralPreferencesViewController::viewWillAppear()
{
    TLOG_DEBUG(QStringLiteral("viewWillAppear()"));
    // User and enterprise come from one snapshot instead of two separate reads, so the check below
    // works on a pair taken together.
    const MCSUsersManager::Snapshot signedIn = MCSUsersManager::sharedManager()->snapshot();
    // Only the visibility changes; the stored sync switch is left as it is.
    enableSyncCheckbox->setVisible(shouldShowEnableSync(signedIn.me, signedIn.currentEnterprise));
    viewModel().reload();
}

void GeneralPreferencesViewController::checkForUpdatesAction()
{
    // PreferencesWindowController observes this notification and hands it to its delegate, so this
    // page needs no pointer to its window.
    NotificationCenter::defaultCenter().post(AppNotification::checkForUpdate());
}

void GeneralPreferencesViewController::enableSyncAction(bool on)
{
    // Switching off first resets the alert flag and posts the notification; the switch itself is
    // stored after that.
    if (!on) {
        LOG_INFO(QStringLiteral("Disable sync feature"));
        m_defaults.setBool(IsSyncAlertDisabledKey, false);
        DistributedNotificationCenter::defaultCenter()->post(DidLogoutNotification);
    }
    // Stored and synchronized for both states before the launch below, so the sync application is
    // not started ahead of the write.
    m_defaults.setBool(DefaultsKey::enableSync(), on);
    m_defaults.synchronize();
    if (on) {
        LOG_INFO(QStringLiteral("Enable sync feature"));
        menu::routes(m_routes).launchSyncApp();
    }
}

void GeneralPreferencesViewController::loginItemAction(bool on)
{
    // Goes through the view model because the change can fail: if enabling does not take effect,
    // loginItemStream reports false and the tick is taken away again.
    viewModel().setLoginItem(on);
}

void GeneralPreferencesViewController::logoutAtShutdownAction(bool on)
{
    // The stream is not told: the box already shows the click, and the next reload() reads the
    // same key.
    m_defaults.setBool(GeneralPreferencesViewModel::LogoutAtShutdownKey, on);
    m_defaults.synchronize();
}

} // namespace ferrow
