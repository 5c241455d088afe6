// A test program's own FUSE mount in its smallest form, for the test session's scripts: it mounts
// an empty folder at $TMPDIR/held, and a thread of its own looks a name up there. What the server
// does with that request depends on the mode:
//   hold       never answers it: the thread waits in the kernel for an answer, for ever;
//   exit-held  ends the program (exit status 3) instead of answering, the thread still waiting;
//   leave      (no lookup) ends the program right after mounting, the mount left behind.
// It prints "held <pid> <mount point>" once the request is in the server's hands (for leave,
// "mounted …" before it ends).
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string g_mode;
std::string g_folder;

void announce(const char *what)
{
    std::printf("%s %d %s\n", what, int(::getpid()), g_folder.c_str());
    std::fflush(stdout);
}

void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info *)
{
    if (inode != FUSE_ROOT_ID) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    struct stat attributes = {};
    attributes.st_ino = FUSE_ROOT_ID;
    attributes.st_mode = S_IFDIR | 0700;
    attributes.st_nlink = 2;
    fuse_reply_attr(request, &attributes, 0);
}

void lookup(fuse_req_t, fuse_ino_t, const char *)
{
    announce("held");
    if (g_mode == "exit-held")
        std::exit(3);
}

} // namespace

int main(int argc, char **argv)
{
    g_mode = argc > 1 ? argv[1] : "";
    if (g_mode != "hold" && g_mode != "exit-held" && g_mode != "leave") {
        std::fprintf(stderr, "usage: held_mount_helper hold|exit-held|leave\n");
        return 2;
    }
    const char *temporary = std::getenv("TMPDIR");
    g_folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/held";
    if (::mkdir(g_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        std::perror("mkdir");
        return 2;
    }

    fuse_lowlevel_ops operations = {};
    operations.getattr = getattr;
    operations.lookup = lookup;
    char *arguments[] = {argv[0], nullptr};
    fuse_args fuseArguments = FUSE_ARGS_INIT(1, arguments);
    fuse_session *session = fuse_session_new(&fuseArguments, &operations, sizeof operations, nullptr);
    if (!session || fuse_session_mount(session, g_folder.c_str()) != 0) {
        std::fprintf(stderr, "held_mount_helper: cannot mount %s\n", g_folder.c_str());
        return 2;
    }
    if (g_mode == "leave") {
        announce("mounted");
        std::exit(3);
    }
    std::thread asker([] {
        struct stat attributes = {};
        ::stat((g_folder + "/name").c_str(), &attributes);
    });
    fuse_session_loop(session);
    asker.join();
    return 0;
}
