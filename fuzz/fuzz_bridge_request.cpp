#include "orvante/app_config.hpp"
#include "shell/bridge.hpp"
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"

using namespace orvante::shell;

namespace {

// A window with fixed facts, as a backend would describe it.
class FakeHost final : public BridgeHost {
public:
    std::string window_title() const override { return "ORVANTE"; }
    std::optional<PhysicalSize> inner_size() const override { return PhysicalSize{1280, 820}; }
    std::optional<PhysicalSize> outer_size() const override { return std::nullopt; }
    std::optional<PhysicalPosition> inner_position() const override { return std::nullopt; }
    std::optional<PhysicalPosition> outer_position() const override {
        return PhysicalPosition{-8, 30};
    }
    double scale_factor() const override { return 1.5; }
    std::optional<bool> window_flag(WindowFlag flag) const override {
        if (flag == WindowFlag::always_on_top) {
            return std::nullopt;
        }
        return flag == WindowFlag::visible || flag == WindowFlag::focused;
    }
    std::optional<Theme> theme() const override { return Theme::light; }
    std::optional<PhysicalPosition> cursor_position() const override { return std::nullopt; }
    std::optional<std::optional<MonitorInfo>> current_monitor() const override {
        return std::optional<MonitorInfo>(monitors[0]);
    }
    std::optional<std::optional<MonitorInfo>> primary_monitor() const override {
        return std::nullopt;
    }
    std::optional<std::vector<MonitorInfo>> available_monitors() const override { return monitors; }
    void toggle_maximize() override {}
    PhysicalSize webview_size() const override { return {1280, 820}; }
    PhysicalPosition webview_position() const override { return {0, 0}; }
    std::vector<std::string> window_labels() const override { return {"principal"}; }
    std::optional<NativePath> known_folder(KnownFolder folder) const override {
        if (folder == KnownFolder::runtime) {
            return std::nullopt;
        }
        return NativePath("/home/ana/carpeta");
    }
    std::optional<NativePath> current_folder() const override {
        return NativePath("/home/ana/trabajo");
    }
    WebviewId webview_id() const override { return 1; }
    bool deliver_event(WebviewId webview, const JsonValue& detail) override {
        FUZZ_CHECK(webview == 1);
        FUZZ_CHECK(detail.find("event") != nullptr);
        return true;
    }

    std::vector<MonitorInfo> monitors{{"HDMI-1", {0, 0}, {1920, 1080}, 1},
                                      {std::nullopt, {-2560, -200}, {2560, 1440}, 2}};
};

constexpr std::array<std::string_view, 8> methods = {"POST", "POST", "POST", "OPTIONS",
                                                     "GET",  "post", "",     "PUT"};

std::string encoded(std::string_view key) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out = "/";
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '_' || c == '-' || c == '.') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        }
    }
    return out;
}

// Takes the text up to the next NUL (or the end) off the front of `input`.
std::string_view take_field(std::string_view& input) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    const std::string_view field = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    return field;
}

// The program's own settings and grant, without its icon (which needs a backend).
AppContext make_context() {
    AppContext context;
    context.settings.product_name = std::string(orvante::config::product_name);
    context.settings.app_version = std::string(orvante::config::app_version);
    context.settings.app_identifier = std::string(orvante::config::app_identifier);
    const auto frontend = Url::parse(orvante::config::frontend_source);
    FUZZ_CHECK(frontend.has_value());
    context.settings.frontend_source = *frontend;
    auto grant = make_page_grant(*frontend, orvante::config::granted_commands,
                                 orvante::config::grant_window_pattern);
    FUZZ_CHECK(static_cast<bool>(grant));
    context.page_grant = std::move(grant).value();
    return context;
}

} // namespace

// Input: two control bytes, then path, origin, content type and window label separated by NUL,
// then the body. The first control byte picks the method (bits 0-2), the origin (bits 3-5: none,
// "null", own content, another site, or the field), whether the window is "principal" or the
// field (bit 6) and whether the body cannot be read (bit 7); a second byte below 0xC0 names a
// key of the catalogue instead of the path field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const AppContext context = make_context();
    static const std::string own_origin = serialized_origin(context.page_grant.own_content);
    if (size < 2) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const std::uint8_t key_choice = data[1];
    std::string_view input = fuzz_bytes(data + 2, size - 2);
    const std::string_view path_field = take_field(input);
    const std::string_view origin_field = take_field(input);
    const std::string_view type_field = take_field(input);
    const std::string_view label_field = take_field(input);
    const std::string_view body = input;

    const auto& catalogue = context.page_grant.catalogue;
    const std::string path = key_choice < 0xC0 ? encoded(catalogue[key_choice % catalogue.size()])
                                               : std::string(path_field);
    std::optional<std::string_view> origin;
    switch ((control >> 3) & 7) {
    case 0:
        break;
    case 1:
        origin = "null";
        break;
    case 2:
    case 3:
        origin = own_origin;
        break;
    case 4:
        origin = "https://example.com";
        break;
    default:
        origin = origin_field;
    }
    const std::string_view label = (control & 0x40) == 0 ? "principal" : label_field;
    const bool unreadable = (control & 0x80) != 0;

    FakeHost host;
    Bridge bridge(context);
    int reads = 0;
    const BridgeRequest request{methods[control & 7], path, origin, type_field, label};
    const BridgeResponse response = bridge.answer(host, request, [&](std::string& out) {
        ++reads;
        if (unreadable) {
            return Status::failure("the message could not be read: fuzzed");
        }
        out.assign(body);
        return Status::ok();
    });

    // What the grant decides, worked out here from the request alone.
    const auto key = command_key_from_path(path);
    const auto caller = caller_from_origin_header(origin);
    const bool post = request.method == "POST";
    const bool allowed =
        post && key && static_cast<bool>(authorize(context.page_grant, *key, label, caller));
    FUZZ_CHECK(reads <= 1);
    // A refused caller's body is never read.
    FUZZ_CHECK(reads == 0 || allowed);

    if (request.method == "OPTIONS") {
        FUZZ_CHECK(response.status == 204 && response.preflight && response.body.empty());
        return 0;
    }
    FUZZ_CHECK(!response.preflight);
    const auto answer = parse_json(response.body);
    FUZZ_CHECK(static_cast<bool>(answer));
    if (!post) {
        FUZZ_CHECK(response.status == 405);
        return 0;
    }
    if (!key) {
        FUZZ_CHECK(response.status == 400);
        return 0;
    }
    if (!allowed) {
        FUZZ_CHECK(response.status == 403);
        FUZZ_CHECK(answer.value() == JsonValue::object({{"error", refusal_message(*key)}}));
        return 0;
    }
    const bool granted = std::find(orvante::config::granted_commands.begin(),
                                   orvante::config::granted_commands.end(),
                                   *key) != orvante::config::granted_commands.end();
    FUZZ_CHECK(granted);
    FUZZ_CHECK(response.status == 200 || response.status == 400 || response.status == 500 ||
               response.status == 501);
    if (response.status != 200) {
        // An error is {"error": text}, the text naming the command or the arguments.
        const JsonObject* object = answer.value().if_object();
        FUZZ_CHECK(object != nullptr && object->size() == 1 && object->front().first == "error" &&
                   object->front().second.if_string() != nullptr);
    }
    if (unreadable) {
        FUZZ_CHECK(response.status == 400);
    }
    return 0;
}
