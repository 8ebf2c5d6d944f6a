#include "shell/bridge_script.hpp"

namespace orvante::shell {

std::string bridge_page_script(BridgeTransport transport) {
    const std::string_view name = transport == BridgeTransport::fetch ? "fetch" : "webview2";
    // The source ends in a line of its own, so a trailing comment cannot swallow the call.
    std::string script = "(";
    script += detail::bridge_invoke_source;
    script += "\n)(\"";
    script += name;
    script += "\");\n";
    return script;
}

} // namespace orvante::shell
