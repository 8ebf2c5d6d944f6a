#include "shell/gtk/permissions_prompt.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/page_focus.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvante::shell::gtk {

namespace {

constexpr const char* prompts_key = "orvante-permission-prompts";
// Fixed widths keep the buttons where a user (and a trial) expects them, whatever the label.
constexpr int button_width = 130;

enum class Kind {
    microphone,
    camera,
    display,
    notifications,
    clipboard,
    geolocation,
    website_data,
    pointer_lock,
};

struct KindText {
    Kind kind;
    const char* query_name; // the Permissions API's name, or nullptr
    const char* wants;      // what the program wants, after "<product> quiere "
    const char* icon;
};

constexpr auto kind_texts = std::to_array<KindText>({
    {Kind::microphone, "microphone", "usar el micrófono", "audio-input-microphone-symbolic"},
    {Kind::camera, "camera", "usar la cámara", "camera-web-symbolic"},
    {Kind::display, nullptr, "compartir la pantalla", "video-display-symbolic"},
    {Kind::notifications, "notifications", "mostrar notificaciones",
     "preferences-system-notifications-symbolic"},
    {Kind::clipboard, "clipboard-read", "leer el portapapeles", "edit-paste-symbolic"},
    {Kind::geolocation, "geolocation", "conocer tu ubicación", "find-location-symbolic"},
    {Kind::website_data, nullptr, "usar sus cookies y datos guardados en este sitio",
     "dialog-password-symbolic"},
    {Kind::pointer_lock, nullptr, "ocultar y controlar el puntero del ratón",
     "input-mouse-symbolic"},
});

const KindText& text_of(Kind kind) {
    return *std::ranges::find(kind_texts, kind, &KindText::kind);
}

// The kinds a request asks for; empty for those the shell leaves to the engine.
std::vector<Kind> kinds_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) != FALSE) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media) != FALSE) {
            return {Kind::display};
        }
        std::vector<Kind> kinds;
        if (webkit_user_media_permission_is_for_audio_device(media) != FALSE) {
            kinds.push_back(Kind::microphone);
        }
        if (webkit_user_media_permission_is_for_video_device(media) != FALSE) {
            kinds.push_back(Kind::camera);
        }
        return kinds;
    }
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) != FALSE) {
        return {Kind::notifications};
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) != FALSE) {
        return {Kind::clipboard};
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) != FALSE) {
        return {Kind::geolocation};
    }
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request) != FALSE) {
        return {Kind::website_data};
    }
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request) != FALSE) {
        return {Kind::pointer_lock};
    }
    return {};
}

std::string wants_text(const std::vector<Kind>& kinds) {
    const bool microphone = std::ranges::find(kinds, Kind::microphone) != kinds.end();
    const bool camera = std::ranges::find(kinds, Kind::camera) != kinds.end();
    if (microphone && camera) {
        return "usar el micrófono y la cámara";
    }
    return text_of(kinds.front()).wants;
}

// "host" or "host:port", as a browser names a site in its prompts.
std::string site_name(const Url& url) {
    std::string name(url.host().value_or(""));
    if (url.port()) {
        name += ":" + std::to_string(*url.port());
    }
    return name;
}

} // namespace

class PermissionAnswers {
public:
    explicit PermissionAnswers(const AppContext& context)
        : m_grant(context.page_grant), m_product(context.settings.product_name) {}

    bool is_own(const char* address) const {
        const auto url = Url::parse(address != nullptr ? address : "");
        return url && is_own_content(m_grant, *url);
    }
    // Only own content is ever asked, so the answers are its own: one origin, one per kind.
    std::optional<bool> answer(Kind kind) const {
        const auto found = m_answers.find(kind);
        return found != m_answers.end() ? std::optional<bool>(found->second) : std::nullopt;
    }
    void remember(Kind kind, bool allowed) { m_answers[kind] = allowed; }
    const Url& own_content() const { return m_grant.own_content; }
    const std::string& product() const { return m_product; }

private:
    PageGrant m_grant;
    std::string m_product;
    std::map<Kind, bool> m_answers;
};

std::shared_ptr<PermissionAnswers> make_permission_answers(const AppContext& context) {
    return std::make_shared<PermissionAnswers>(context);
}

