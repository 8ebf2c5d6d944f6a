#pragma once

#include "shell/app.hpp"

#include <string>

namespace orvante::shell::posix {

// Platform's name queries on a POSIX file system.
bool path_is_taken(const std::string& path);
NameClaim claim_name(const std::string& path);
void remove_if_empty(const std::string& path);

} // namespace orvante::shell::posix
