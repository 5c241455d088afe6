// What GLib's desktop-entry lookup, which launchers and docks use, makes of an entry id in the
// XDG folders of its environment: "shown\t<file>" or "hidden\t<file>" (g_app_info_should_show),
// or "none" when no folder has the id.
//   desktop_entry_probe <id>

#include <gio/gdesktopappinfo.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: desktop_entry_probe <id>\n");
        return 2;
    }
    GDesktopAppInfo *info = g_desktop_app_info_new(argv[1]);
    if (!info) {
        std::printf("none\n");
        return 0;
    }
    std::printf("%s\t%s\n", g_app_info_should_show(G_APP_INFO(info)) ? "shown" : "hidden",
                g_desktop_app_info_get_filename(info));
    g_object_unref(info);
    return 0;
}