namespace {

// The prompt bar of one web view and the requests waiting for it, first one shown.
class Prompts {
public:
    Prompts(WebKitWebView* view, std::shared_ptr<PermissionAnswers> answers)
        : m_view(view), m_answers(std::move(answers)) {}

    GtkWidget* build();
    bool request(WebKitPermissionRequest* request);
    bool query(WebKitPermissionStateQuery* query) const;
    void answer(bool allowed);
    void drop_pending();
    bool switch_focus();

private:
    struct Pending {
        GObjectPtr<WebKitPermissionRequest> request;
        std::vector<Kind> kinds;
    };

    // The remembered answer for all of `kinds`: refused if any was refused, allowed if all were.
    std::optional<bool> remembered(const std::vector<Kind>& kinds) const;
    void settle(WebKitPermissionRequest* request, const std::vector<Kind>& kinds, bool allowed);
    void show_first();
    void back_to_page();

    WebKitWebView* m_view; // the bar's box holds the view, so it outlives the bar
    std::shared_ptr<PermissionAnswers> m_answers;
    std::deque<Pending> m_pending;
    GtkWidget* m_bar = nullptr;
    GtkWidget* m_icon = nullptr;
    GtkWidget* m_title = nullptr;
    GtkWidget* m_site = nullptr;
    GtkWidget* m_allow = nullptr;
    GtkWidget* m_deny = nullptr;
    // F6 took the focus from the page's caret, which is due back once the bar is done with it.
    bool m_page_focus_kept = false;
};

Prompts* prompts_in(gpointer box) {
    return static_cast<Prompts*>(g_object_get_data(G_OBJECT(box), prompts_key));
}

gboolean on_permission_request(WebKitWebView* /*view*/, WebKitPermissionRequest* request,
                               gpointer box) {
    try {
        return prompts_in(box)->request(request) ? TRUE : FALSE;
    } catch (...) {
        webkit_permission_request_deny(request); // out of memory: nothing is granted
        return TRUE;
    }
}

gboolean on_query_permission_state(WebKitWebView* /*view*/, WebKitPermissionStateQuery* query,
                                   gpointer box) {
    try {
        return prompts_in(box)->query(query) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer box) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        prompts_in(box)->drop_pending();
    }
}

// F6, as between a browser's page and its bars: the keyboard's way to the prompt and back.
gboolean on_box_key(GtkEventControllerKey* /*controller*/, guint key, guint /*code*/,
                    GdkModifierType /*state*/, gpointer box) {
    return key == GDK_KEY_F6 && prompts_in(box)->switch_focus() ? TRUE : FALSE;
}

void on_allow(GtkButton* /*button*/, gpointer data) {
    static_cast<Prompts*>(data)->answer(true);
}

void on_deny(GtkButton* /*button*/, gpointer data) {
    static_cast<Prompts*>(data)->answer(false);
}

GtkWidget* answer_button(const char* label, const char* name, void (*handler)(GtkButton*, gpointer),
                         Prompts* owner) {
    GtkWidget* button = gtk_button_new_with_mnemonic(label);
    // GTK names a mnemonic button by its raw label and by its label child, both together
    // ("_Permitir Permitir"): one plain name instead.
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
    gtk_widget_set_size_request(button, button_width, -1);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    connect_signal(button, "clicked", handler, owner);
    return button;
}

