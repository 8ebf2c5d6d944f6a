// The two functions the program looks up in WebView2Loader.dll, and the DLL's entry point.

#include <algorithm>

#include "objects.hpp"
#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

namespace {

constexpr const char* loader = "loader";

// A string getter of the program's options object; null when it fails or answers null.
template <typename Interface, typename Getter>
JsonValue option_text(Interface* options, Getter getter) {
    LPWSTR raw = nullptr;
    const HRESULT result = getter(options, &raw);
    JsonValue value = SUCCEEDED(result) && raw != nullptr ? JsonValue(utf8(raw)) : nullptr;
    ::CoTaskMemFree(raw);
    return value;
}

JsonValue scheme_registration(ICoreWebView2CustomSchemeRegistration* registration) {
    const auto* table = registration->lpVtbl;
    JsonValue scheme = option_text(registration, table->get_SchemeName);
    JsonArray origins;
    UINT32 count = 0;
    LPWSTR* list = nullptr;
    if (SUCCEEDED(table->GetAllowedOrigins(registration, &count, &list)) && list != nullptr) {
        for (UINT32 i = 0; i < count; ++i) {
            origins.push_back(text_value(list[i]));
            ::CoTaskMemFree(list[i]);
        }
        ::CoTaskMemFree(list);
    }
    BOOL secure = FALSE;
    BOOL authority = FALSE;
    const bool read_secure = SUCCEEDED(table->get_TreatAsSecure(registration, &secure));
    const bool read_authority =
        SUCCEEDED(table->get_HasAuthorityComponent(registration, &authority));
    return JsonValue::object({
        {"scheme", std::move(scheme)},
        {"allowed_origins", std::move(origins)},
        {"treat_as_secure", read_secure ? JsonValue(secure != FALSE) : JsonValue(nullptr)},
        {"has_authority_component",
         read_authority ? JsonValue(authority != FALSE) : JsonValue(nullptr)},
    });
}

// What the program's options object answers, read during the call as the loader does.
JsonObject read_options(ICoreWebView2EnvironmentOptions* options) {
    if (options == nullptr) {
        return {{"options", nullptr}};
    }
    const auto* table = options->lpVtbl;
    JsonObject read{
        {"additional_browser_arguments",
         option_text(options, table->get_AdditionalBrowserArguments)},
        {"language", option_text(options, table->get_Language)},
        {"target_compatible_browser_version",
         option_text(options, table->get_TargetCompatibleBrowserVersion)},
    };
    ICoreWebView2EnvironmentOptions4* options4 = nullptr;
    JsonValue schemes = nullptr;
    if (SUCCEEDED(table->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                        reinterpret_cast<void**>(&options4))) &&
        options4 != nullptr) {
        UINT32 count = 0;
        ICoreWebView2CustomSchemeRegistration** list = nullptr;
        JsonArray registrations;
        if (SUCCEEDED(options4->lpVtbl->GetCustomSchemeRegistrations(options4, &count, &list)) &&
            list != nullptr) {
            for (UINT32 i = 0; i < count; ++i) {
                if (list[i] != nullptr) {
                    registrations.push_back(scheme_registration(list[i]));
                    list[i]->lpVtbl->Release(list[i]);
                }
            }
            ::CoTaskMemFree(list);
        }
        schemes = std::move(registrations);
        options4->lpVtbl->Release(options4);
    }
    read.emplace_back("custom_scheme_registrations", std::move(schemes));
    return read;
}

// The registrations the options gave, as the engine enforces them from now on.
std::vector<SchemeRegistration> custom_schemes(const JsonObject& read) {
    std::vector<SchemeRegistration> schemes;
    const auto found = std::find_if(read.begin(), read.end(), [](const auto& member) {
        return member.first == "custom_scheme_registrations";
    });
    const JsonArray* list = found != read.end() ? found->second.if_array() : nullptr;
    for (const JsonValue& each : list != nullptr ? *list : JsonArray{}) {
        const JsonValue* name = each.find("scheme");
        const JsonValue* origins = each.find("allowed_origins");
        if (name == nullptr || name->if_string() == nullptr) {
            continue;
        }
        SchemeRegistration scheme{utf16(*name->if_string()), {}};
        if (origins != nullptr && origins->if_array() != nullptr) {
            for (const JsonValue& origin : *origins->if_array()) {
                if (origin.if_string() != nullptr) {
                    scheme.allowed_origins.push_back(utf16(*origin.if_string()));
                }
            }
        }
        schemes.push_back(std::move(scheme));
    }
    return schemes;
}

