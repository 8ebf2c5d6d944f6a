#include "shell/posix/names.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvante::shell::posix {

bool path_is_taken(const std::string& path) {
    struct stat metadata {};
    return ::lstat(path.c_str(), &metadata) == 0; // the entry itself, not what a link names
}

NameClaim claim_name(const std::string& path) {
    // O_EXCL fails on any entry, a link to nothing included, and never follows one.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file >= 0) {
        (void)::close(file);
        return NameClaim::claimed;
    }
    return errno == EEXIST || path_is_taken(path) ? NameClaim::taken : NameClaim::unknown;
}

void remove_if_empty(const std::string& path) {
    struct stat metadata {};
    if (::lstat(path.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode) &&
        metadata.st_size == 0) {
        (void)::unlink(path.c_str());
    }
}

} // namespace orvante::shell::posix