void add_bar_style() {
    static bool added = false;
    if (added) {
        return;
    }
    added = true;
    const auto provider = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(),
                                    ".orvante-prompt { background: #e9f0fa; border-bottom: 1px "
                                    "solid #b9c8de; padding: 8px 12px; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                               GTK_STYLE_PROVIDER(provider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* Prompts::build() {
    add_bar_style();
    m_icon = gtk_image_new();
    gtk_image_set_pixel_size(GTK_IMAGE(m_icon), 24);
    m_title = gtk_label_new(nullptr);
    gtk_widget_add_css_class(m_title, "heading");
    gtk_label_set_xalign(GTK_LABEL(m_title), 0.0F);
    // Ellipsized rather than widening a narrow pop-up; the whole text is the tooltip.
    gtk_label_set_ellipsize(GTK_LABEL(m_title), PANGO_ELLIPSIZE_END);
    m_site = gtk_label_new(nullptr);
    gtk_widget_add_css_class(m_site, "dim-label");
    gtk_label_set_xalign(GTK_LABEL(m_site), 0.0F);
    gtk_label_set_ellipsize(GTK_LABEL(m_site), PANGO_ELLIPSIZE_END);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_hexpand(texts, TRUE);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(texts), m_title);
    gtk_box_append(GTK_BOX(texts), m_site);

    m_allow = answer_button("_Permitir", "Permitir", on_allow, this);
    gtk_widget_add_css_class(m_allow, "suggested-action");
    m_deny = answer_button("_No permitir", "No permitir", on_deny, this);

    // An alert named by its question: a reader walking the window meets it as a question, not
    // as a plain panel. Its role can only be given at construction. (GTK 4.8 sends no event
    // when it appears, so nothing announces it yet.)
    m_bar =
        GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing",
                                8, "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
    gtk_widget_add_css_class(m_bar, "orvante-prompt");
    gtk_box_append(GTK_BOX(m_bar), m_icon);
    gtk_box_append(GTK_BOX(m_bar), texts);
    gtk_box_append(GTK_BOX(m_bar), m_deny);
    gtk_box_append(GTK_BOX(m_bar), m_allow);
    // Shown only while a request waits; the page keeps its room otherwise.
    gtk_widget_set_visible(m_bar, FALSE);
    return m_bar;
}

std::optional<bool> Prompts::remembered(const std::vector<Kind>& kinds) const {
    bool all_allowed = true;
    for (const Kind kind : kinds) {
        const auto answer = m_answers->answer(kind);
        if (answer && !*answer) {
            return false;
        }
        all_allowed = all_allowed && answer.has_value();
    }
    return all_allowed ? std::optional<bool>(true) : std::nullopt;
}

bool Prompts::request(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) != FALSE) {
        // Device names are no prompt of their own: own content that may use a device sees them.
        const bool known = m_answers->is_own(webkit_web_view_get_uri(m_view)) &&
                           (m_answers->answer(Kind::microphone).value_or(false) ||
                            m_answers->answer(Kind::camera).value_or(false));
        known ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
        return true;
    }
    std::vector<Kind> kinds = kinds_of(request);
    if (kinds.empty()) {
        return false; // media keys, missing plugins: the engine's own answer
    }
    bool own = m_answers->is_own(webkit_web_view_get_uri(m_view));
    if (own && WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request) != FALSE) {
        // The frame asking must be own content too, not only the page around it.
        const char* domain = webkit_website_data_access_permission_request_get_requesting_domain(
            WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
        own = domain != nullptr && m_answers->own_content().host() == std::string_view(domain);
    }
    if (!own) {
        webkit_permission_request_deny(request);
        return true;
    }
    if (const auto answer = remembered(kinds)) {
        *answer ? webkit_permission_request_allow(request)
                : webkit_permission_request_deny(request);
        return true;
    }
    m_pending.push_back(Pending{retain(request), std::move(kinds)});
    if (m_pending.size() == 1) {
        show_first();
    }
    return true;
}

bool Prompts::query(WebKitPermissionStateQuery* query) const {
    const char* name = webkit_permission_state_query_get_name(query);
    const auto* entry = std::ranges::find_if(kind_texts, [&](const KindText& text) {
        return text.query_name != nullptr && name != nullptr &&
               std::string_view(text.query_name) == name;
    });
    if (entry == kind_texts.end()) {
        return false;
    }
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    const GCharPtr address(origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr);
    WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
    if (m_answers->is_own(address.get())) {
        const auto answer = m_answers->answer(entry->kind);
        state = !answer   ? WEBKIT_PERMISSION_STATE_PROMPT
                : *answer ? WEBKIT_PERMISSION_STATE_GRANTED
                          : WEBKIT_PERMISSION_STATE_DENIED;
    }
    webkit_permission_state_query_finish(query, state);
    return true;
}

