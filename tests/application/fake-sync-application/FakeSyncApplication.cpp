// Stands in for the separate sync application in the launch tests. Each start appends one line
// to the file FERROW_FAKE_SYNC_REPORT names: its arguments separated by blanks, then "|" and
// whether the file FERROW_FAKE_SYNC_MIGRATION_FILE names existed when it started ("yes"/"no").
// With FERROW_FAKE_SYNC_STAY_SECONDS it keeps running that long (the test ends it earlier).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += std::string(i > 1 ? " " : "") + argv[i];
    struct stat status {};
    const char *migration = std::getenv("FERROW_FAKE_SYNC_MIGRATION_FILE");
    line += std::string("|") + (migration && ::stat(migration, &status) == 0 ? "yes" : "no") + "\n";
    if (const char *report = std::getenv("FERROW_FAKE_SYNC_REPORT")) {
        if (FILE *file = std::fopen(report, "a")) {
            std::fputs(line.c_str(), file);
            std::fclose(file);
        }
    }
    if (const char *stay = std::getenv("FERROW_FAKE_SYNC_STAY_SECONDS"))
        ::sleep(unsigned(std::atoi(stay)));
    return 0;
}
