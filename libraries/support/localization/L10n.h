#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include "support/localization/StringFormatter.h"

// The program's user-visible texts: one accessor per key of the "Localizable" strings table
// that the code names; keys made at run time go through text(key).
//
// A constant text is looked up once, at its first use (each key under its own one-time guard,
// so concurrent first uses agree), and then kept for the run: it shows the language and locale
// in force at that first use. A formatted text is looked up and formatted at every call with
// the current locale. Text arguments take any value and insert its textual description.
//
// Every text passes through the formatter, so a percent sign is written "%%" in the tables.
// A key the table lacks shows the key itself; a text whose placeholders do not match its
// key's arguments is never formatted and also shows the key.
namespace ferrow::L10n {

// Key and argument kinds of every accessor, in table order; the bundled tables are checked
// against it.
struct KeyInfo
{
    QString key;
    QList<FormatArgument::Kind> arguments;
};
const QList<KeyInfo> &keyCatalog();

// The text of a key known only at run time (a code the service sends), without arguments: the
// key itself when the table lacks it or its text expects arguments.
QString text(const QString &key);

// Single keys
QString cancel(); // "Cancel"
QString close(); // "Close"
QString enabled(); // "Enabled"
QString no(); // "NO"
QString yes(); // "YES"
QString invalidOnetimeToken(); // "invalid_onetime_token"

// address_book
QString addressBookButtonReload(); // "address_book.button.reload"
QString addressBookLabelNoSystemAddressBook(); // "address_book.label.no_system_address_book"
QString addressBookSourceAddressBook(); // "address_book.source.address_book"
QString addressBookSourceGroup(); // "address_book.source.group"
QString addressBookSourceUser(); // "address_book.source.user"
QString addressBookTableviewColumnDepartment(); // "address_book.tableview.column.department"
QString addressBookTableviewColumnFamilyName(); // "address_book.tableview.column.family_name"
QString addressBookTableviewColumnFirstName(); // "address_book.tableview.column.first_name"
QString addressBookTableviewColumnGroup(); // "address_book.tableview.column.group"
QString addressBookTableviewColumnMailAddress(); // "address_book.tableview.column.mail_address"
QString addressBookTableviewColumnMember(); // "address_book.tableview.column.member"
QString addressBookTextfieldSearchPlaceholder(); // "address_book.textfield.search.placeholder"
QString addressBookWindowButtonSelect(); // "address_book.window.button.select"
QString addressBookWindowSegmentedControlLabelFerrow(); // "address_book.window.segmented_control.label.ferrow"
QString addressBookWindowSegmentedControlLabelOsx(); // "address_book.window.segmented_control.label.osx"

// alert
QString alertSuppressionButtonTitle(); // "alert.suppression_button.title"

// choose_transfer_target
QString chooseTransferTargetButtonDownload(); // "choose_transfer_target.button.download"
QString chooseTransferTargetButtonUpload(); // "choose_transfer_target.button.upload"

// comment
QString commentAlertAllRepliesAreDeleted(); // "comment.alert.all_replies_are_deleted"
QString commentAlertDeleteComments(); // "comment.alert.delete_comments"
QString commentAlertFoundInvalidString(const QVariant &arg1); // "comment.alert.found_invalid_string": text
QString commentAlertGetComments(); // "comment.alert.get_comments"
QString commentAlertMessageTooLong(qint64 arg1); // "comment.alert.message_too_long": integer
QString commentAlertNotAvailableForProjectFolders(); // "comment.alert.not_available_for_project_folders"
QString commentAlertNotPermittedToViewOrSend(); // "comment.alert.not_permitted_to_view_or_send"
QString commentAlertReplyComment(); // "comment.alert.reply_comment"
QString commentAlertSendComments(); // "comment.alert.send_comments"
QString commentButtonReply(); // "comment.button.reply"
QString commentLabelDeleteThisMessage(); // "comment.label.delete_this_message"
QString commentMenuDelete(); // "comment.menu.delete"
QString commentReplyAlertFoundInvalidString(const QVariant &arg1); // "comment.reply.alert.found_invalid_string": text
QString commentReplyAlertMessageTooLong(qint64 arg1); // "comment.reply.alert.message_too_long": integer
QString commentTextfieldReplyPlaceholder(); // "comment.textfield.reply.placeholder"
QString commentWindowFooterButtonSend(); // "comment.window.footer.button.send"
QString commentWindowFooterTextfieldPlaceholder(); // "comment.window.footer.textfield.placeholder"
QString commentWindowHeaderLabelComment(qint64 arg1); // "comment.window.header.label.comment": integer
QString commentWindowHeaderLabelComments(qint64 arg1); // "comment.window.header.label.comments": integer
QString commentWindowMessagesLabelEmpty(); // "comment.window.messages.label.empty"
QString commentWindowMessagesLabelLoading(); // "comment.window.messages.label.loading"
QString commentWindowTitle(); // "comment.window.title"

// common
QString commonMr(); // "common.mr"
QString commonUnknownErrorOccurred(); // "common.unknown_error_occurred"

// device_restriction
QString deviceRestrictionAuthStateCheckerLabelLoading(); // "device_restriction.auth_state_checker.label.loading"
QString deviceRestrictionAuthStateCheckerLabelMessage(); // "device_restriction.auth_state_checker.label.message"
QString deviceRestrictionAuthStateCheckerLabelTitle(); // "device_restriction.auth_state_checker.label.title"
QString deviceRestrictionButtonLogout(); // "device_restriction.button.logout"
QString deviceRestrictionDeviceRegisterButtonHelper(); // "device_restriction.device_register.button.helper"
QString deviceRestrictionDeviceRegisterButtonSubmit(); // "device_restriction.device_register.button.submit"
QString deviceRestrictionDeviceRegisterLabelHelper(); // "device_restriction.device_register.label.helper"
QString deviceRestrictionDeviceRegisterLabelMessage(); // "device_restriction.device_register.label.message"
QString deviceRestrictionDeviceRegisterLabelTitle(); // "device_restriction.device_register.label.title"
QString deviceRestrictionErrorKeyringUnlockCancelled(); // "device_restriction.error.keyring_unlock_cancelled"
QString deviceRestrictionErrorSameUuidExistsInEnterprise(); // "device_restriction.error.same_uuid_exists_in_enterprise"
QString deviceRestrictionErrorSecretNotKept(); // "device_restriction.error.secret_not_kept"
QString deviceRestrictionErrorSecretNotStored(); // "device_restriction.error.secret_not_stored"
QString deviceRestrictionLabelNoDeviceHasBeenRegistered(); // "device_restriction.label.no_device_has_been_registered"
QString deviceRestrictionLabelSecretWaiting(); // "device_restriction.label.secret_waiting"
QString deviceRestrictionLabelThisDeviceDoesNotPermitted(); // "device_restriction.label.this_device_does_not_permitted"

// direct_item_mail
QString directItemMailAlertFileChanged(const QVariant &arg1); // "direct_item_mail.alert.file-changed": text
QString directItemMailAlertNoFiles(); // "direct_item_mail.alert.no-files"
QString directItemMailAlertNotAFile(const QVariant &arg1); // "direct_item_mail.alert.not-a-file": text
QString directItemMailAlertSendFailed(); // "direct_item_mail.alert.send-failed"
QString directItemMailNotifLeftOut(const QVariant &arg1); // "direct_item_mail.notif.left-out": text
QString directItemMailWindowProgressUploading(); // "direct_item_mail.window.progress.uploading"
QString directItemMailWindowTitle(); // "direct_item_mail.window.title"

// dock
QString dockMenuDownload(); // "dock.menu.download"
QString dockMenuOpenRecnet(); // "dock.menu.open_recnet"
QString dockMenuSearch(); // "dock.menu.search"

// download
QString downloadCellButtonResume(); // "download.cell.button.resume"
QString downloadCellButtonSuspend(); // "download.cell.button.suspend"
QString downloadCellStateCancelled(); // "download.cell.state.cancelled"
QString downloadCellStateCompleted(); // "download.cell.state.completed"
QString downloadCellStatePreparing(); // "download.cell.state.preparing"
QString downloadCellStateSuspended(); // "download.cell.state.suspended"
QString downloadCellStateVerifying(); // "download.cell.state.verifying"
QString downloadChooseButtonCancel(); // "download.choose.button.cancel"
QString downloadChooseLabelDefaultDownloadFolder(); // "download.choose.label.default_download_folder"
QString downloadChoosePopupOtherFolder(); // "download.choose.popup.other_folder"
QString downloadChooseWindowTitle(); // "download.choose.window.title"
QString downloadDetailWindowTitle(); // "download.detail.window.title"
QString downloadErrorCannotMakeFolder(const QVariant &arg1); // "download.error.cannot_make_folder": text
QString downloadErrorCannotSave(const QVariant &arg1); // "download.error.cannot_save": text
QString downloadErrorDiskFull(const QVariant &arg1, const QVariant &arg2); // "download.error.disk_full": text, text
QString downloadErrorFileExists(const QVariant &arg1); // "download.error.file_exists": text
QString downloadErrorIncompleteListing(const QVariant &arg1); // "download.error.incomplete_listing": text
QString downloadErrorInvalidName(); // "download.error.invalid_name"
QString downloadErrorMismatchHash(); // "download.error.mismatch_hash"
QString downloadErrorTimedOut(); // "download.error.timed_out"
QString downloadErrorUnknown(); // "download.error.unknown"
QString downloadJobDuplicateInformativeText(); // "download.job.duplicate.informative_text"
QString downloadJobDuplicateMessageText(); // "download.job.duplicate.message_text"
QString downloadListButtonClear(); // "download.list.button.clear"
QString downloadListWindowTitle(); // "download.list.window.title"
QString downloadNotSupportedInformativeText(); // "download.not-supported.informative_text"
QString downloadNotSupportedMessageText(); // "download.not-supported.message_text"
QString downloadUserNotificationInformativeTextSuccess(); // "download.user-notification.informative-text.success"
QString downloadUserNotificationTitleSuccess(); // "download.user-notification.title.success"

// error
QString errorDoNotHavePermissionsToConnectToFerrow(); // "error.do_not_have_permissions_to_connect_to_ferrow"
QString errorPleaseRetryAfterLoginToFerrow(); // "error.please_retry_after_login_to_ferrow"

// event
QString eventCopy(const QVariant &arg1, const QVariant &arg2, const QVariant &arg3); // "event.copy": text, text, text
QString eventCreate(const QVariant &arg1, const QVariant &arg2); // "event.create": text, text
QString eventDelete(const QVariant &arg1, const QVariant &arg2); // "event.delete": text, text
QString eventMetadata(const QVariant &arg1, const QVariant &arg2); // "event.metadata": text, text
QString eventModify(const QVariant &arg1, const QVariant &arg2); // "event.modify": text, text
QString eventMove(const QVariant &arg1, const QVariant &arg2, const QVariant &arg3); // "event.move": text, text, text
QString eventNoPrivilegesFolder(); // "event.no_privileges_folder"
QString eventNoRecentEvent(); // "event.no_recent_event"
QString eventRename(const QVariant &arg1, const QVariant &arg2, const QVariant &arg3); // "event.rename": text, text, text
QString eventTooltipFromTo(const QVariant &arg1, const QVariant &arg2); // "event.tooltip.from_to": text, text
QString eventTrash(const QVariant &arg1, const QVariant &arg2); // "event.trash": text, text
QString eventUknown(); // "event.uknown"
QString eventUknownCopy(); // "event.uknown_copy"
QString eventUknownCreate(); // "event.uknown_create"
QString eventUknownModify(); // "event.uknown_modify"
QString eventUknownMove(); // "event.uknown_move"
QString eventUknownRename(); // "event.uknown_rename"
QString eventUknownTrash(); // "event.uknown_trash"
QString eventUpload(const QVariant &arg1, const QVariant &arg2); // "event.upload": text, text

// finder_alert
QString finderAlertUnmountFailureInformative(); // "finder_alert.unmount_failure.informative"
QString finderAlertUnmountFailureMessage(); // "finder_alert.unmount_failure.message"
QString finderAlertUnmountFailureBusyInformative(); // "finder_alert.unmount_failure_busy.informative"
QString finderAlertUnmountFailureBusyMessage(); // "finder_alert.unmount_failure_busy.message"

// finder_settings
QString finderSettingsAlertChange(); // "finder_settings.alert.change"
QString finderSettingsAlertConnectedServersMessage(); // "finder_settings.alert.connected_servers_message"
QString finderSettingsAlertNeverChanges(); // "finder_settings.alert.never_changes"
QString finderSettingsAlertTitle(); // "finder_settings.alert.title"

// item-info
QString itemInfoCellTitleDuration(); // "item-info.cell.title.duration"
QString itemInfoCellTitleModifiedAt(); // "item-info.cell.title.modifiedAt"
QString itemInfoCellTitlePageCount(); // "item-info.cell.title.page-count"
QString itemInfoCellTitlePdfVersion(); // "item-info.cell.title.pdf-version"
QString itemInfoCellTitleResolution(); // "item-info.cell.title.resolution"
QString itemInfoCellTitleSize(); // "item-info.cell.title.size"
QString itemInfoCellTitleUploader(); // "item-info.cell.title.uploader"

// item_mail
QString itemMailAlertEmptyPassword(); // "item_mail.alert.empty-password"
QString itemMailAlertInvalidEmailAddress(const QVariant &arg1); // "item_mail.alert.invalid-email-address": text
QString itemMailAlertInvalidItem(const QVariant &arg1); // "item_mail.alert.invalid-item": text
QString itemMailAlertInvalidMessageString(const QVariant &arg1); // "item_mail.alert.invalid-message-string": text
QString itemMailAlertNoEmail(); // "item_mail.alert.no-email"
QString itemMailAlertNotOnService(const QVariant &arg1); // "item_mail.alert.not-on-service": text
QString itemMailAlertSendFailed(); // "item_mail.alert.send-failed"
QString itemMailButtonDestinationAdd(); // "item_mail.button.destination.add"
QString itemMailCheckBoxAutoSendPasswordTitle(); // "item_mail.check_box.auto_send_password.title"
QString itemMailCheckBoxAutoSendPasswordTooltip(); // "item_mail.check_box.auto_send_password.tooltip"
QString itemMailCheckBoxExpireDateTitle(); // "item_mail.check_box.expire_date.title"
QString itemMailCheckBoxNotifyTitle(); // "item_mail.check_box.notify.title"
QString itemMailCheckBoxNotifyTooltip(); // "item_mail.check_box.notify.tooltip"
QString itemMailCheckBoxPasswordTitle(); // "item_mail.check_box.password.title"
QString itemMailDownloadLimitLmited(); // "item_mail.download-limit.lmited"
QString itemMailDownloadLimitOnlyOnce(); // "item_mail.download-limit.only-once"
QString itemMailDownloadLimitUnlmited(); // "item_mail.download-limit.unlmited"
QString itemMailLabelDestination(); // "item_mail.label.destination"
QString itemMailLabelDestinationDescription(); // "item_mail.label.destination_description"
QString itemMailLabelExpireDateLimitedByAdmin(const QVariant &arg1, qint64 arg2); // "item_mail.label.expire_date_limited_by_admin": text, integer
QString itemMailLabelExpireDateRequiredByAdmin(); // "item_mail.label.expire_date_required_by_admin"
QString itemMailLabelPasswordDescription(); // "item_mail.label.password_description"
QString itemMailLabelPasswordRequired(); // "item_mail.label.password_required"
QString itemMailLabelSendingItemMailTakeTime(); // "item_mail.label.sending_item_mail_take_time"
QString itemMailLabelSubject(); // "item_mail.label.subject"
QString itemMailLanguageEn(); // "item_mail.language.en"
QString itemMailLanguageJa(); // "item_mail.language.ja"
QString itemMailNotifCompletedDetail(const QVariant &arg1, const QVariant &arg2); // "item_mail.notif.completed_detail": text, text
QString itemMailNotifCompletedWithoutTitle(const QVariant &arg1); // "item_mail.notif.completed_without_title": text
QString itemMailNotifErrorsUnknownError(); // "item_mail.notif.errors.unknown_error"
QString itemMailNotifFailed(); // "item_mail.notif.failed"
QString itemMailNotifFile(); // "item_mail.notif.file"
QString itemMailNotifNotifyAfterSending(); // "item_mail.notif.notify_after_sending"
QString itemMailNotifOthersCount(qint64 arg1); // "item_mail.notif.others_count": integer
QString itemMailNotifSendFailed(); // "item_mail.notif.send_failed"
QString itemMailNotifStartSending(); // "item_mail.notif.start_sending"
QString itemMailNotifSuccessfullyCompleted(); // "item_mail.notif.successfully_completed"
QString itemMailNotifToOthersCount(qint64 arg1); // "item_mail.notif.to_others_count": integer
QString itemMailTableviewColumnDownloadLimit(); // "item_mail.tableview.column.download_limit"
QString itemMailTableviewColumnLang(); // "item_mail.tableview.column.lang"
QString itemMailTableviewColumnMailAddress(); // "item_mail.tableview.column.mail_address"
QString itemMailTextfieldMailAddressPlaceholder(); // "item_mail.textfield.mail_address.placeholder"
QString itemMailTextfieldMessagePlaceholder(); // "item_mail.textfield.message.placeholder"
QString itemMailTextfieldPasswordPlaceholder(); // "item_mail.textfield.password.placeholder"
QString itemMailWindowFooterButtonClose(); // "item_mail.window.footer.button.close"
QString itemMailWindowFooterButtonSend(); // "item_mail.window.footer.button.send"
QString itemMailWindowTitle(); // "item_mail.window.title"

// item_summary
QString itemSummaryLabelItemsCount(qint64 arg1); // "item_summary.label.items_count": integer

// item_tree
QString itemTreeRetryAfterConnecting(); // "item_tree.retry_after_connecting"
QString itemTreeRootNodeNameMyFolder(); // "item_tree.root_node.name.my_folder"
QString itemTreeRootNodeNameProjects(); // "item_tree.root_node.name.projects"

// local_item_opener
QString localItemOpenerCouldNotOpen(const QVariant &arg1); // "local_item_opener.could_not_open": text
QString localItemOpenerNotFound(const QVariant &arg1); // "local_item_opener.not_found": text
QString localItemOpenerRetryAfterMounting(const QVariant &arg1); // "local_item_opener.retry_after_mounting": text

// login
QString loginButtonAuthenticate(); // "login.button.authenticate"
QString loginButtonForgotPassword(); // "login.button.forgot_password"
QString loginButtonSignup(); // "login.button.signup"
QString loginButtonTeam(); // "login.button.team"
QString loginButtonTwoStepVerificationSetup(); // "login.button.two_step_verification_setup"
QString loginErrorLabelInvalidHostDomainName(); // "login.error-label.invalid-host-domain-name"
QString loginErrorLabelInvalidResourceOwner(); // "login.error-label.invalid-resource-owner"
QString loginErrorCannotLoginWithOverlappedEmail(); // "login.error.cannot-login-with-overlapped-email"
QString loginLabelHost(); // "login.label.host"
QString loginLabelPassword(); // "login.label.password"
QString loginLabelSignup(); // "login.label.signup"
QString loginLabelTeamAccount(); // "login.label.team_account"
QString loginLabelUsername(); // "login.label.username"
QString loginTextfieldPasswordPlaceholder(); // "login.textfield.password_placeholder"
QString loginTextfieldTeamAcccountPlaceholder(); // "login.textfield.team_acccount_placeholder"
QString loginTextfieldUsernamePlaceholder(); // "login.textfield.username_placeholder"
QString loginWindowTitle(); // "login.window.title"

// mark
QString markComma(); // "mark.comma"

// menu
QString menuAccountCurrentlyLoggedIn(const QVariant &arg1); // "menu.account.currently_logged_in": text
QString menuAccountSignout(); // "menu.account.signout"
QString menuAccountUnmountVolumes(); // "menu.account.unmount_volumes"
QString menuAppAbout(); // "menu.app.about"
QString menuAppAccountMenu(); // "menu.app.account.menu"
QString menuAppAccountTeam(); // "menu.app.account.team"
QString menuAppAccountTeamName(); // "menu.app.account.team_name"
QString menuAppCheckForUpdate(); // "menu.app.check_for_update"
QString menuAppHideApp(); // "menu.app.hide_app"
QString menuAppOpenLog(); // "menu.app.open_log"
QString menuAppPreferences(); // "menu.app.preferences"
QString menuAppQuit(); // "menu.app.quit"
QString menuAppShowAll(); // "menu.app.show_all"
QString menuAppSignin(); // "menu.app.signin"
QString menuAppSignout(); // "menu.app.signout"
QString menuAppStorageTypeBlock(); // "menu.app.storage_type.block"
QString menuAppStorageTypeMenu(); // "menu.app.storage_type.menu"
QString menuAppUserPageDashboard(); // "menu.app.user_page.dashboard"
QString menuAppUserPageFile(); // "menu.app.user_page.file"
QString menuAppUserPageLog(); // "menu.app.user_page.log"
QString menuAppUserPageMenu(); // "menu.app.user_page.menu"
QString menuDevMenu(); // "menu.dev.menu"
QString menuEditCopy(); // "menu.edit.copy"
QString menuEditCut(); // "menu.edit.cut"
QString menuEditDelete(); // "menu.edit.delete"
QString menuEditMenu(); // "menu.edit.menu"
QString menuEditPaste(); // "menu.edit.paste"
QString menuEditSelectAll(); // "menu.edit.select_all"
QString menuHelpHelp(); // "menu.help.help"
QString menuHelpMenu(); // "menu.help.menu"
QString menuProjectClearMenu(); // "menu.project.clear_menu"
QString menuProjectFilterProject(); // "menu.project.filter_project"
QString menuProjectMenu(); // "menu.project.menu"
QString menuProjectOpenQuickly(); // "menu.project.open_quickly"
QString menuProjectOpenRecent(); // "menu.project.open_recent"
QString menuTeamLabelAccount(); // "menu.team.label.account"
QString menuTeamLabelName(); // "menu.team.label.name"
QString menuWindowBringAllToFront(); // "menu.window.bring_all_to_front"
QString menuWindowDownloads(); // "menu.window.downloads"
QString menuWindowMain(); // "menu.window.main"
QString menuWindowMenu(); // "menu.window.menu"
QString menuWindowMinimize(); // "menu.window.minimize"
QString menuWindowSearch(); // "menu.window.search"
QString menuWindowSendingItemMail(); // "menu.window.sending_item_mail"
QString menuWindowUploads(); // "menu.window.uploads"
QString menuWindowZoom(); // "menu.window.zoom"

// menu_popover
QString menuPopoverItemMailEmpty(); // "menu_popover.item_mail.empty"
QString menuPopoverMessageFiled(); // "menu_popover.message.filed"
QString menuPopoverMessageProcessing(); // "menu_popover.message.processing"
QString menuPopoverMessageUploading(); // "menu_popover.message.uploading"
QString menuPopoverMessageUploadingFinished(); // "menu_popover.message.uploading-finished"

QString mountAlertFailureInvalidProject(); // "mount_alert.failure.invalid_project"
QString mountAlertFailureMessage(const QVariant &arg1); // "mount_alert.failure.message": text
QString mountAlertFailureNotAuthorized(); // "mount_alert.failure.not_authorized"
QString mountAlertFailureRelay(); // "mount_alert.failure.relay"
QString mountAlertFailureRelayNotStarted(); // "mount_alert.failure.relay_not_started"
QString mountAlertFailureRelayPortOfAnotherUser(const QVariant &arg1); // "mount_alert.failure.relay_port_of_another_user": text
QString mountAlertFailureRelayPortTaken(const QVariant &arg1); // "mount_alert.failure.relay_port_taken": text

// metadata
QString metadataAlertGetItem(); // "metadata.alert.get-item"
QString metadataAlertNotOnService(const QVariant &arg1); // "metadata.alert.not-on-service": text
QString metadataAlertPropertyOperation(const QVariant &arg1); // "metadata.alert.property.operation": text
QString metadataAlertTagInvalidChar(const QVariant &arg1); // "metadata.alert.tag.invalid-char": text
QString metadataAlertTagInvalidLength(qint64 arg1); // "metadata.alert.tag.invalid-length": integer
QString metadataAlertTagOperation(); // "metadata.alert.tag.operation"
QString metadataButtonCancel(); // "metadata.button.cancel"
QString metadataButtonDetail(); // "metadata.button.detail"
QString metadataButtonSave(); // "metadata.button.save"
QString metadataDatePickerCalendar(); // "metadata.date-picker.calendar"
QString metadataDatePickerClear(); // "metadata.date-picker.clear"
QString metadataLabelNotPermitted(); // "metadata.label.not-permitted"
QString metadataPropertyLabelTitle(); // "metadata.property.label.title"
QString metadataPropertyUnsupported(); // "metadata.property.unsupported"
QString metadataTagLabelTitle(); // "metadata.tag.label.title"
QString metadataTagTokenFieldPlaceholder(); // "metadata.tag.token-field.placeholder"
QString metadataWindowTitle(); // "metadata.window.title"

// preferences
QString preferencesGeneralButtonCheckForUpdatesTitle(); // "preferences.general.button.check-for-updates.title"
QString preferencesGeneralAlertNoUpdateMessageText(); // "preferences.general.alert.no-update.message-text"
QString preferencesGeneralAlertNoUpdateInformativeText(); // "preferences.general.alert.no-update.informative-text"
QString preferencesGeneralCheckBoxLaunchAtLoginTitle(); // "preferences.general.check-box.launch-at-login.title"
QString preferencesGeneralCheckBoxLogoutAtShutdownTitle(); // "preferences.general.check-box.logout-at-shutdown.title"
QString preferencesGeneralLabelApplication(); // "preferences.general.label.application"
QString preferencesGeneralLabelLogoutAtShutdown(); // "preferences.general.label.logout-at-shutdown"
QString preferencesGeneralTitle(); // "preferences.general.title"
QString preferencesVortaForceTcp(); // "preferences.vorta.force_tcp"
QString preferencesVortaTitle(); // "preferences.vorta.title"

// project
QString projectButtonConnect(); // "project.button.connect"
QString projectLabelAllProjects(); // "project.label.all_projects"
QString projectLabelAmountOfUsed(double arg1, const QVariant &arg2); // "project.label.amount_of_used": number, text
QString projectLabelHome(); // "project.label.home"
QString projectLabelHomeFolder(); // "project.label.home_folder"
QString projectLabelHonorific(); // "project.label.honorific"
QString projectLabelLoadingUserInfo(); // "project.label.loading_user_info"
QString projectLabelPermissionDenied(); // "project.label.permission_denied"
QString projectLabelQuickAccess(); // "project.label.quick_access"
QString projectLabelUserCount(qint64 arg1); // "project.label.user_count": integer
QString projectPlaceholderFilter(); // "project.placeholder.filter"
QString projectToolbarAccountLabel(); // "project.toolbar.account.label"
QString projectToolbarAccountPaletteLabel(); // "project.toolbar.account.palette_label"
QString projectToolbarAccountTooltip(); // "project.toolbar.account.tooltip"
QString projectToolbarItemMailLabel(); // "project.toolbar.item_mail.label"
QString projectToolbarItemMailPaletteLabel(); // "project.toolbar.item_mail.palette_label"
QString projectToolbarItemMailTooltip(); // "project.toolbar.item_mail.tooltip"
QString projectToolbarRecentsLabel(); // "project.toolbar.recents.label"
QString projectToolbarRecentsPaletteLabel(); // "project.toolbar.recents.palette_label"
QString projectToolbarRecentsTooltip(); // "project.toolbar.recents.tooltip"
QString projectToolbarSearchLabel(); // "project.toolbar.search.label"
QString projectToolbarSearchPaletteLabel(); // "project.toolbar.search.palette_label"
QString projectToolbarSearchTooltip(); // "project.toolbar.search.tooltip"
QString projectWindowTitle(); // "project.window.title"

// quit
QString quitAlertButtonQuit(); // "quit.alert.button.quit"
QString quitAlertTransfersInformativeText(); // "quit.alert.transfers.informative-text"
QString quitAlertTransfersMessageText(qint64 arg1); // "quit.alert.transfers.message-text": integer

// search
QString searchAlertCouldNotOpenItem(const QVariant &arg1); // "search.alert.could_not_open_item": text
QString searchAlertMultipleSelection(); // "search.alert.multiple-selection"
QString searchAlertPermissionDenied(); // "search.alert.permission_denied"
QString searchAlertRetryAfterMounting(const QVariant &arg1); // "search.alert.retry-after-mounting": text
QString searchButtonSortTitle(const QVariant &arg1); // "search.button.sort.title": text
QString searchLabelNoResults(); // "search.label.no-results"
QString searchMenuAscendingTitleComment(); // "search.menu.ascending.title.comment"
QString searchMenuAscendingTitleLastUpdate(); // "search.menu.ascending.title.last-update"
QString searchMenuAscendingTitleName(); // "search.menu.ascending.title.name"
QString searchMenuAscendingTitleSize(); // "search.menu.ascending.title.size"
QString searchMenuComment(); // "search.menu.comment"
QString searchMenuDescendingTitleComment(); // "search.menu.descending.title.comment"
QString searchMenuDescendingTitleLastUpdate(); // "search.menu.descending.title.last-update"
QString searchMenuDescendingTitleName(); // "search.menu.descending.title.name"
QString searchMenuDescendingTitleSize(); // "search.menu.descending.title.size"
QString searchMenuFinder(); // "search.menu.finder"
QString searchMenuItemMail(); // "search.menu.item-mail"
QString searchMenuMetadata(); // "search.menu.metadata"
QString searchMenuOpenItem(); // "search.menu.open-item"
QString searchMenuOpenParentFolder(); // "search.menu.open-parent-folder"
QString searchMenuPermissionDenied(); // "search.menu.permission_denied"
QString searchMenuShareLink(); // "search.menu.share-link"
QString searchMenuSortAscending(); // "search.menu.sort.ascending"
QString searchMenuSortComment(); // "search.menu.sort.comment"
QString searchMenuSortDescending(); // "search.menu.sort.descending"
QString searchMenuSortLastUpdate(); // "search.menu.sort.last-update"
QString searchMenuSortName(); // "search.menu.sort.name"
QString searchMenuSortSize(); // "search.menu.sort.size"
QString searchMenuStreaming(); // "search.menu.streaming"
QString searchMenuViewOnWeb(); // "search.menu.view-on-web"
QString searchRecentsMenuClear(); // "search.recents-menu.clear"
QString searchRecentsMenuNoRecentSearches(); // "search.recents-menu.no-recent-searches"
QString searchRecentsMenuRecents(); // "search.recents-menu.recents"
QString searchRecentsMenuTitle(); // "search.recents-menu.title"
QString searchSearching(const QVariant &arg1); // "search.searching": text
QString searchSummary(const QVariant &arg1, qint64 arg2); // "search.summary": text, integer
QString searchTextfieldPlaceholderExample(); // "search.textfield.placeholder_example"
QString searchTimeAgoDays(qint64 arg1); // "search.time-ago.days": integer
QString searchTimeAgoHours(qint64 arg1); // "search.time-ago.hours": integer
QString searchTimeAgoJustNow(); // "search.time-ago.just-now"
QString searchTimeAgoMinutes(qint64 arg1); // "search.time-ago.minutes": integer
QString searchTimeAgoMonths(qint64 arg1); // "search.time-ago.months": integer
QString searchTimeAgoYears(qint64 arg1); // "search.time-ago.years": integer
QString searchWindowTitle(); // "search.window.title"

// share_link
QString shareLinkResultButtonCopyTitle(); // "share-link-result.button.copy.title"
QString shareLinkResultButtonDoneTitle(); // "share-link-result.button.done.title"
QString shareLinkResultButtonEditTitle(); // "share-link-result.button.edit.title"
QString shareLinkResultButtonMailTitle(); // "share-link-result.button.mail.title"
QString shareLinkResultOptionExpirationTitle(); // "share-link-result.option.expiration.title"
QString shareLinkResultOptionNotifyTitle(); // "share-link-result.option.notify.title"
QString shareLinkResultOptionPasswordSettingTitle(); // "share-link-result.option.password-setting.title"
QString shareLinkResultOptionPasswordTitle(); // "share-link-result.option.password.title"
QString shareLinkResultOptionTitle(); // "share-link-result.option.title"
QString shareLinkResultTableviewColumnDownloadLimit(); // "share-link-result.tableview.column.download-limit"
QString shareLinkResultTableviewColumnLink(); // "share-link-result.tableview.column.link"
QString shareLinkResultTableviewColumnLinkName(); // "share-link-result.tableview.column.link-name"
QString shareLinkResultTitle(); // "share-link-result.title"
QString shareLinksButtonAddLinkTitle(); // "share-links.button.add-link.title"
QString shareLinksButtonDeleteLinkTitle(); // "share-links.button.delete-link.title"
QString shareLinksTableviewColumnDownloadLimit(); // "share-links.tableview.column.download-limit"
QString shareLinksTableviewColumnLinkName(); // "share-links.tableview.column.link-name"
QString shareLinksTextFieldLinkNamePlaceholder(); // "share-links.text-field.link-name.placeholder"
QString shareLinksTitle(); // "share-links.title"
QString shareLinksTooltipLinkName(); // "share-links.tooltip.link-name"
QString shareLinkAlertNoMailProgram(); // "share_link.alert.no_mail_program"
QString shareLinkAlertRequestFailed(); // "share_link.alert.request_failed"
QString shareLinkNotifCompletedDetail(const QVariant &arg1, const QVariant &arg2); // "share_link.notif.completed_detail": text, text
QString shareLinkNotifCompletedWithoutDetail(const QVariant &arg1); // "share_link.notif.completed_without_detail": text
QString shareLinkNotifCopyFailedMessage(const QVariant &arg1); // "share_link.notif.copy_failed.message": text
QString shareLinkNotifCopyFailedTitle(); // "share_link.notif.copy_failed.title"
QString shareLinkNotifCopySucceededMessage(const QVariant &arg1); // "share_link.notif.copy_succeeded.message": text
QString shareLinkNotifCopySucceededTitle(); // "share_link.notif.copy_succeeded.title"
QString shareLinkNotifFailed(); // "share_link.notif.failed"
QString shareLinkNotifGenerationCompletion(); // "share_link.notif.generation_completion"
QString shareLinkNotifNotifyAfterPreparing(); // "share_link.notif.notify_after_preparing"
QString shareLinkNotifSuccessfullyCompleted(); // "share_link.notif.successfully_completed"

// shared-volumes
QString shareLinkWindowButtonCreateTitle(); // "share_link.window.button.create.title"
QString shareLinkWindowButtonUpdateTitle(); // "share_link.window.button.update.title"
QString shareLinkWindowTitle(); // "share_link.window.title"
QString sharedVolumesAlertGetVolumes(); // "shared-volumes.alert.get-volumes"

// signout
QString signoutAlertButtonSignout(); // "signout.alert.button.signout"
QString signoutAlertUploadsInformativeText(); // "signout.alert.uploads.informative-text"
QString signoutAlertUploadsMessageText(qint64 arg1); // "signout.alert.uploads.message-text": integer

// suggest_folder_name
QString streamingAlertConverting(); // "streaming.alert.converting"
QString suggestFolderNameButtonCreate(); // "suggest_folder_name.button.create"
QString suggestFolderNameMessage(); // "suggest_folder_name.message"
QString suggestFolderNameTitle(); // "suggest_folder_name.title"

// sync
QString syncAlertInformativeText(); // "sync.alert.informative-text"
QString syncAlertMessageText(); // "sync.alert.message-text"

// transfer
QString transferCancel(); // "transfer.cancel"
QString transferResume(); // "transfer.resume"
QString transferStateInitial(); // "transfer.state.initial"
QString transferStateSuspended(); // "transfer.state.suspended"
QString transferStateTerminated(); // "transfer.state.terminated"
QString transferSuspend(); // "transfer.suspend"
QString transferUploadFolderLeftOut(qint64 arg1, const QVariant &arg2); // "transfer.upload.folder.left-out": integer, text
QString transferUploadFolderStateCreating(); // "transfer.upload.folder.state.creating"
QString transferUploadFolderStateScanning(); // "transfer.upload.folder.state.scanning"
QString transferUploadUserNotificationTitleFailure(); // "transfer.upload.user-notification.title.failure"
QString transferUploadUserNotificationTitleSuccess(); // "transfer.upload.user-notification.title.success"

// transfer_list_window
QString transferListWindowTitleUpload(); // "transfer_list_window.title.upload"
QString transferListWindowToolbarButtonTooltipClear(); // "transfer_list_window.toolbar.button.tooltip.clear"

// tray
QString trayNoticeSignedInText(); // "tray.notice.signed-in.text"
QString trayNoticeSignedInTitle(); // "tray.notice.signed-in.title"
QString trayNoticeSignedOutText(); // "tray.notice.signed-out.text"
QString trayNoticeSignedOutTitle(); // "tray.notice.signed-out.title"
QString firstLaunchNoticeTitle(); // "first_launch.notice.title"
QString firstLaunchNoticeText(); // "first_launch.notice.text"

// two_factor_auth
QString twoFactorAuthButtonAuthenticate(); // "two_factor_auth.button.authenticate"
QString twoFactorAuthButtonCancel(); // "two_factor_auth.button.cancel"
QString twoFactorAuthButtonPublish(); // "two_factor_auth.button.publish"
QString twoFactorAuthLabelCode(); // "two_factor_auth.label.code"
QString twoFactorAuthLabelDescrption(); // "two_factor_auth.label.descrption"
QString twoFactorAuthTextfieldPlaceholder(); // "two_factor_auth.textfield.placeholder"
QString twoFactorAuthTitle(); // "two_factor_auth.title"
QString userNotificationButtonOpen(); // "user_notification.button.open"

// VolumeUserRole
QString volumeUserRoleEditor(); // "VolumeUserRole.Editor"
QString volumeUserRoleManager(); // "VolumeUserRole.Manager"
QString volumeUserRoleOwner(); // "VolumeUserRole.Owner"
QString volumeUserRolePreviewer(); // "VolumeUserRole.Previewer"
QString volumeUserRoleUnknown(); // "VolumeUserRole.Unknown"
QString volumeUserRoleUploader(); // "VolumeUserRole.Uploader"
QString volumeUserRoleViewer(); // "VolumeUserRole.Viewer"

// vorta
QString vortaCancelAll(); // "vorta.cancel_all"
QString vortaChooseDestinationChooseButton(); // "vorta.choose_destination.choose_button"
QString vortaChooseDestinationItemsSelected(const QVariant &arg1); // "vorta.choose_destination.items.selected": text
QString vortaChooseDestinationItemsShow(); // "vorta.choose_destination.items.show"
QString vortaChooseDestinationNodeMyfolder(); // "vorta.choose_destination.node_myfolder"
QString vortaChooseDestinationNodeProjects(); // "vorta.choose_destination.node_projects"
QString vortaChooseDestinationOutlineTitle(); // "vorta.choose_destination.outline_title"
QString vortaChooseDestinationTitle(); // "vorta.choose_destination.title"
QString vortaDownload(); // "vorta.download"
QString vortaErrorArgumentMissing(); // "vorta.error.argument_missing"
QString vortaErrorCancelTransport(); // "vorta.error.cancel_transport"
QString vortaErrorCreateNewTransport(); // "vorta.error.create_new_transport"
QString vortaErrorNotRunning(); // "vorta.error.not_running"
QString vortaErrorPortOfAnotherUser(const QVariant &arg1); // "vorta.error.port_of_another_user": text
QString vortaErrorSuspendTransport(); // "vorta.error.suspend_transport"
QString vortaErrorUnknown(); // "vorta.error.unknown"
QString vortaErrorUnknownMoveJob(); // "vorta.error.unknown_move_job"
QString vortaErrorUserIsDifferent(); // "vorta.error.user_is_different"
QString vortaFailureFinishUnreadable(); // "vorta.failure.finish_unreadable"
QString vortaFailureGatewaySilent(); // "vorta.failure.gateway_silent"
QString vortaFailureLeftover(); // "vorta.failure.leftover"
QString vortaFailureNotReady(); // "vorta.failure.not_ready"
QString vortaFailureNotRenamed(const QVariant &arg1, const QVariant &arg2); // "vorta.failure.not_renamed": text, text
QString vortaFailureNotStaged(const QVariant &arg1); // "vorta.failure.not_staged": text
QString vortaFailureNotStarted(const QVariant &arg1); // "vorta.failure.not_started": text
QString vortaFailureTransportError(const QVariant &arg1); // "vorta.failure.transport_error": text
QString vortaFailureTransportLost(); // "vorta.failure.transport_lost"
QString vortaFailureUnusableName(); // "vorta.failure.unusable_name"
QString vortaFastDownload(); // "vorta.fast_download"
QString vortaFastUpload(); // "vorta.fast_upload"
QString vortaMessageDownloadCancelling(const QVariant &arg1); // "vorta.message.download.cancelling": text
QString vortaMessageDownloadDownloading(const QVariant &arg1, const QVariant &arg2); // "vorta.message.download.downloading": text, text
QString vortaMessageDownloadPreparing(); // "vorta.message.download.preparing"
QString vortaMessageDownloadResolvingPath(); // "vorta.message.download.resolving_path"
QString vortaMessageUploadCanceled(const QVariant &arg1); // "vorta.message.upload.canceled": text
QString vortaMessageUploadCancelling(const QVariant &arg1); // "vorta.message.upload.cancelling": text
QString vortaMessageUploadCompleted(const QVariant &arg1); // "vorta.message.upload.completed": text
QString vortaMessageUploadDataTransportCompleted(const QVariant &arg1); // "vorta.message.upload.data_transport_completed": text
QString vortaMessageUploadFailed(const QVariant &arg1); // "vorta.message.upload.failed": text
QString vortaMessageUploadWaiting(const QVariant &arg1); // "vorta.message.upload.waiting": text
QString vortaNotifyDownloadFailed(); // "vorta.notify.download.failed"
QString vortaNotifyDownloadSucceeded(); // "vorta.notify.download.succeeded"
QString vortaNotifyUploadCancelled(); // "vorta.notify.upload.cancelled"
QString vortaNotifyUploadFailed(); // "vorta.notify.upload.failed"
QString vortaNotifyUploadSucceeded(); // "vorta.notify.upload.succeeded"
QString vortaUpload(); // "vorta.upload"

// vorta_sdk_updater
QString vortaSdkUpdaterCurrentVersion(const QVariant &arg1); // "vorta_sdk_updater.current_version": text
QString vortaSdkUpdaterMessage(); // "vorta_sdk_updater.message"
QString vortaSdkUpdaterNewReleaseNotificationSubtitle(); // "vorta_sdk_updater.new_release_notification.subtitle"
QString vortaSdkUpdaterNewReleaseNotificationTitle(); // "vorta_sdk_updater.new_release_notification.title"
QString vortaSdkUpdaterNewVersoin(const QVariant &arg1); // "vorta_sdk_updater.new_versoin": text
QString vortaSdkUpdaterOpenDownloadPage(); // "vorta_sdk_updater.open_download_page"
QString vortaSdkUpdaterSummaryTitle(); // "vorta_sdk_updater.summary_title"
QString vortaSdkUpdaterTitle(); // "vorta_sdk_updater.title"

} // namespace ferrow::L10n