// WebView2's default user data folder: "<program>.WebView2" beside the program.
std::wstring default_user_data_folder() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
    path.resize(length);
    return path + L".WebView2";
}

HRESULT create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const char* method = "CreateCoreWebView2EnvironmentWithOptions";
    SimulatedRuntime& runtime = SimulatedRuntime::get();
    runtime.claim_ui_thread();
    if (!on_ui_thread()) {
        log_event("wrong_thread", {{"object", loader}, {"method", method}});
        return CallRecord(loader, method).finish(RPC_E_WRONG_THREAD);
    }
    CallRecord record(loader, method);
    record.argument(text_value(browser_folder));
    record.argument(text_value(user_data_folder));
    record.argument(options != nullptr ? JsonValue("options") : JsonValue(nullptr));
    record.argument(handler != nullptr ? JsonValue("handler") : JsonValue(nullptr));
    if (handler == nullptr) {
        return record.finish(E_POINTER);
    }
    if (!runtime.setup().version) {
        return record.finish(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    const std::string completed = "CreateCoreWebView2EnvironmentCompleted";
    auto done = ComRef(handler);
    if (const FailureRule* failure = runtime.next_failure(method)) {
        if (failure->never) {
            withhold_completion(method, ComRef<IUnknown>(reinterpret_cast<IUnknown*>(handler)));
            return record.finish(S_OK);
        }
        if (failure->sync) {
            return record.finish(failure->result);
        }
        runtime.post([done, completed, result = failure->result] {
            invoke(done.get(), completed, loader, result,
                   static_cast<ICoreWebView2Environment*>(nullptr));
        });
        return record.finish(S_OK);
    }
    JsonObject read = read_options(options);
    std::wstring folder = user_data_folder != nullptr && *user_data_folder != L'\0'
                              ? std::wstring(user_data_folder)
                              : default_user_data_folder();
    runtime.post([done, completed, read = std::move(read), folder = std::move(folder)] {
        const auto environment = make<Environment>(
            std::make_shared<Scope>(), utf16(*SimulatedRuntime::get().setup().version), folder);
        environment->set_custom_schemes(custom_schemes(read));
        JsonObject fields{{"object", environment->name()}};
        fields.insert(fields.end(), read.begin(), read.end());
        log_event("environment_options", std::move(fields));
        invoke(done.get(), completed, loader, S_OK, environment->as<ICoreWebView2Environment>());
    });
    return record.finish(S_OK);
}

HRESULT browser_version(PCWSTR browser_folder, LPWSTR* version) {
    SimulatedRuntime& runtime = SimulatedRuntime::get();
    CallRecord record(loader, "GetAvailableCoreWebView2BrowserVersionString");
    record.argument(text_value(browser_folder));
    if (version == nullptr) {
        return record.finish(E_POINTER);
    }
    *version = nullptr;
    if (!runtime.setup().version) {
        record.value(nullptr);
        return record.finish(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    const HRESULT result = co_string(utf16(*runtime.setup().version), version);
    record.value(*runtime.setup().version);
    return record.finish(result);
}

} // namespace

} // namespace orvante::testing::webview2

using orvante::testing::webview2::SimulatedRuntime;

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
    // No exception crosses into the program.
    try {
        return orvante::testing::webview2::create_environment(
            browserExecutableFolder, userDataFolder, environmentOptions, environmentCreatedHandler);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                    LPWSTR* versionInfo) {
    try {
        return orvante::testing::webview2::browser_version(browserExecutableFolder, versionInfo);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        orvante::testing::webview2::note_loader_thread();
        ::DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && orvante::testing::webview2::runtime_started()) {
        try {
            SimulatedRuntime::get().detach(reserved != nullptr);
        } catch (...) {
            // Nothing can be reported any more.
        }
    }
    return TRUE;
}
