/*
 * Gives each interface text a function of its own, so a caller cannot mistype a key and the
 * argument types are checked by the compiler. The functions hand their key to text(), which looks
 * it up in the main string table and fills in the arguments. Those without arguments keep the
 * answer in a static from the first call on; those with arguments format anew each time.
 * keyCatalog() lists the keys with the kinds of their arguments. The lookup does not read it, so
 * list and functions have to be kept in step by hand.
 */
#include "L10n.h"

#include "localization/LocalizedStringTable.h"

#include "core/Log.h"

namespace ferrow::L10n {

namespace {

// Returns the key itself when no finished text can be made, so callers need no branch for failure.
// Two ways lead there: the lookup gives back the key, or the formatter returns nothing for the
// arguments. Only the second writes to the log here.
QString text(const QString &key, const QList<FormatArgument> &arguments)
{
    const QString pattern = LocalizedStringTable::main().text(key);
    // A lookup that yields the key is final and skips the formatter. That also fits a text spelled
    // like its key: if the table holds "Cancel" for the key Cancel, the two compare equal and the
    // word is returned. For a key with arguments, it means that they are dropped and the bare key
    // is shown.
    if (pattern == key)
        return key;
    // Texts without arguments come through here too, with an empty list. An empty optional is
    // treated as a pattern that does not fit its arguments, and the caller gets the key instead of
    // a half-filled sentence.
    const auto formatted = StringFormatter::format(pattern, arguments);
    if (!formatted) {
        // Names the key but not the argument values. For a text kept in a static this line is
        // written at most once per process; for a text with arguments it comes back with every
        // call.
        LOG_ERROR(QStringLiteral("[L10n] The text of \"%1\" does not match its arguments.").arg(key));
        return key;
    }
    return *formatted;
}

} // namespace

// Pairs each key with the kinds of the values its function passes, in their order. Text goes with
// fromValue(), Integer with fromInteger() and Number with fromNumber(); an empty list means a
// function without arguments. An entry changes together with its function: a third value for
// search.summary, say, needs a third kind after Text and Integer.
const QList<KeyInfo> &keyCatalog()
{
    using K = FormatArgument::Kind;
    // Built by the first call and kept until the program ends, so the returned reference stays
    // valid. Keys without a dot come first, then the dotted ones by alphabet without regard to
    // case, which puts VolumeUserRole between two_factor_auth and vorta. The functions below
    // follow the same order, so a key without a function is easy to find.
    static const QList<KeyInfo> catalog = {
        {QStringLiteral("Cancel"), {}},
        {QStringLiteral("Close"), {}},
        {QStringLiteral("Enabled"), {}},
        {QStringLiteral("NO"), {}},
        {QStringLiteral("YES"), {}},
        {QStringLiteral("invalid_onetime_token"), {}},
        {QStringLiteral("choose_transfer_target.button.download"), {}},
        {QStringLiteral("choose_transfer_target.button.upload"), {}},
        {QStringLiteral("comment.alert.all_replies_are_deleted"), {}},
        {QStringLiteral("comment.alert.delete_comments"), {}},
        {QStringLiteral("comment.alert.found_invalid_string"), {K::Text}},
        {QStringLiteral("comment.alert.get_comments"), {}},
        {QStringLiteral("comment.alert.message_too_long"), {K::Integer}},
        {QStringLiteral("comment.alert.not_available_for_project_folders"), {}},
        {QStringLiteral("comment.alert.not_permitted_to_view_or_send"), {}},
        {QStringLiteral("comment.alert.reply_comment"), {}},
        {QStringLiteral("comment.alert.send_comments"), {}},
        {QStringLiteral("comment.button.reply"), {}},
        {QStringLiteral("comment.label.delete_this_message"), {}},
        {QStringLiteral("comment.menu.delete"), {}},
        {QStringLiteral("comment.reply.alert.found_invalid_string"), {K::Text}},
        {QStringLiteral("comment.reply.alert.message_too_long"), {K::Integer}},
        {QStringLiteral("comment.textfield.reply.placeholder"), {}},
        {QStringLiteral("comment.window.footer.button.send"), {}},
        {QStringLiteral("comment.window.footer.textfield.placeholder"), {}},
        {QStringLiteral("comment.window.header.label.comment"), {K::Integer}},
        {QStringLiteral("comment.window.header.label.comments"), {K::Integer}},
        {QStringLiteral("comment.window.messages.label.empty"), {}},
        {QStringLiteral("comment.window.messages.label.loading"), {}},
        {QStringLiteral("comment.window.title"), {}},
        {QStringLiteral("common.mr"), {}},
        {QStringLiteral("common.unknown_error_occurred"), {}},
        {QStringLiteral("device_restriction.auth_state_checker.label.loading"), {}},
        {QStringLiteral("device_restriction.auth_state_checker.label.message"), {}},
        {QStringLiteral("device_restriction.auth_state_checker.label.title"), {}},
        {QStringLiteral("device_restriction.button.logout"), {}},
        {QStringLiteral("device_restriction.device_register.button.submit"), {}},
        {QStringLiteral("device_restriction.device_register.label.message"), {}},
        {QStringLiteral("device_restriction.device_register.label.title"), {}},
        {QStringLiteral("device_restriction.error.same_uuid_exists_in_enterprise"), {}},
        {QStringLiteral("device_restriction.label.no_device_has_been_registered"), {}},
        {QStringLiteral("device_restriction.label.this_device_does_not_permitted"), {}},
        {QStringLiteral("direct_item_mail.window.title"), {}},
        {QStringLiteral("dock.menu.download"), {}},
        {QStringLiteral("dock.menu.open_recnet"), {}},
        {QStringLiteral("dock.menu.search"), {}},
        {QStringLiteral("download.cell.button.resume"), {}},
        {QStringLiteral("download.cell.button.suspend"), {}},
        {QStringLiteral("download.cell.state.completed"), {}},
        {QStringLiteral("download.cell.state.preparing"), {}},
        {QStringLiteral("download.cell.state.suspended"), {}},
        {QStringLiteral("download.cell.state.verifying"), {}},
        {QStringLiteral("download.choose.button.cancel"), {}},
        {QStringLiteral("download.choose.label.default_download_folder"), {}},
        {QStringLiteral("download.choose.window.title"), {}},
        {QStringLiteral("download.detail.window.title"), {}},
        {QStringLiteral("download.error.mismatch_hash"), {}},
        {QStringLiteral("download.error.timed_out"), {}},
        {QStringLiteral("download.error.unknown"), {}},
        {QStringLiteral("download.job.duplicate.informative_text"), {}},
        {QStringLiteral("download.job.duplicate.message_text"), {}},
        {QStringLiteral("download.list.window.title"), {}},
        {QStringLiteral("download.not-supported.informative_text"), {}},
        {QStringLiteral("download.not-supported.message_text"), {}},
        {QStringLiteral("download.user-notification.informative-text.success"), {}},
        {QStringLiteral("error.do_not_have_permissions_to_connect_to_ferrow"), {}},
        {QStringLiteral("error.please_retry_after_login_to_ferrow"), {}},
        {QStringLiteral("event.copy"), {K::Text, K::Text, K::Text}},
        {QStringLiteral("event.create"), {K::Text, K::Text}},
        {QStringLiteral("event.delete"), {K::Text, K::Text}},
        {QStringLiteral("event.metadata"), {K::Text, K::Text}},
        {QStringLiteral("event.modify"), {K::Text, K::Text}},
        {QStringLiteral("event.move"), {K::Text, K::Text, K::Text}},
        {QStringLiteral("event.no_privileges_folder"), {}},
        {QStringLiteral("event.no_recent_event"), {}},
        {QStringLiteral("event.rename"), {K::Text, K::Text, K::Text}},
        {QStringLiteral("event.tooltip.from_to"), {K::Text, K::Text}},
        {QStringLiteral("event.trash"), {K::Text, K::Text}},
        {QStringLiteral("event.uknown"), {}},
        {QStringLiteral("event.uknown_copy"), {}},
        {QStringLiteral("event.uknown_create"), {}},
        {QStringLiteral("event.uknown_modify"), {}},
        {QStringLiteral("event.uknown_move"), {}},
        {QStringLiteral("event.uknown_rename"), {}},
        {QStringLiteral("event.uknown_trash"), {}},
        {QStringLiteral("event.upload"), {K::Text, K::Text}},
        {QStringLiteral("finder_alert.unmount_failure.informative"), {}},
        {QStringLiteral("finder_alert.unmount_failure.message"), {}},
        {QStringLiteral("finder_alert.unmount_failure_busy.informative"), {}},
        {QStringLiteral("finder_alert.unmount_failure_busy.message"), {}},
        {QStringLiteral("finder_settings.alert.change"), {}},
        {QStringLiteral("finder_settings.alert.connected_servers_message"), {}},
        {QStringLiteral("finder_settings.alert.never_changes"), {}},
        {QStringLiteral("finder_settings.alert.title"), {}},
        {QStringLiteral("item_mail.notif.completed_detail"), {K::Text, K::Text}},
        {QStringLiteral("item_mail.notif.errors.unknown_error"), {}},
        {QStringLiteral("item_mail.notif.failed"), {}},
        {QStringLiteral("item_mail.notif.file"), {}},
        {QStringLiteral("item_mail.notif.notify_after_sending"), {}},
        {QStringLiteral("item_mail.notif.others_count"), {K::Integer}},
        {QStringLiteral("item_mail.notif.send_failed"), {}},
        {QStringLiteral("item_mail.notif.start_sending"), {}},
        {QStringLiteral("item_mail.notif.successfully_completed"), {}},
        {QStringLiteral("item_mail.notif.to_others_count"), {K::Integer}},
        {QStringLiteral("item_tree.retry_after_connecting"), {}},
        {QStringLiteral("item_tree.root_node.name.my_folder"), {}},
        {QStringLiteral("item_tree.root_node.name.projects"), {}},
        {QStringLiteral("local_item_opener.could_not_open"), {K::Text}},
        {QStringLiteral("local_item_opener.not_found"), {K::Text}},
        {QStringLiteral("local_item_opener.retry_after_mounting"), {K::Text}},
        {QStringLiteral("login.button.authenticate"), {}},
        {QStringLiteral("login.button.forgot_password"), {}},
        {QStringLiteral("login.button.team"), {}},
        {QStringLiteral("login.button.two_step_verification_setup"), {}},
        {QStringLiteral("login.error-label.invalid-host-domain-name"), {}},
        {QStringLiteral("login.error-label.invalid-resource-owner"), {}},
        {QStringLiteral("login.error.cannot-login-with-overlapped-email"), {}},
        {QStringLiteral("login.textfield.password_placeholder"), {}},
        {QStringLiteral("login.textfield.team_acccount_placeholder"), {}},
        {QStringLiteral("login.textfield.username_placeholder"), {}},
        {QStringLiteral("login.window.title"), {}},
        {QStringLiteral("mark.comma"), {}},
        {QStringLiteral("menu.account.currently_logged_in"), {K::Text}},
        {QStringLiteral("menu.account.signout"), {}},
        {QStringLiteral("menu.account.unmount_volumes"), {}},
        {QStringLiteral("menu.app.about"), {}},
        {QStringLiteral("menu.app.account.menu"), {}},
        {QStringLiteral("menu.app.account.team"), {}},
        {QStringLiteral("menu.app.account.team_name"), {}},
        {QStringLiteral("menu.app.check_for_update"), {}},
        {QStringLiteral("menu.app.hide_app"), {}},
        {QStringLiteral("menu.app.hide_others"), {}},
        {QStringLiteral("menu.app.open_log"), {}},
        {QStringLiteral("menu.app.preferences"), {}},
        {QStringLiteral("menu.app.quit"), {}},
        {QStringLiteral("menu.app.show_all"), {}},
        {QStringLiteral("menu.app.signin"), {}},
        {QStringLiteral("menu.app.signout"), {}},
        {QStringLiteral("menu.app.storage_type.block"), {}},
        {QStringLiteral("menu.app.storage_type.menu"), {}},
        {QStringLiteral("menu.app.user_page.dashboard"), {}},
        {QStringLiteral("menu.app.user_page.file"), {}},
        {QStringLiteral("menu.app.user_page.log"), {}},
        {QStringLiteral("menu.app.user_page.menu"), {}},
        {QStringLiteral("menu.dev.menu"), {}},
        {QStringLiteral("menu.edit.copy"), {}},
        {QStringLiteral("menu.edit.cut"), {}},
        {QStringLiteral("menu.edit.delete"), {}},
        {QStringLiteral("menu.edit.menu"), {}},
        {QStringLiteral("menu.edit.paste"), {}},
        {QStringLiteral("menu.edit.select_all"), {}},
        {QStringLiteral("menu.help.help"), {}},
        {QStringLiteral("menu.help.menu"), {}},
        {QStringLiteral("menu.project.clear_menu"), {}},
        {QStringLiteral("menu.project.filter_project"), {}},
        {QStringLiteral("menu.project.menu"), {}},
        {QStringLiteral("menu.project.open_quickly"), {}},
        {QStringLiteral("menu.project.open_recent"), {}},
        {QStringLiteral("menu.team.label.account"), {}},
        {QStringLiteral("menu.team.label.name"), {}},
        {QStringLiteral("menu.window.bring_all_to_front"), {}},
        {QStringLiteral("menu.window.downloads"), {}},
        {QStringLiteral("menu.window.main"), {}},
        {QStringLiteral("menu.window.menu"), {}},
        {QStringLiteral("menu.window.minimize"), {}},
        {QStringLiteral("menu.window.search"), {}},
        {QStringLiteral("menu.window.sending_item_mail"), {}},
        {QStringLiteral("menu.window.uploads"), {}},
        {QStringLiteral("menu.window.zoom"), {}},
        {QStringLiteral("menu_popover.item_mail.empty"), {}},
        {QStringLiteral("menu_popover.message.filed"), {}},
        {QStringLiteral("menu_popover.message.processing"), {}},
        {QStringLiteral("menu_popover.message.uploading"), {}},
        {QStringLiteral("menu_popover.message.uploading-finished"), {}},
        {QStringLiteral("preferences.general.button.check-for-updates.title"), {}},
        {QStringLiteral("preferences.general.check-box.launch-at-login.title"), {}},
        {QStringLiteral("preferences.general.check-box.logout-at-shutdown.title"), {}},
        {QStringLiteral("preferences.general.label.application"), {}},
        {QStringLiteral("preferences.general.label.logout-at-shutdown"), {}},
        {QStringLiteral("preferences.general.title"), {}},
        {QStringLiteral("preferences.vorta.force_tcp"), {}},
        {QStringLiteral("preferences.vorta.title"), {}},
        {QStringLiteral("project.button.connect"), {}},
        {QStringLiteral("project.label.all_projects"), {}},
        {QStringLiteral("project.label.amount_of_used"), {K::Number, K::Text}},
        {QStringLiteral("project.label.home"), {}},
        {QStringLiteral("project.label.home_folder"), {}},
        {QStringLiteral("project.label.honorific"), {}},
        {QStringLiteral("project.label.loading_user_info"), {}},
        {QStringLiteral("project.label.permission_denied"), {}},
        {QStringLiteral("project.label.quick_access"), {}},
        {QStringLiteral("project.label.user_count"), {K::Integer}},
        {QStringLiteral("project.placeholder.filter"), {}},
        {QStringLiteral("project.toolbar.account.label"), {}},
        {QStringLiteral("project.toolbar.account.palette_label"), {}},
        {QStringLiteral("project.toolbar.account.tooltip"), {}},
        {QStringLiteral("project.toolbar.item_mail.label"), {}},
        {QStringLiteral("project.toolbar.item_mail.palette_label"), {}},
        {QStringLiteral("project.toolbar.item_mail.tooltip"), {}},
        {QStringLiteral("project.toolbar.recents.label"), {}},
        {QStringLiteral("project.toolbar.recents.palette_label"), {}},
        {QStringLiteral("project.toolbar.recents.tooltip"), {}},
        {QStringLiteral("project.toolbar.search.label"), {}},
        {QStringLiteral("project.toolbar.search.palette_label"), {}},
        {QStringLiteral("project.toolbar.search.tooltip"), {}},
        {QStringLiteral("project.window.title"), {}},
        {QStringLiteral("search.alert.could_not_open_item"), {K::Text}},
        {QStringLiteral("search.alert.multiple-selection"), {}},
        {QStringLiteral("search.alert.permission_denied"), {}},
        {QStringLiteral("search.alert.retry-after-mounting"), {K::Text}},
        {QStringLiteral("search.button.sort.title"), {K::Text}},
        {QStringLiteral("search.menu.ascending.title.comment"), {}},
        {QStringLiteral("search.menu.ascending.title.last-update"), {}},
        {QStringLiteral("search.menu.ascending.title.name"), {}},
        {QStringLiteral("search.menu.ascending.title.size"), {}},
        {QStringLiteral("search.menu.comment"), {}},
        {QStringLiteral("search.menu.descending.title.comment"), {}},
        {QStringLiteral("search.menu.descending.title.last-update"), {}},
        {QStringLiteral("search.menu.descending.title.name"), {}},
        {QStringLiteral("search.menu.descending.title.size"), {}},
        {QStringLiteral("search.menu.item-mail"), {}},
        {QStringLiteral("search.menu.metadata"), {}},
        {QStringLiteral("search.menu.open-item"), {}},
        {QStringLiteral("search.menu.open-parent-folder"), {}},
        {QStringLiteral("search.menu.permission_denied"), {}},
        {QStringLiteral("search.menu.share-link"), {}},
        {QStringLiteral("search.menu.sort.ascending"), {}},
        {QStringLiteral("search.menu.sort.comment"), {}},
        {QStringLiteral("search.menu.sort.descending"), {}},
        {QStringLiteral("search.menu.sort.last-update"), {}},
        {QStringLiteral("search.menu.sort.name"), {}},
        {QStringLiteral("search.menu.sort.size"), {}},
        {QStringLiteral("search.menu.streaming"), {}},
        {QStringLiteral("search.menu.view-on-web"), {}},
        {QStringLiteral("search.recents-menu.clear"), {}},
        {QStringLiteral("search.recents-menu.no-recent-searches"), {}},
        {QStringLiteral("search.recents-menu.recents"), {}},
        {QStringLiteral("search.recents-menu.title"), {}},
        {QStringLiteral("search.searching"), {K::Text}},
        {QStringLiteral("search.summary"), {K::Text, K::Integer}},
        {QStringLiteral("search.textfield.placeholder_example"), {}},
        {QStringLiteral("search.window.title"), {}},
        {QStringLiteral("share_link.notif.completed_detail"), {K::Text, K::Text}},
        {QStringLiteral("share_link.notif.copy_failed.message"), {K::Text}},
        {QStringLiteral("share_link.notif.copy_failed.title"), {}},
        {QStringLiteral("share_link.notif.copy_succeeded.message"), {K::Text}},
        {QStringLiteral("share_link.notif.copy_succeeded.title"), {}},
        {QStringLiteral("share_link.notif.failed"), {}},
        {QStringLiteral("share_link.notif.generation_completion"), {}},
        {QStringLiteral("share_link.notif.notify_after_preparing"), {}},
        {QStringLiteral("share_link.notif.successfully_completed"), {}},
        {QStringLiteral("shared-volumes.alert.get-volumes"), {}},
        {QStringLiteral("sync.alert.informative-text"), {}},
        {QStringLiteral("sync.alert.message-text"), {}},
        {QStringLiteral("transfer.cancel"), {}},
        {QStringLiteral("transfer.resume"), {}},
        {QStringLiteral("transfer.state.initial"), {}},
        {QStringLiteral("transfer.state.suspended"), {}},
        {QStringLiteral("transfer.state.terminated"), {}},
        {QStringLiteral("transfer.suspend"), {}},
        {QStringLiteral("transfer.upload.folder.state.creating"), {}},
        {QStringLiteral("transfer.upload.folder.state.scanning"), {}},
        {QStringLiteral("transfer.upload.user-notification.title.failure"), {}},
        {QStringLiteral("transfer.upload.user-notification.title.success"), {}},
        {QStringLiteral("transfer_list_window.title.upload"), {}},
        {QStringLiteral("transfer_list_window.toolbar.button.tooltip.clear"), {}},
        {QStringLiteral("two_factor_auth.alert.generate_code"), {}},
        {QStringLiteral("two_factor_auth.button.authenticate"), {}},
        {QStringLiteral("two_factor_auth.button.cancel"), {}},
        {QStringLiteral("two_factor_auth.button.publish"), {}},
        {QStringLiteral("two_factor_auth.label.descrption"), {}},
        {QStringLiteral("two_factor_auth.textfield.placeholder"), {}},
        {QStringLiteral("two_factor_auth.title"), {}},
        {QStringLiteral("VolumeUserRole.Editor"), {}},
        {QStringLiteral("VolumeUserRole.Manager"), {}},
        {QStringLiteral("VolumeUserRole.Owner"), {}},
        {QStringLiteral("VolumeUserRole.Previewer"), {}},
        {QStringLiteral("VolumeUserRole.Unknown"), {}},
        {QStringLiteral("VolumeUserRole.Uploader"), {}},
        {QStringLiteral("VolumeUserRole.Viewer"), {}},
        {QStringLiteral("vorta.cancel_all"), {}},
        {QStringLiteral("vorta.choose_destination.choose_button"), {}},
        {QStringLiteral("vorta.choose_destination.items.selected"), {K::Text}},
        {QStringLiteral("vorta.choose_destination.items.show"), {}},
        {QStringLiteral("vorta.choose_destination.node_myfolder"), {}},
        {QStringLiteral("vorta.choose_destination.node_projects"), {}},
        {QStringLiteral("vorta.choose_destination.outline_title"), {}},
        {QStringLiteral("vorta.choose_destination.title"), {}},
        {QStringLiteral("vorta.download"), {}},
        {QStringLiteral("vorta.error.argument_missing"), {}},
        {QStringLiteral("vorta.error.cancel_transport"), {}},
        {QStringLiteral("vorta.error.create_new_transport"), {}},
        {QStringLiteral("vorta.error.not_running"), {}},
        {QStringLiteral("vorta.error.suspend_transport"), {}},
        {QStringLiteral("vorta.error.unknown"), {}},
        {QStringLiteral("vorta.error.unknown_move_job"), {}},
        {QStringLiteral("vorta.error.user_is_different"), {}},
        {QStringLiteral("vorta.fast_download"), {}},
        {QStringLiteral("vorta.fast_upload"), {}},
        {QStringLiteral("vorta.message.download.cancelling"), {K::Text}},
        {QStringLiteral("vorta.message.download.downloading"), {K::Text, K::Text}},
        {QStringLiteral("vorta.message.download.preparing"), {}},
        {QStringLiteral("vorta.message.download.resolving_path"), {}},
        {QStringLiteral("vorta.message.upload.canceled"), {K::Text}},
        {QStringLiteral("vorta.message.upload.cancelling"), {K::Text}},
        {QStringLiteral("vorta.message.upload.completed"), {K::Text}},
        {QStringLiteral("vorta.message.upload.data_transport_completed"), {K::Text}},
        {QStringLiteral("vorta.message.upload.waiting"), {K::Text}},
        {QStringLiteral("vorta.notify.download.failed"), {}},
        {QStringLiteral("vorta.notify.upload.failed"), {}},
        {QStringLiteral("vorta.upload"), {}},
        {QStringLiteral("vorta_sdk_updater.current_version"), {K::Text}},
        {QStringLiteral("vorta_sdk_updater.message"), {}},
        {QStringLiteral("vorta_sdk_updater.new_release_notification.subtitle"), {}},
        {QStringLiteral("vorta_sdk_updater.new_release_notification.title"), {}},
        {QStringLiteral("vorta_sdk_updater.new_versoin"), {K::Text}},
        {QStringLiteral("vorta_sdk_updater.open_download_page"), {}},
        {QStringLiteral("vorta_sdk_updater.summary_title"), {}},
        {QStringLiteral("vorta_sdk_updater.title"), {}},
    };
    return catalog;
}

// Shows how the functions without arguments work. The first call fills the local static, which C++
// does once even when several threads arrive together, and later calls return a copy that shares
// the string's data. The text is fixed from that first call on: a table that changes afterwards is
// not asked again.
QString cancel()
{
    static const QString value = text(QStringLiteral("Cancel"), {});
    return value;
}
// ShareLinkWindowModel::cancelButtonTitle() returns this text once it holds created links and
// cancel() before that, so new wording in the table reaches that button too.
QString close()
{
    // If the table has no entry yet when this runs first, the key is what gets kept, and Close
    // stays on screen until the program ends. The table has to be filled before a text is asked
    // for.
    static const QString value = text(QStringLiteral("Close"), {});
    return value;
}
QString enabled()
{
    static const QString value = text(QStringLiteral("Enabled"), {});
    return value;
}
// The keys NO and YES are in capitals, the functions no() and yes() are not. When the table gives
// no text, the user sees the capitals, since the key stands in for the text.
QString no()
{
    static const QString value = text(QStringLiteral("NO"), {});
    return value;
}
QString yes()
{
    static const QString value = text(QStringLiteral("YES"), {});
    return value;
}
// The function name follows from the key: dots, underscores and hyphens drop out and the letter
// after them becomes a capital, so invalid_onetime_token gives invalidOnetimeToken. The way back
// is not unique, because the name no longer tells which separator stood where.
QString invalidOnetimeToken()
{
    static const QString value = text(QStringLiteral("invalid_onetime_token"), {});
    return value;
}

// This and the next function differ only in the direction at the end of the key. No argument
// chooses between them, so the caller does, and a further direction would need a key, a catalog
// entry and a function of its own.
QString chooseTransferTargetButtonDownload()
{
    static const QString value = text(QStringLiteral("choose_transfer_target.button.download"), {});
    return value;
}
QString chooseTransferTargetButtonUpload()
{
    static const QString value = text(QStringLiteral("choose_transfer_target.button.upload"), {});
    return value;
}

QString commentAlertAllRepliesAreDeleted()
{
    static const QString value = text(QStringLiteral("comment.alert.all_replies_are_deleted"), {});
    return value;
}
QString commentAlertDeleteComments()
{
    static const QString value = text(QStringLiteral("comment.alert.delete_comments"), {});
    return value;
}
// The QVariant lets a caller pass a string or a number without converting it first; in the catalog
// the value counts as Text. Each call formats a new sentence. A static here would freeze the first
// string found and show it for every later one.
QString commentAlertFoundInvalidString(const QVariant &arg1)
{
    return text(QStringLiteral("comment.alert.found_invalid_string"), {FormatArgument::fromValue(arg1)});
}
QString commentAlertGetComments()
{
    static const QString value = text(QStringLiteral("comment.alert.get_comments"), {});
    return value;
}
// Passed as an integer to match the Integer kind in the catalog. The function does not check any
// length itself: the caller compares, and whatever number it hands over goes to the formatter,
// zero and negative values included.
QString commentAlertMessageTooLong(qint64 arg1)
{
    return text(QStringLiteral("comment.alert.message_too_long"), {FormatArgument::fromInteger(arg1)});
}
QString commentAlertNotAvailableForProjectFolders()
{
    static const QString value = text(QStringLiteral("comment.alert.not_available_for_project_folders"), {});
    return value;
}
QString commentAlertNotPermittedToViewOrSend()
{
    static const QString value = text(QStringLiteral("comment.alert.not_permitted_to_view_or_send"), {});
    return value;
}
QString commentAlertReplyComment()
{
    static const QString value = text(QStringLiteral("comment.alert.reply_comment"), {});
    return value;
}
QString commentAlertSendComments()
{
    static const QString value = text(QStringLiteral("comment.alert.send_comments"), {});
    return value;
}
QString commentButtonReply()
{
    static const QString value = text(QStringLiteral("comment.button.reply"), {});
    return value;
}
QString commentLabelDeleteThisMessage()
{
    static const QString value = text(QStringLiteral("comment.label.delete_this_message"), {});
    return value;
}
QString commentMenuDelete()
{
    static const QString value = text(QStringLiteral("comment.menu.delete"), {});
    return value;
}
// Replies have this alert under a key of their own beside comment.alert.found_invalid_string, so
// the two sentences can be worded apart. The other side of it is that a change to one does not
// reach the other, and a translation has to fill both.
QString commentReplyAlertFoundInvalidString(const QVariant &arg1)
{
    return text(QStringLiteral("comment.reply.alert.found_invalid_string"), {FormatArgument::fromValue(arg1)});
}
// Same number and kind as commentAlertMessageTooLong(), under the reply key. Handing the number to
// fromValue() instead would no longer agree with the Integer that the catalog names for this key.
QString commentReplyAlertMessageTooLong(qint64 arg1)
{
    return text(QStringLiteral("comment.reply.alert.message_too_long"), {FormatArgument::fromInteger(arg1)});
}
QString commentTextfieldReplyPlaceholder()
{
    static const QString value = text(QStringLiteral("comment.textfield.reply.placeholder"), {});
    return value;
}
QString commentWindowFooterButtonSend()
{
    static const QString value = text(QStringLiteral("comment.window.footer.button.send"), {});
    return value;
}
QString commentWindowFooterTextfieldPlaceholder()
{
    static const QString value = text(QStringLiteral("comment.window.footer.textfield.placeholder"), {});
    return value;
}
// One of two headers that take a count: this key ends in comment, the next one in comments.
// Neither looks at the number, so the caller chooses between them. Passing 5 here gives the text
// of the first key with a 5 in it, not the second.
QString commentWindowHeaderLabelComment(qint64 arg1)
{
    return text(QStringLiteral("comment.window.header.label.comment"), {FormatArgument::fromInteger(arg1)});
}
// The result is a plain string with the number already in it. When a list grows from 4 comments to
// 5, a header made earlier still says 4, so the caller has to ask again after each change.
QString commentWindowHeaderLabelComments(qint64 arg1)
{
    return text(QStringLiteral("comment.window.header.label.comments"), {FormatArgument::fromInteger(arg1)});
}
QString commentWindowMessagesLabelEmpty()
{
    static const QString value = text(QStringLiteral("comment.window.messages.label.empty"), {});
    return value;
}
// A list that is still loading and a list that is empty have different keys, and nothing here
// knows which applies. The caller has to tell the two apart before it picks this text or
// commentWindowMessagesLabelEmpty().
QString commentWindowMessagesLabelLoading()
{
    static const QString value = text(QStringLiteral("comment.window.messages.label.loading"), {});
    return value;
}
QString commentWindowTitle()
{
    static const QString value = text(QStringLiteral("comment.window.title"), {});
    return value;
}

QString commonMr()
{
    static const QString value = text(QStringLiteral("common.mr"), {});
    return value;
}
// Three groups have such a text of their own: download.error.unknown,
// item_mail.notif.errors.unknown_error and vorta.error.unknown. None of them falls back to this
// one, so a group without an entry in the table shows its own key and not this general sentence.
QString commonUnknownErrorOccurred()
{
    static const QString value = text(QStringLiteral("common.unknown_error_occurred"), {});
    return value;
}

// Loading, message and title each fill their static on their own first call, not together. If the
// table changed between the first use of the title and the first use of the message, one view
// could show texts from both tables.
QString deviceRestrictionAuthStateCheckerLabelLoading()
{
    static const QString value = text(QStringLiteral("device_restriction.auth_state_checker.label.loading"), {});
    return value;
}
QString deviceRestrictionAuthStateCheckerLabelMessage()
{
    static const QString value = text(QStringLiteral("device_restriction.auth_state_checker.label.message"), {});
    return value;
}
QString deviceRestrictionAuthStateCheckerLabelTitle()
{
    static const QString value = text(QStringLiteral("device_restriction.auth_state_checker.label.title"), {});
    return value;
}
QString deviceRestrictionButtonLogout()
{
    static const QString value = text(QStringLiteral("device_restriction.button.logout"), {});
    return value;
}
QString deviceRestrictionDeviceRegisterButtonSubmit()
{
    static const QString value = text(QStringLiteral("device_restriction.device_register.button.submit"), {});
    return value;
}
QString deviceRestrictionDeviceRegisterLabelMessage()
{
    static const QString value = text(QStringLiteral("device_restriction.device_register.label.message"), {});
    return value;
}
QString deviceRestrictionDeviceRegisterLabelTitle()
{
    static const QString value = text(QStringLiteral("device_restriction.device_register.label.title"), {});
    return value;
}
// The sentence has no place for a value, so it cannot tell which uuid or which enterprise is
// concerned. A caller that needs either for support has to put it in the log itself.
QString deviceRestrictionErrorSameUuidExistsInEnterprise()
{
    static const QString value = text(QStringLiteral("device_restriction.error.same_uuid_exists_in_enterprise"), {});
    return value;
}
QString deviceRestrictionLabelNoDeviceHasBeenRegistered()
{
    static const QString value = text(QStringLiteral("device_restriction.label.no_device_has_been_registered"), {});
    return value;
}
// The key is an identifier and has to match the table letter for letter, does_not_permitted
// included. A better sentence is written in the table. Changing the words of the key here alone
// would make the lookup fail and put the key on screen.
QString deviceRestrictionLabelThisDeviceDoesNotPermitted()
{
    static const QString value = text(QStringLiteral("device_restriction.label.this_device_does_not_permitted"), {});
    return value;
}

QString directItemMailWindowTitle()
{
    static const QString value = text(QStringLiteral("direct_item_mail.window.title"), {});
    return value;
}

QString dockMenuDownload()
{
    static const QString value = text(QStringLiteral("dock.menu.download"), {});
    return value;
}
// The spelling open_recnet is the same in the key, the catalog and the function name, and the
// table has to use it too. A rename must reach all of them together. menu.project.open_recent is a
// different key with its own text, so neither can replace the other.
QString dockMenuOpenRecnet()
{
    static const QString value = text(QStringLiteral("dock.menu.open_recnet"), {});
    return value;
}
QString dockMenuSearch()
{
    static const QString value = text(QStringLiteral("dock.menu.search"), {});
    return value;
}

QString downloadCellButtonResume()
{
    static const QString value = text(QStringLiteral("download.cell.button.resume"), {});
    return value;
}
// The suspend button and the suspended state have separate keys, download.cell.button.suspend and
// download.cell.state.suspended. Many languages need a different form for the order and for the
// condition, so a caller should not use one text for both places.
QString downloadCellButtonSuspend()
{
    static const QString value = text(QStringLiteral("download.cell.button.suspend"), {});
    return value;
}
QString downloadCellStateCompleted()
{
    static const QString value = text(QStringLiteral("download.cell.state.completed"), {});
    return value;
}
QString downloadCellStatePreparing()
{
    static const QString value = text(QStringLiteral("download.cell.state.preparing"), {});
    return value;
}
QString downloadCellStateSuspended()
{
    static const QString value = text(QStringLiteral("download.cell.state.suspended"), {});
    return value;
}
QString downloadCellStateVerifying()
{
    static const QString value = text(QStringLiteral("download.cell.state.verifying"), {});
    return value;
}
// The general cancel() uses the key Cancel, this button one of its own, and there is no fallback
// from here to there. Without an entry in the table, the button shows
// download.choose.button.cancel even when Cancel has a text.
QString downloadChooseButtonCancel()
{
    static const QString value = text(QStringLiteral("download.choose.button.cancel"), {});
    return value;
}
QString downloadChooseLabelDefaultDownloadFolder()
{
    static const QString value = text(QStringLiteral("download.choose.label.default_download_folder"), {});
    return value;
}
QString downloadChooseWindowTitle()
{
    static const QString value = text(QStringLiteral("download.choose.window.title"), {});
    return value;
}
QString downloadDetailWindowTitle()
{
    static const QString value = text(QStringLiteral("download.detail.window.title"), {});
    return value;
}
// The three download errors take no value, so they cannot name the file. Two files that fail for
// the same reason give exactly the same string, and a caller that lists several failures has to
// add the names beside it.
QString downloadErrorMismatchHash()
{
    static const QString value = text(QStringLiteral("download.error.mismatch_hash"), {});
    return value;
}
QString downloadErrorTimedOut()
{
    static const QString value = text(QStringLiteral("download.error.timed_out"), {});
    return value;
}
QString downloadErrorUnknown()
{
    static const QString value = text(QStringLiteral("download.error.unknown"), {});
    return value;
}
// The informative text and the message text of one alert are two keys, and the alphabet puts the
// informative one first, here and in the catalog. Both functions return a QString, so the compiler
// does not notice when a caller swaps them.
QString downloadJobDuplicateInformativeText()
{
    static const QString value = text(QStringLiteral("download.job.duplicate.informative_text"), {});
    return value;
}
QString downloadJobDuplicateMessageText()
{
    static const QString value = text(QStringLiteral("download.job.duplicate.message_text"), {});
    return value;
}
QString downloadListWindowTitle()
{
    static const QString value = text(QStringLiteral("download.list.window.title"), {});
    return value;
}
// The key mixes separators: a hyphen in not-supported, an underscore in informative_text. Both
// vanish in the function name, so copy the key from the catalog rather than working it back from
// the name.
QString downloadNotSupportedInformativeText()
{
    static const QString value = text(QStringLiteral("download.not-supported.informative_text"), {});
    return value;
}
QString downloadNotSupportedMessageText()
{
    static const QString value = text(QStringLiteral("download.not-supported.message_text"), {});
    return value;
}
// This group has a text for success only. Uploads have a pair, with
// transfer.upload.user-notification.title.failure beside the one for success, so code that treats
// both directions alike finds no failure text here.
QString downloadUserNotificationInformativeTextSuccess()
{
    static const QString value = text(QStringLiteral("download.user-notification.informative-text.success"), {});
    return value;
}

QString errorDoNotHavePermissionsToConnectToFerrow()
{
    static const QString value = text(QStringLiteral("error.do_not_have_permissions_to_connect_to_ferrow"), {});
    return value;
}
QString errorPleaseRetryAfterLoginToFerrow()
{
    static const QString value = text(QStringLiteral("error.please_retry_after_login_to_ferrow"), {});
    return value;
}

// Fills in three values in the order given. They are all QVariants of the kind Text, so neither
// the compiler nor the catalog notices when two of them change places; the sentence would just say
// something else. The order has to be the one that the pattern in the table expects.
QString eventCopy(const QVariant &arg1, const QVariant &arg2, const QVariant &arg3)
{
    return text(QStringLiteral("event.copy"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2), FormatArgument::fromValue(arg3)});
}
// Create, delete, metadata, modify, trash and upload take two values, while copy, move and rename
// take three. Code that builds these sentences from a list of events therefore has to branch by
// kind and cannot pass the same arguments to each.
QString eventCreate(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("event.create"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}
QString eventDelete(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("event.delete"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}
QString eventMetadata(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("event.metadata"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}
QString eventModify(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("event.modify"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}
// Has the same shape as eventCopy(), so only the key keeps a move from being reported as a copy. A
// caller that lacks one of the three values has eventUknownMove(), which needs none.
QString eventMove(const QVariant &arg1, const QVariant &arg2, const QVariant &arg3)
{
    return text(QStringLiteral("event.move"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2), FormatArgument::fromValue(arg3)});
}
QString eventNoPrivilegesFolder()
{
    static const QString value = text(QStringLiteral("event.no_privileges_folder"), {});
    return value;
}
QString eventNoRecentEvent()
{
    static const QString value = text(QStringLiteral("event.no_recent_event"), {});
    return value;
}
// Three entries go into the list whatever the values are. An empty name is not left out, so the
// values after it keep their places and the count still matches the three Text kinds in the
// catalog.
QString eventRename(const QVariant &arg1, const QVariant &arg2, const QVariant &arg3)
{
    return text(QStringLiteral("event.rename"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2), FormatArgument::fromValue(arg3)});
}
QString eventTooltipFromTo(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("event.tooltip.from_to"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}
QString eventTrash(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("event.trash"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}
// Takes no values, so it can be used when the details of an event are not at hand. The keys and
// function names of this group are all spelled uknown; a key typed in another way would be looked
// up in vain and come back as the text.
QString eventUknown()
{
    static const QString value = text(QStringLiteral("event.uknown"), {});
    return value;
}
QString eventUknownCopy()
{
    static const QString value = text(QStringLiteral("event.uknown_copy"), {});
    return value;
}
QString eventUknownCreate()
{
    static const QString value = text(QStringLiteral("event.uknown_create"), {});
    return value;
}
// Such texts exist for copy, create, modify, move, rename and trash, but not for delete, metadata
// or upload. For those three, eventUknown() is the general text that a caller without values can
// turn to.
QString eventUknownModify()
{
    static const QString value = text(QStringLiteral("event.uknown_modify"), {});
    return value;
}
QString eventUknownMove()
{
    static const QString value = text(QStringLiteral("event.uknown_move"), {});
    return value;
}
QString eventUknownRename()
{
    static const QString value = text(QStringLiteral("event.uknown_rename"), {});
    return value;
}
QString eventUknownTrash()
{
    static const QString value = text(QStringLiteral("event.uknown_trash"), {});
    return value;
}
QString eventUpload(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("event.upload"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}

QString finderAlertUnmountFailureInformative()
{
    static const QString value = text(QStringLiteral("finder_alert.unmount_failure.informative"), {});
    return value;
}
QString finderAlertUnmountFailureMessage()
{
    static const QString value = text(QStringLiteral("finder_alert.unmount_failure.message"), {});
    return value;
}
// The unmount alerts come in two pairs, unmount_failure and unmount_failure_busy, each with an
// informative text and a message. The caller decides on a pair once and takes both texts from it.
// Mixing them compiles and would show a heading from one case above the explanation of the other.
QString finderAlertUnmountFailureBusyInformative()
{
    static const QString value = text(QStringLiteral("finder_alert.unmount_failure_busy.informative"), {});
    return value;
}
QString finderAlertUnmountFailureBusyMessage()
{
    static const QString value = text(QStringLiteral("finder_alert.unmount_failure_busy.message"), {});
    return value;
}

QString finderSettingsAlertChange()
{
    static const QString value = text(QStringLiteral("finder_settings.alert.change"), {});
    return value;
}
QString finderSettingsAlertConnectedServersMessage()
{
    static const QString value = text(QStringLiteral("finder_settings.alert.connected_servers_message"), {});
    return value;
}
QString finderSettingsAlertNeverChanges()
{
    static const QString value = text(QStringLiteral("finder_settings.alert.never_changes"), {});
    return value;
}
QString finderSettingsAlertTitle()
{
    static const QString value = text(QStringLiteral("finder_settings.alert.title"), {});
    return value;
}

// Shares its two Text values with shareLinkNotifCompletedDetail(), so a call to the wrong one of
// the two compiles and differs only in the sentence. As with the events, the order of the two
// values is not checked anywhere.
QString itemMailNotifCompletedDetail(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("item_mail.notif.completed_detail"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}
QString itemMailNotifErrorsUnknownError()
{
    static const QString value = text(QStringLiteral("item_mail.notif.errors.unknown_error"), {});
    return value;
}
// Not the same text as itemMailNotifSendFailed(): item_mail.notif.failed and
// item_mail.notif.send_failed are separate entries, and neither takes a value. Find out which of
// them a notice uses before changing the wording in the table.
QString itemMailNotifFailed()
{
    static const QString value = text(QStringLiteral("item_mail.notif.failed"), {});
    return value;
}
QString itemMailNotifFile()
{
    static const QString value = text(QStringLiteral("item_mail.notif.file"), {});
    return value;
}
QString itemMailNotifNotifyAfterSending()
{
    static const QString value = text(QStringLiteral("item_mail.notif.notify_after_sending"), {});
    return value;
}
// Nothing is subtracted here. Going by the key, the number counts the others and not the total, so
// when one of 5 files is named in the notice, the caller passes 4.
QString itemMailNotifOthersCount(qint64 arg1)
{
    return text(QStringLiteral("item_mail.notif.others_count"), {FormatArgument::fromInteger(arg1)});
}
QString itemMailNotifSendFailed()
{
    static const QString value = text(QStringLiteral("item_mail.notif.send_failed"), {});
    return value;
}
QString itemMailNotifStartSending()
{
    static const QString value = text(QStringLiteral("item_mail.notif.start_sending"), {});
    return value;
}
QString itemMailNotifSuccessfullyCompleted()
{
    static const QString value = text(QStringLiteral("item_mail.notif.successfully_completed"), {});
    return value;
}
// Only the to_ in the key sets this apart from itemMailNotifOthersCount(), and both take one
// integer, so a mix-up compiles and gives the right number in the wrong words. A count of 0 is
// formatted like any other; the caller leaves the text out when there are no others.
QString itemMailNotifToOthersCount(qint64 arg1)
{
    return text(QStringLiteral("item_mail.notif.to_others_count"), {FormatArgument::fromInteger(arg1)});
}

QString itemTreeRetryAfterConnecting()
{
    static const QString value = text(QStringLiteral("item_tree.retry_after_connecting"), {});
    return value;
}
QString itemTreeRootNodeNameMyFolder()
{
    static const QString value = text(QStringLiteral("item_tree.root_node.name.my_folder"), {});
    return value;
}
QString itemTreeRootNodeNameProjects()
{
    static const QString value = text(QStringLiteral("item_tree.root_node.name.projects"), {});
    return value;
}

// The value reaches the formatter as the caller gave it. This function neither shortens a path nor
// takes the file name out of it, so whoever calls it decides how much of the path the user gets to
// see.
QString localItemOpenerCouldNotOpen(const QVariant &arg1)
{
    return text(QStringLiteral("local_item_opener.could_not_open"), {FormatArgument::fromValue(arg1)});
}
QString localItemOpenerNotFound(const QVariant &arg1)
{
    return text(QStringLiteral("local_item_opener.not_found"), {FormatArgument::fromValue(arg1)});
}
// The search window has its own text for this, search.alert.retry-after-mounting, with hyphens
// where this key has underscores. Both take one value. New wording for one has to be entered for
// the other as well if they are meant to agree.
QString localItemOpenerRetryAfterMounting(const QVariant &arg1)
{
    return text(QStringLiteral("local_item_opener.retry_after_mounting"), {FormatArgument::fromValue(arg1)});
}

QString loginButtonAuthenticate()
{
    static const QString value = text(QStringLiteral("login.button.authenticate"), {});
    return value;
}
QString loginButtonForgotPassword()
{
    static const QString value = text(QStringLiteral("login.button.forgot_password"), {});
    return value;
}
QString loginButtonTeam()
{
    static const QString value = text(QStringLiteral("login.button.team"), {});
    return value;
}
QString loginButtonTwoStepVerificationSetup()
{
    static const QString value = text(QStringLiteral("login.button.two_step_verification_setup"), {});
    return value;
}
// The groups login.error-label and login.error stand next to each other, and only the hyphenated
// suffix separates them. The key for the overlapped email belongs to login.error, so it does not
// turn up in a search for error-label.
QString loginErrorLabelInvalidHostDomainName()
{
    static const QString value = text(QStringLiteral("login.error-label.invalid-host-domain-name"), {});
    return value;
}
QString loginErrorLabelInvalidResourceOwner()
{
    static const QString value = text(QStringLiteral("login.error-label.invalid-resource-owner"), {});
    return value;
}
QString loginErrorCannotLoginWithOverlappedEmail()
{
    static const QString value = text(QStringLiteral("login.error.cannot-login-with-overlapped-email"), {});
    return value;
}
QString loginTextfieldPasswordPlaceholder()
{
    static const QString value = text(QStringLiteral("login.textfield.password_placeholder"), {});
    return value;
}
// The key has acccount with three c's, and so does the function name. Typed with two, it is a
// different key, for which text() returns the key itself, and the field would show that as its
// placeholder.
QString loginTextfieldTeamAcccountPlaceholder()
{
    static const QString value = text(QStringLiteral("login.textfield.team_acccount_placeholder"), {});
    return value;
}
QString loginTextfieldUsernamePlaceholder()
{
    static const QString value = text(QStringLiteral("login.textfield.username_placeholder"), {});
    return value;
}
QString loginWindowTitle()
{
    static const QString value = text(QStringLiteral("login.window.title"), {});
    return value;
}

// A list separator can differ between languages; Japanese, for one, has a mark of its own. Whether
// a space comes with it is settled by the table entry, so look there before joining names with it.
// Without an entry, the words mark.comma would stand between the names.
QString markComma()
{
    static const QString value = text(QStringLiteral("mark.comma"), {});
    return value;
}

// Must not be kept in a static like its neighbours: after signing out and in again as someone
// else, the menu would go on naming the first user. Formatting at each call avoids that, as long
// as the menu asks again when the user changes.
QString menuAccountCurrentlyLoggedIn(const QVariant &arg1)
{
    return text(QStringLiteral("menu.account.currently_logged_in"), {FormatArgument::fromValue(arg1)});
}
QString menuAccountSignout()
{
    static const QString value = text(QStringLiteral("menu.account.signout"), {});
    return value;
}
QString menuAccountUnmountVolumes()
{
    static const QString value = text(QStringLiteral("menu.account.unmount_volumes"), {});
    return value;
}
QString menuAppAbout()
{
    static const QString value = text(QStringLiteral("menu.app.about"), {});
    return value;
}
QString menuAppAccountMenu()
{
    static const QString value = text(QStringLiteral("menu.app.account.menu"), {});
    return value;
}
QString menuAppAccountTeam()
{
    static const QString value = text(QStringLiteral("menu.app.account.team"), {});
    return value;
}
// Returns a fixed caption although the key ends in team_name. No name can be passed in, so the
// name of an actual team has to come from the caller. The same holds for menuTeamLabelName()
// further down.
QString menuAppAccountTeamName()
{
    static const QString value = text(QStringLiteral("menu.app.account.team_name"), {});
    return value;
}
QString menuAppCheckForUpdate()
{
    static const QString value = text(QStringLiteral("menu.app.check_for_update"), {});
    return value;
}
QString menuAppHideApp()
{
    static const QString value = text(QStringLiteral("menu.app.hide_app"), {});
    return value;
}
QString menuAppHideOthers()
{
    static const QString value = text(QStringLiteral("menu.app.hide_others"), {});
    return value;
}
QString menuAppOpenLog()
{
    static const QString value = text(QStringLiteral("menu.app.open_log"), {});
    return value;
}
QString menuAppPreferences()
{
    static const QString value = text(QStringLiteral("menu.app.preferences"), {});
    return value;
}
QString menuAppQuit()
{
    static const QString value = text(QStringLiteral("menu.app.quit"), {});
    return value;
}
QString menuAppShowAll()
{
    static const QString value = text(QStringLiteral("menu.app.show_all"), {});
    return value;
}
QString menuAppSignin()
{
    static const QString value = text(QStringLiteral("menu.app.signin"), {});
    return value;
}
// A second sign-out text beside menuAccountSignout(), whose key is menu.account.signout. Each
// keeps its own static and its own entry, so the two menus can read differently, and a change
// meant for both has to be made twice.
QString menuAppSignout()
{
    static const QString value = text(QStringLiteral("menu.app.signout"), {});
    return value;
}
QString menuAppStorageTypeBlock()
{
    static const QString value = text(QStringLiteral("menu.app.storage_type.block"), {});
    return value;
}
QString menuAppStorageTypeMenu()
{
    static const QString value = text(QStringLiteral("menu.app.storage_type.menu"), {});
    return value;
}
QString menuAppUserPageDashboard()
{
    static const QString value = text(QStringLiteral("menu.app.user_page.dashboard"), {});
    return value;
}
QString menuAppUserPageFile()
{
    static const QString value = text(QStringLiteral("menu.app.user_page.file"), {});
    return value;
}
QString menuAppUserPageLog()
{
    static const QString value = text(QStringLiteral("menu.app.user_page.log"), {});
    return value;
}
QString menuAppUserPageMenu()
{
    static const QString value = text(QStringLiteral("menu.app.user_page.menu"), {});
    return value;
}
// Supplies the title and nothing more. Whether such a menu appears is up to the code that builds
// the menu bar; no build type or setting is tested here, and the text is there to be fetched
// either way.
QString menuDevMenu()
{
    static const QString value = text(QStringLiteral("menu.dev.menu"), {});
    return value;
}
QString menuEditCopy()
{
    static const QString value = text(QStringLiteral("menu.edit.copy"), {});
    return value;
}
QString menuEditCut()
{
    static const QString value = text(QStringLiteral("menu.edit.cut"), {});
    return value;
}
// Separate from commentMenuDelete(), whose key is comment.menu.delete. The Edit menu and the menu
// of a comment can be reworded one at a time, and one of them can lack an entry while the other
// has one.
QString menuEditDelete()
{
    static const QString value = text(QStringLiteral("menu.edit.delete"), {});
    return value;
}
QString menuEditMenu()
{
    static const QString value = text(QStringLiteral("menu.edit.menu"), {});
    return value;
}
QString menuEditPaste()
{
    static const QString value = text(QStringLiteral("menu.edit.paste"), {});
    return value;
}
QString menuEditSelectAll()
{
    static const QString value = text(QStringLiteral("menu.edit.select_all"), {});
    return value;
}
QString menuHelpHelp()
{
    static const QString value = text(QStringLiteral("menu.help.help"), {});
    return value;
}
QString menuHelpMenu()
{
    static const QString value = text(QStringLiteral("menu.help.menu"), {});
    return value;
}
QString menuProjectClearMenu()
{
    static const QString value = text(QStringLiteral("menu.project.clear_menu"), {});
    return value;
}
QString menuProjectFilterProject()
{
    static const QString value = text(QStringLiteral("menu.project.filter_project"), {});
    return value;
}
QString menuProjectMenu()
{
    static const QString value = text(QStringLiteral("menu.project.menu"), {});
    return value;
}
QString menuProjectOpenQuickly()
{
    static const QString value = text(QStringLiteral("menu.project.open_quickly"), {});
    return value;
}
QString menuProjectOpenRecent()
{
    static const QString value = text(QStringLiteral("menu.project.open_recent"), {});
    return value;
}
QString menuTeamLabelAccount()
{
    static const QString value = text(QStringLiteral("menu.team.label.account"), {});
    return value;
}
QString menuTeamLabelName()
{
    static const QString value = text(QStringLiteral("menu.team.label.name"), {});
    return value;
}
QString menuWindowBringAllToFront()
{
    static const QString value = text(QStringLiteral("menu.window.bring_all_to_front"), {});
    return value;
}
QString menuWindowDownloads()
{
    static const QString value = text(QStringLiteral("menu.window.downloads"), {});
    return value;
}
QString menuWindowMain()
{
    static const QString value = text(QStringLiteral("menu.window.main"), {});
    return value;
}
QString menuWindowMenu()
{
    static const QString value = text(QStringLiteral("menu.window.menu"), {});
    return value;
}
QString menuWindowMinimize()
{
    static const QString value = text(QStringLiteral("menu.window.minimize"), {});
    return value;
}
QString menuWindowSearch()
{
    static const QString value = text(QStringLiteral("menu.window.search"), {});
    return value;
}
QString menuWindowSendingItemMail()
{
    static const QString value = text(QStringLiteral("menu.window.sending_item_mail"), {});
    return value;
}
QString menuWindowUploads()
{
    static const QString value = text(QStringLiteral("menu.window.uploads"), {});
    return value;
}
QString menuWindowZoom()
{
    static const QString value = text(QStringLiteral("menu.window.zoom"), {});
    return value;
}

QString menuPopoverItemMailEmpty()
{
    static const QString value = text(QStringLiteral("menu_popover.item_mail.empty"), {});
    return value;
}
// The last part of the key is filed, here and in the catalog, and the table has to be searched for
// that word. The key carries no value, so the message cannot say which transfer it is about.
QString menuPopoverMessageFiled()
{
    static const QString value = text(QStringLiteral("menu_popover.message.filed"), {});
    return value;
}
QString menuPopoverMessageProcessing()
{
    static const QString value = text(QStringLiteral("menu_popover.message.processing"), {});
    return value;
}
QString menuPopoverMessageUploading()
{
    static const QString value = text(QStringLiteral("menu_popover.message.uploading"), {});
    return value;
}
// The keys uploading and uploading-finished are looked up separately; the longer one is no variant
// of the shorter. If the table lacks the finished text, the popover shows this key and not the
// uploading message.
QString menuPopoverMessageUploadingFinished()
{
    static const QString value = text(QStringLiteral("menu_popover.message.uploading-finished"), {});
    return value;
}

QString preferencesGeneralButtonCheckForUpdatesTitle()
{
    static const QString value = text(QStringLiteral("preferences.general.button.check-for-updates.title"), {});
    return value;
}
QString preferencesGeneralCheckBoxLaunchAtLoginTitle()
{
    static const QString value = text(QStringLiteral("preferences.general.check-box.launch-at-login.title"), {});
    return value;
}
// Logging out at shutdown has two texts: this one for the check box and
// preferences.general.label.logout-at-shutdown for a label. When the option is reworded, look at
// both, since they belong to the same setting and neither is derived from the other.
QString preferencesGeneralCheckBoxLogoutAtShutdownTitle()
{
    static const QString value = text(QStringLiteral("preferences.general.check-box.logout-at-shutdown.title"), {});
    return value;
}
QString preferencesGeneralLabelApplication()
{
    static const QString value = text(QStringLiteral("preferences.general.label.application"), {});
    return value;
}
QString preferencesGeneralLabelLogoutAtShutdown()
{
    static const QString value = text(QStringLiteral("preferences.general.label.logout-at-shutdown"), {});
    return value;
}
QString preferencesGeneralTitle()
{
    static const QString value = text(QStringLiteral("preferences.general.title"), {});
    return value;
}
QString preferencesVortaForceTcp()
{
    static const QString value = text(QStringLiteral("preferences.vorta.force_tcp"), {});
    return value;
}
QString preferencesVortaTitle()
{
    static const QString value = text(QStringLiteral("preferences.vorta.title"), {});
    return value;
}

QString projectButtonConnect()
{
    static const QString value = text(QStringLiteral("project.button.connect"), {});
    return value;
}
QString projectLabelAllProjects()
{
    static const QString value = text(QStringLiteral("project.label.all_projects"), {});
    return value;
}
// The one text that takes a floating-point number, so fromNumber() matches the only Number in the
// catalog. Nothing is rounded or scaled here. If the second value is a unit, the caller converts
// first: 1.5 GB goes in as 1.5 and GB, not as 1610612736.
QString projectLabelAmountOfUsed(double arg1, const QVariant &arg2)
{
    return text(QStringLiteral("project.label.amount_of_used"), {FormatArgument::fromNumber(arg1), FormatArgument::fromValue(arg2)});
}
QString projectLabelHome()
{
    static const QString value = text(QStringLiteral("project.label.home"), {});
    return value;
}
QString projectLabelHomeFolder()
{
    static const QString value = text(QStringLiteral("project.label.home_folder"), {});
    return value;
}
// Not tied to commonMr(): the keys project.label.honorific and common.mr have separate entries, so
// a changed form of address in one does not show up in the other.
QString projectLabelHonorific()
{
    static const QString value = text(QStringLiteral("project.label.honorific"), {});
    return value;
}
QString projectLabelLoadingUserInfo()
{
    static const QString value = text(QStringLiteral("project.label.loading_user_info"), {});
    return value;
}
QString projectLabelPermissionDenied()
{
    static const QString value = text(QStringLiteral("project.label.permission_denied"), {});
    return value;
}
QString projectLabelQuickAccess()
{
    static const QString value = text(QStringLiteral("project.label.quick_access"), {});
    return value;
}
// One key serves every count here, where the comment header has two. The same pattern is asked for
// with 1 user as with 25, so the wording in the table has to suit both numbers.
QString projectLabelUserCount(qint64 arg1)
{
    return text(QStringLiteral("project.label.user_count"), {FormatArgument::fromInteger(arg1)});
}
QString projectPlaceholderFilter()
{
    static const QString value = text(QStringLiteral("project.placeholder.filter"), {});
    return value;
}
// A toolbar item has three texts, label, palette_label and tooltip, and there are four such items:
// account, item_mail, recents and search. A fifth needs three keys and three functions. None of
// the three stands in for another, so an item without a tooltip entry would show the key as its
// tooltip.
QString projectToolbarAccountLabel()
{
    static const QString value = text(QStringLiteral("project.toolbar.account.label"), {});
    return value;
}
QString projectToolbarAccountPaletteLabel()
{
    static const QString value = text(QStringLiteral("project.toolbar.account.palette_label"), {});
    return value;
}
QString projectToolbarAccountTooltip()
{
    static const QString value = text(QStringLiteral("project.toolbar.account.tooltip"), {});
    return value;
}
QString projectToolbarItemMailLabel()
{
    static const QString value = text(QStringLiteral("project.toolbar.item_mail.label"), {});
    return value;
}
QString projectToolbarItemMailPaletteLabel()
{
    static const QString value = text(QStringLiteral("project.toolbar.item_mail.palette_label"), {});
    return value;
}
QString projectToolbarItemMailTooltip()
{
    static const QString value = text(QStringLiteral("project.toolbar.item_mail.tooltip"), {});
    return value;
}
QString projectToolbarRecentsLabel()
{
    static const QString value = text(QStringLiteral("project.toolbar.recents.label"), {});
    return value;
}
QString projectToolbarRecentsPaletteLabel()
{
    static const QString value = text(QStringLiteral("project.toolbar.recents.palette_label"), {});
    return value;
}
QString projectToolbarRecentsTooltip()
{
    static const QString value = text(QStringLiteral("project.toolbar.recents.tooltip"), {});
    return value;
}
QString projectToolbarSearchLabel()
{
    static const QString value = text(QStringLiteral("project.toolbar.search.label"), {});
    return value;
}
QString projectToolbarSearchPaletteLabel()
{
    static const QString value = text(QStringLiteral("project.toolbar.search.palette_label"), {});
    return value;
}
QString projectToolbarSearchTooltip()
{
    static const QString value = text(QStringLiteral("project.toolbar.search.tooltip"), {});
    return value;
}
QString projectWindowTitle()
{
    static const QString value = text(QStringLiteral("project.window.title"), {});
    return value;
}

// Says much the same as localItemOpenerCouldNotOpen() under a key of the search group, and takes
// one value like it. The two are chosen by where the alert is raised, not by anything in the
// value.
QString searchAlertCouldNotOpenItem(const QVariant &arg1)
{
    return text(QStringLiteral("search.alert.could_not_open_item"), {FormatArgument::fromValue(arg1)});
}
QString searchAlertMultipleSelection()
{
    static const QString value = text(QStringLiteral("search.alert.multiple-selection"), {});
    return value;
}
QString searchAlertPermissionDenied()
{
    static const QString value = text(QStringLiteral("search.alert.permission_denied"), {});
    return value;
}
QString searchAlertRetryAfterMounting(const QVariant &arg1)
{
    return text(QStringLiteral("search.alert.retry-after-mounting"), {FormatArgument::fromValue(arg1)});
}
// The value is inserted and not looked up as a key. Pass the result of a function such as
// searchMenuSortName(); the string search.menu.sort.name would appear on the button as it stands.
QString searchButtonSortTitle(const QVariant &arg1)
{
    return text(QStringLiteral("search.button.sort.title"), {FormatArgument::fromValue(arg1)});
}
// Eight texts cover the four sort fields, comment, last-update, name and size, in both directions.
// With the field in the key, the wording can suit it, since dates and sizes rise in other words
// than names do. A fifth field needs two of these and one more under search.menu.sort.
QString searchMenuAscendingTitleComment()
{
    static const QString value = text(QStringLiteral("search.menu.ascending.title.comment"), {});
    return value;
}
QString searchMenuAscendingTitleLastUpdate()
{
    static const QString value = text(QStringLiteral("search.menu.ascending.title.last-update"), {});
    return value;
}
QString searchMenuAscendingTitleName()
{
    static const QString value = text(QStringLiteral("search.menu.ascending.title.name"), {});
    return value;
}
QString searchMenuAscendingTitleSize()
{
    static const QString value = text(QStringLiteral("search.menu.ascending.title.size"), {});
    return value;
}
QString searchMenuComment()
{
    static const QString value = text(QStringLiteral("search.menu.comment"), {});
    return value;
}
QString searchMenuDescendingTitleComment()
{
    static const QString value = text(QStringLiteral("search.menu.descending.title.comment"), {});
    return value;
}
QString searchMenuDescendingTitleLastUpdate()
{
    static const QString value = text(QStringLiteral("search.menu.descending.title.last-update"), {});
    return value;
}
// Field and direction have to be chosen together: for a list sorted by name downwards the caller
// takes this function and not searchMenuAscendingTitleName(). The current order is not known here,
// so the title has to be fetched again when the user turns it around.
QString searchMenuDescendingTitleName()
{
    static const QString value = text(QStringLiteral("search.menu.descending.title.name"), {});
    return value;
}
QString searchMenuDescendingTitleSize()
{
    static const QString value = text(QStringLiteral("search.menu.descending.title.size"), {});
    return value;
}
QString searchMenuItemMail()
{
    static const QString value = text(QStringLiteral("search.menu.item-mail"), {});
    return value;
}
QString searchMenuMetadata()
{
    static const QString value = text(QStringLiteral("search.menu.metadata"), {});
    return value;
}
QString searchMenuOpenItem()
{
    static const QString value = text(QStringLiteral("search.menu.open-item"), {});
    return value;
}
QString searchMenuOpenParentFolder()
{
    static const QString value = text(QStringLiteral("search.menu.open-parent-folder"), {});
    return value;
}
// permission_denied ends three keys, in project.label, search.alert and search.menu. They share
// nothing but that ending, so the menu, the alert and the project list each need an entry in the
// table.
QString searchMenuPermissionDenied()
{
    static const QString value = text(QStringLiteral("search.menu.permission_denied"), {});
    return value;
}
QString searchMenuShareLink()
{
    static const QString value = text(QStringLiteral("search.menu.share-link"), {});
    return value;
}
// In this group, ascending and descending name a direction without a field, and the other four
// name a field without a direction. search.menu.sort.ascending is therefore not a short form of
// the search.menu.ascending.title keys, which combine the two.
QString searchMenuSortAscending()
{
    static const QString value = text(QStringLiteral("search.menu.sort.ascending"), {});
    return value;
}
QString searchMenuSortComment()
{
    static const QString value = text(QStringLiteral("search.menu.sort.comment"), {});
    return value;
}
QString searchMenuSortDescending()
{
    static const QString value = text(QStringLiteral("search.menu.sort.descending"), {});
    return value;
}
QString searchMenuSortLastUpdate()
{
    static const QString value = text(QStringLiteral("search.menu.sort.last-update"), {});
    return value;
}
QString searchMenuSortName()
{
    static const QString value = text(QStringLiteral("search.menu.sort.name"), {});
    return value;
}
QString searchMenuSortSize()
{
    static const QString value = text(QStringLiteral("search.menu.sort.size"), {});
    return value;
}
QString searchMenuStreaming()
{
    static const QString value = text(QStringLiteral("search.menu.streaming"), {});
    return value;
}
QString searchMenuViewOnWeb()
{
    static const QString value = text(QStringLiteral("search.menu.view-on-web"), {});
    return value;
}
QString searchRecentsMenuClear()
{
    static const QString value = text(QStringLiteral("search.recents-menu.clear"), {});
    return value;
}
// The caller has to test for an empty list itself and show this line in its place. No count is
// passed in, so the function would return the same text for a list with ten searches in it.
QString searchRecentsMenuNoRecentSearches()
{
    static const QString value = text(QStringLiteral("search.recents-menu.no-recent-searches"), {});
    return value;
}
QString searchRecentsMenuRecents()
{
    static const QString value = text(QStringLiteral("search.recents-menu.recents"), {});
    return value;
}
QString searchRecentsMenuTitle()
{
    static const QString value = text(QStringLiteral("search.recents-menu.title"), {});
    return value;
}
// Formatted at each call because the term changes from one search to the next; a static would keep
// naming the first one. An empty term is not caught here, so a caller that does not want such a
// sentence has to test before it calls.
QString searchSearching(const QVariant &arg1)
{
    return text(QStringLiteral("search.searching"), {FormatArgument::fromValue(arg1)});
}
// The only text that takes a Text and then an Integer, and the two calls to FormatArgument follow
// that order. As the types differ, a call with a count first and a QString second does not
// compile, a check that the functions with several QVariants cannot give. Zero hits are formatted
// like any other number.
QString searchSummary(const QVariant &arg1, qint64 arg2)
{
    return text(QStringLiteral("search.summary"), {FormatArgument::fromValue(arg1), FormatArgument::fromInteger(arg2)});
}
QString searchTextfieldPlaceholderExample()
{
    static const QString value = text(QStringLiteral("search.textfield.placeholder_example"), {});
    return value;
}
QString searchWindowTitle()
{
    static const QString value = text(QStringLiteral("search.window.title"), {});
    return value;
}

QString shareLinkNotifCompletedDetail(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("share_link.notif.completed_detail"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}
// The copy notices have a message with one value and a title with none, so the title is kept in a
// static and the message is built each time. Failed and succeeded each have such a pair. A caller
// has to take title and message from the same one.
QString shareLinkNotifCopyFailedMessage(const QVariant &arg1)
{
    return text(QStringLiteral("share_link.notif.copy_failed.message"), {FormatArgument::fromValue(arg1)});
}
QString shareLinkNotifCopyFailedTitle()
{
    static const QString value = text(QStringLiteral("share_link.notif.copy_failed.title"), {});
    return value;
}
QString shareLinkNotifCopySucceededMessage(const QVariant &arg1)
{
    return text(QStringLiteral("share_link.notif.copy_succeeded.message"), {FormatArgument::fromValue(arg1)});
}
QString shareLinkNotifCopySucceededTitle()
{
    static const QString value = text(QStringLiteral("share_link.notif.copy_succeeded.title"), {});
    return value;
}
// ShareLinkWindowModel::send() posts this when a request fails after the window has closed, with
// the reason as the second text of the notice. The wording should therefore stand on its own and
// leave the cause to the text beside it.
QString shareLinkNotifFailed()
{
    static const QString value = text(QStringLiteral("share_link.notif.failed"), {});
    return value;
}
QString shareLinkNotifGenerationCompletion()
{
    static const QString value = text(QStringLiteral("share_link.notif.generation_completion"), {});
    return value;
}
QString shareLinkNotifNotifyAfterPreparing()
{
    static const QString value = text(QStringLiteral("share_link.notif.notify_after_preparing"), {});
    return value;
}
// generation_completion is another key of this group that speaks of completion. Both are fixed
// texts without values, so only the key tells them apart; check the caller before rewording either
// of them.
QString shareLinkNotifSuccessfullyCompleted()
{
    static const QString value = text(QStringLiteral("share_link.notif.successfully_completed"), {});
    return value;
}

// This prefix is shared-volumes with a hyphen, while share_link just above has an underscore. A
// key put together by copying the neighbour's style would not be the one in the catalog.
QString sharedVolumesAlertGetVolumes()
{
    static const QString value = text(QStringLiteral("shared-volumes.alert.get-volumes"), {});
    return value;
}

QString syncAlertInformativeText()
{
    static const QString value = text(QStringLiteral("sync.alert.informative-text"), {});
    return value;
}
QString syncAlertMessageText()
{
    static const QString value = text(QStringLiteral("sync.alert.message-text"), {});
    return value;
}

QString transferCancel()
{
    static const QString value = text(QStringLiteral("transfer.cancel"), {});
    return value;
}
// The download cells have their own resume and suspend under download.cell.button. A word changed
// for the transfer list stays as it was in the cells, so both groups have to be edited if the
// buttons are meant to match.
QString transferResume()
{
    static const QString value = text(QStringLiteral("transfer.resume"), {});
    return value;
}
// There are texts for three states: initial, suspended and terminated. No function here maps a
// state value to its text, so the caller does that and also settles what to show for a state
// outside these three.
QString transferStateInitial()
{
    static const QString value = text(QStringLiteral("transfer.state.initial"), {});
    return value;
}
QString transferStateSuspended()
{
    static const QString value = text(QStringLiteral("transfer.state.suspended"), {});
    return value;
}
QString transferStateTerminated()
{
    static const QString value = text(QStringLiteral("transfer.state.terminated"), {});
    return value;
}
QString transferSuspend()
{
    static const QString value = text(QStringLiteral("transfer.suspend"), {});
    return value;
}
QString transferUploadFolderStateCreating()
{
    static const QString value = text(QStringLiteral("transfer.upload.folder.state.creating"), {});
    return value;
}
QString transferUploadFolderStateScanning()
{
    static const QString value = text(QStringLiteral("transfer.upload.folder.state.scanning"), {});
    return value;
}
// The group holds two titles, one for failure and one for success, and neither takes a value. The
// name of the file that was uploaded therefore has to go into the body of the notice, which does
// not come from this group.
QString transferUploadUserNotificationTitleFailure()
{
    static const QString value = text(QStringLiteral("transfer.upload.user-notification.title.failure"), {});
    return value;
}
QString transferUploadUserNotificationTitleSuccess()
{
    static const QString value = text(QStringLiteral("transfer.upload.user-notification.title.success"), {});
    return value;
}

// The window for downloads has its title in another group, under download.list.window.title.
// Someone looking for transfer_list_window.title.download finds no such key in the catalog.
QString transferListWindowTitleUpload()
{
    static const QString value = text(QStringLiteral("transfer_list_window.title.upload"), {});
    return value;
}
QString transferListWindowToolbarButtonTooltipClear()
{
    static const QString value = text(QStringLiteral("transfer_list_window.toolbar.button.tooltip.clear"), {});
    return value;
}

QString twoFactorAuthAlertGenerateCode()
{
    static const QString value = text(QStringLiteral("two_factor_auth.alert.generate_code"), {});
    return value;
}
// Another key than login.button.authenticate, although both end alike. The login button and the
// button of the second step keep separate texts, so a translation can say what is being confirmed
// at each step.
QString twoFactorAuthButtonAuthenticate()
{
    static const QString value = text(QStringLiteral("two_factor_auth.button.authenticate"), {});
    return value;
}
QString twoFactorAuthButtonCancel()
{
    static const QString value = text(QStringLiteral("two_factor_auth.button.cancel"), {});
    return value;
}
QString twoFactorAuthButtonPublish()
{
    static const QString value = text(QStringLiteral("two_factor_auth.button.publish"), {});
    return value;
}
// The key and the function name both end in descrption, as does the catalog entry. The three and
// the table have to be changed together, because a lookup under any other spelling returns the
// key.
QString twoFactorAuthLabelDescrption()
{
    static const QString value = text(QStringLiteral("two_factor_auth.label.descrption"), {});
    return value;
}
QString twoFactorAuthTextfieldPlaceholder()
{
    static const QString value = text(QStringLiteral("two_factor_auth.textfield.placeholder"), {});
    return value;
}
QString twoFactorAuthTitle()
{
    static const QString value = text(QStringLiteral("two_factor_auth.title"), {});
    return value;
}

// The role keys begin with a capital and have a capital after the dot, unlike the other dotted
// keys, which are all lower case. The function still starts with a small letter, so
// VolumeUserRole.Editor becomes volumeUserRoleEditor().
QString volumeUserRoleEditor()
{
    static const QString value = text(QStringLiteral("VolumeUserRole.Editor"), {});
    return value;
}
QString volumeUserRoleManager()
{
    static const QString value = text(QStringLiteral("VolumeUserRole.Manager"), {});
    return value;
}
QString volumeUserRoleOwner()
{
    static const QString value = text(QStringLiteral("VolumeUserRole.Owner"), {});
    return value;
}
QString volumeUserRolePreviewer()
{
    static const QString value = text(QStringLiteral("VolumeUserRole.Previewer"), {});
    return value;
}
// Stands beside the six named roles for a caller whose role is none of them. The choice is not
// made here: no function takes a role value, so the code that maps roles to texts also has to send
// everything it does not recognize to this one.
QString volumeUserRoleUnknown()
{
    static const QString value = text(QStringLiteral("VolumeUserRole.Unknown"), {});
    return value;
}
QString volumeUserRoleUploader()
{
    static const QString value = text(QStringLiteral("VolumeUserRole.Uploader"), {});
    return value;
}
QString volumeUserRoleViewer()
{
    static const QString value = text(QStringLiteral("VolumeUserRole.Viewer"), {});
    return value;
}

QString vortaCancelAll()
{
    static const QString value = text(QStringLiteral("vorta.cancel_all"), {});
    return value;
}
QString vortaChooseDestinationChooseButton()
{
    static const QString value = text(QStringLiteral("vorta.choose_destination.choose_button"), {});
    return value;
}
// The value is passed as Text although the key speaks of selected items, while the counts in other
// groups go in as Integer. A pattern in the table has to expect a text here, even when a caller
// happens to hand over a number such as 3.
QString vortaChooseDestinationItemsSelected(const QVariant &arg1)
{
    return text(QStringLiteral("vorta.choose_destination.items.selected"), {FormatArgument::fromValue(arg1)});
}
QString vortaChooseDestinationItemsShow()
{
    static const QString value = text(QStringLiteral("vorta.choose_destination.items.show"), {});
    return value;
}
// This chooser names its root nodes itself, apart from item_tree.root_node.name.my_folder and
// item_tree.root_node.name.projects. If a root folder gets a new name, both groups need it, or the
// two trees would call the same place by different names.
QString vortaChooseDestinationNodeMyfolder()
{
    static const QString value = text(QStringLiteral("vorta.choose_destination.node_myfolder"), {});
    return value;
}
QString vortaChooseDestinationNodeProjects()
{
    static const QString value = text(QStringLiteral("vorta.choose_destination.node_projects"), {});
    return value;
}
QString vortaChooseDestinationOutlineTitle()
{
    static const QString value = text(QStringLiteral("vorta.choose_destination.outline_title"), {});
    return value;
}
QString vortaChooseDestinationTitle()
{
    static const QString value = text(QStringLiteral("vorta.choose_destination.title"), {});
    return value;
}
QString vortaDownload()
{
    static const QString value = text(QStringLiteral("vorta.download"), {});
    return value;
}
QString vortaErrorArgumentMissing()
{
    static const QString value = text(QStringLiteral("vorta.error.argument_missing"), {});
    return value;
}
QString vortaErrorCancelTransport()
{
    static const QString value = text(QStringLiteral("vorta.error.cancel_transport"), {});
    return value;
}
// There is an error text each for creating, cancelling and suspending a transport, and none for
// resuming one. A caller that reports a failed resume has to use a general text such as
// vortaErrorUnknown() or add a key.
QString vortaErrorCreateNewTransport()
{
    static const QString value = text(QStringLiteral("vorta.error.create_new_transport"), {});
    return value;
}
QString vortaErrorNotRunning()
{
    static const QString value = text(QStringLiteral("vorta.error.not_running"), {});
    return value;
}
QString vortaErrorSuspendTransport()
{
    static const QString value = text(QStringLiteral("vorta.error.suspend_transport"), {});
    return value;
}
QString vortaErrorUnknown()
{
    static const QString value = text(QStringLiteral("vorta.error.unknown"), {});
    return value;
}
// More specific than vortaErrorUnknown(), whose key is the beginning of this one. They are looked
// up apart, so without an entry for the move job the user sees vorta.error.unknown_move_job and
// not the general sentence.
QString vortaErrorUnknownMoveJob()
{
    static const QString value = text(QStringLiteral("vorta.error.unknown_move_job"), {});
    return value;
}
QString vortaErrorUserIsDifferent()
{
    static const QString value = text(QStringLiteral("vorta.error.user_is_different"), {});
    return value;
}
QString vortaFastDownload()
{
    static const QString value = text(QStringLiteral("vorta.fast_download"), {});
    return value;
}
QString vortaFastUpload()
{
    static const QString value = text(QStringLiteral("vorta.fast_upload"), {});
    return value;
}
// The download and upload messages do not mirror each other. Of their last parts only cancelling
// occurs in both; downloads add downloading, preparing and resolving_path, uploads add canceled,
// completed, data_transport_completed and waiting. A caller cannot get from one to the other by
// swapping the direction.
QString vortaMessageDownloadCancelling(const QVariant &arg1)
{
    return text(QStringLiteral("vorta.message.download.cancelling"), {FormatArgument::fromValue(arg1)});
}
// Both values are Text, unlike projectLabelAmountOfUsed(), which passes its first as a Number. If
// one of them is an amount or a percentage, the caller has to settle its rounding and unit before
// the call.
QString vortaMessageDownloadDownloading(const QVariant &arg1, const QVariant &arg2)
{
    return text(QStringLiteral("vorta.message.download.downloading"), {FormatArgument::fromValue(arg1), FormatArgument::fromValue(arg2)});
}
QString vortaMessageDownloadPreparing()
{
    static const QString value = text(QStringLiteral("vorta.message.download.preparing"), {});
    return value;
}
QString vortaMessageDownloadResolvingPath()
{
    static const QString value = text(QStringLiteral("vorta.message.download.resolving_path"), {});
    return value;
}
// This key has canceled with one l, the next one cancelling with two. Both spellings are part of
// the keys and have to be kept as they are in the catalog and the table.
QString vortaMessageUploadCanceled(const QVariant &arg1)
{
    return text(QStringLiteral("vorta.message.upload.canceled"), {FormatArgument::fromValue(arg1)});
}
QString vortaMessageUploadCancelling(const QVariant &arg1)
{
    return text(QStringLiteral("vorta.message.upload.cancelling"), {FormatArgument::fromValue(arg1)});
}
QString vortaMessageUploadCompleted(const QVariant &arg1)
{
    return text(QStringLiteral("vorta.message.upload.completed"), {FormatArgument::fromValue(arg1)});
}
// Kept apart from vortaMessageUploadCompleted(): going by the key, only the transport of the data
// has finished at this point. As each of them takes one value, a mix-up compiles, and an upload
// could be announced as complete too early.
QString vortaMessageUploadDataTransportCompleted(const QVariant &arg1)
{
    return text(QStringLiteral("vorta.message.upload.data_transport_completed"), {FormatArgument::fromValue(arg1)});
}
QString vortaMessageUploadWaiting(const QVariant &arg1)
{
    return text(QStringLiteral("vorta.message.upload.waiting"), {FormatArgument::fromValue(arg1)});
}
// vorta.notify has a text for failure only, one for each direction and without a value. The text
// for a completed upload is in vorta.message.upload.completed, which does take one.
QString vortaNotifyDownloadFailed()
{
    static const QString value = text(QStringLiteral("vorta.notify.download.failed"), {});
    return value;
}
QString vortaNotifyUploadFailed()
{
    static const QString value = text(QStringLiteral("vorta.notify.upload.failed"), {});
    return value;
}
QString vortaUpload()
{
    static const QString value = text(QStringLiteral("vorta.upload"), {});
    return value;
}

// The version counts as Text and is best handed over as a string. As a floating-point number,
// version 1.10 would be the same value as 1.1 and lose its last digit before it gets here.
QString vortaSdkUpdaterCurrentVersion(const QVariant &arg1)
{
    return text(QStringLiteral("vorta_sdk_updater.current_version"), {FormatArgument::fromValue(arg1)});
}
QString vortaSdkUpdaterMessage()
{
    static const QString value = text(QStringLiteral("vorta_sdk_updater.message"), {});
    return value;
}
QString vortaSdkUpdaterNewReleaseNotificationSubtitle()
{
    static const QString value = text(QStringLiteral("vorta_sdk_updater.new_release_notification.subtitle"), {});
    return value;
}
QString vortaSdkUpdaterNewReleaseNotificationTitle()
{
    static const QString value = text(QStringLiteral("vorta_sdk_updater.new_release_notification.title"), {});
    return value;
}
// The key ends in new_versoin, while its partner is current_version. Each takes one value, so
// passing the installed version here compiles and would offer the user the release that is already
// there.
QString vortaSdkUpdaterNewVersoin(const QVariant &arg1)
{
    return text(QStringLiteral("vorta_sdk_updater.new_versoin"), {FormatArgument::fromValue(arg1)});
}
QString vortaSdkUpdaterOpenDownloadPage()
{
    static const QString value = text(QStringLiteral("vorta_sdk_updater.open_download_page"), {});
    return value;
}
QString vortaSdkUpdaterSummaryTitle()
{
    static const QString value = text(QStringLiteral("vorta_sdk_updater.summary_title"), {});
    return value;
}
// One of three titles in this group, beside summary_title and new_release_notification.title. They
// are fixed texts of the same type, so only the function name shows where each belongs, and the
// version numbers have to come from the two functions that take one.
QString vortaSdkUpdaterTitle()
{
    static const QString value = text(QStringLiteral("vorta_sdk_updater.title"), {});
    return value;
}

} // namespace ferrow::L10n
