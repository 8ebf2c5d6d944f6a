#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvante::shell {

// Why the main window's page could not be shown, as the user is told it.
enum class LoadFailure {
    no_connection,     // nothing answered at the service's address
    name_not_resolved, // the service's host name does not resolve
    certificate,       // the server's certificate is not valid: never bypassed
    no_answer,         // the server was reached but gave no usable answer (a timeout)
};

// How long the error page waits before trying again by itself, after `failures` failed loads
// in a row (1 for the first): doubling from 10 s up to a minute.
std::chrono::seconds retry_delay(unsigned failures);

// The error page, in Spanish: what happened, the address it could not open (escaped), a button
// that tries that address again, and an automatic try after `retry_in` or as soon as the system
// reports the network back. The page loads nothing and reaches no bridge: its policy allows only
// its own inline style and script.
std::string error_page_html(LoadFailure failure, std::string_view address,
                            std::chrono::seconds retry_in);

} // namespace orvante::shell