void Prompts::settle(WebKitPermissionRequest* request, const std::vector<Kind>& kinds,
                     bool allowed) {
    allowed ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
    if (std::ranges::find(kinds, Kind::notifications) != kinds.end()) {
        // Notification.permission is read from the context's lists, in this page and the next.
        set_notification_permission(webkit_web_view_get_context(m_view), m_answers->own_content(),
                                    allowed);
    }
}

void Prompts::answer(bool allowed) {
    if (m_pending.empty()) {
        return;
    }
    Pending first = std::move(m_pending.front());
    m_pending.pop_front();
    for (const Kind kind : first.kinds) {
        m_answers->remember(kind, allowed);
    }
    settle(first.request.get(), first.kinds, allowed);
    // Requests of a kind just answered need no question of their own.
    std::erase_if(m_pending, [&](const Pending& pending) {
        const auto answer = remembered(pending.kinds);
        if (answer) {
            settle(pending.request.get(), pending.kinds, *answer);
        }
        return answer.has_value();
    });
    show_first();
    if (m_pending.empty()) {
        back_to_page();
    }
}

void Prompts::back_to_page() {
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    if (m_page_focus_kept) {
        m_page_focus_kept = false;
        restore_page_focus(m_view);
    }
}

bool Prompts::switch_focus() {
    if (gtk_widget_get_visible(m_bar) == FALSE) {
        return false;
    }
    GtkRoot* root = gtk_widget_get_root(m_bar);
    GtkWidget* focus = root != nullptr ? gtk_root_get_focus(root) : nullptr;
    if (focus != nullptr && gtk_widget_is_ancestor(focus, m_bar) != FALSE) {
        back_to_page();
        return true;
    }
    if (gtk_widget_is_focus(GTK_WIDGET(m_view)) != FALSE) {
        remember_page_focus(m_view);
        m_page_focus_kept = true;
    }
    // The answer that grants nothing comes first.
    gtk_widget_grab_focus(m_deny);
    return true;
}

void Prompts::drop_pending() {
    // The page that asked is gone; its questions are not the next page's.
    for (const Pending& pending : m_pending) {
        webkit_permission_request_deny(pending.request.get());
    }
    m_pending.clear();
    show_first();
}

void Prompts::show_first() {
    if (m_pending.empty()) {
        gtk_widget_set_visible(m_bar, FALSE);
        return;
    }
    const std::vector<Kind>& kinds = m_pending.front().kinds;
    const std::string title = m_answers->product() + " quiere " + wants_text(kinds);
    gtk_label_set_text(GTK_LABEL(m_title), title.c_str());
    gtk_widget_set_tooltip_text(m_title, title.c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_bar), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   title.c_str(), -1);
    // A reader that reaches an answer by Tab hears what it answers.
    for (GtkWidget* button : {m_allow, m_deny}) {
        gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                       title.c_str(), -1);
    }
    const std::string site = site_name(m_answers->own_content()) +
                             " · La respuesta vale hasta que cierres " + m_answers->product();
    gtk_label_set_text(GTK_LABEL(m_site), site.c_str());
    gtk_image_set_from_icon_name(GTK_IMAGE(m_icon), text_of(kinds.front()).icon);
    gtk_widget_set_visible(m_bar, TRUE);
}

} // namespace

GtkWidget* add_permission_prompts(WebKitWebView* view, GtkWidget* content,
                                  std::shared_ptr<PermissionAnswers> answers) {
    auto* prompts = new Prompts(view, std::move(answers));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_set_data_full(G_OBJECT(box), prompts_key, prompts,
                           [](gpointer data) { delete static_cast<Prompts*>(data); });
    gtk_box_append(GTK_BOX(box), prompts->build());
    gtk_widget_set_vexpand(content, TRUE);
    gtk_box_append(GTK_BOX(box), content);
    connect_signal_to(view, "permission-request", on_permission_request, box);
    connect_signal_to(view, "query-permission-state", on_query_permission_state, box);
    connect_signal_to(view, "load-changed", on_load_changed, box);
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE); // before the page
    connect_signal_to(keys, "key-pressed", on_box_key, box);
    gtk_widget_add_controller(box, keys);
    return box;
}

} // namespace orvante::shell::gtk
