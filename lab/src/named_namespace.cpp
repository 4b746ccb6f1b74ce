/*
 * Looks for the process's own network namespace among the entries of /run/netns and answers false
 * when its own identity or that folder cannot be read.
 */
#include "lab/named_namespace.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>

namespace lab {

bool inNamedNamespace() {
    struct stat self {};
    if (stat("/proc/self/ns/net", &self) != 0) {
        return false;
    }
    DIR *dir = opendir("/run/netns");
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        struct stat st {};
        const std::string path = std::string("/run/netns/") + e->d_name;
        // An inode number is unique only within its device, so both must match.
        if (stat(path.c_str(), &st) == 0 && st.st_ino == self.st_ino && st.st_dev == self.st_dev) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace lab
