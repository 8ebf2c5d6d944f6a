// The double's web messages as a host sees them: a host of its own (not the program, which may
// not use them yet) loads the DLL, subscribes to the web view's and an iframe's
// WebMessageReceived, and answers each message on the channel it came on. Each test is a process
// of its own: the double reads one scenario per process.

#include "shell/json.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/handles.hpp"

#include <WebView2.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvante::testing::webview2 {
namespace {

using shell::JsonValue;
using shell::win32::ComPtr;
using shell::win32::make_handler;

// Takes over a string the callee allocated for its caller and frees it on return, copying the text
// first. Null comes back as an empty string, so a caller that must tell "no string" from "empty
// string" has to look at the HRESULT, as `answer` does.
std::wstring take(LPWSTR raw) {
    const shell::win32::CoTaskString owned(raw);
    return owned ? std::wstring(owned.get()) : std::wstring();
}

// DestroyWindow works only on the thread that created the window, so a UniqueWindow must be reset
// on that thread. unique_ptr skips the deleter for a null handle, so a failed creation needs no
// check here.
struct WindowDestroyer {
    void operator()(HWND window) const { ::DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// The double's log, line by line.
std::vector<JsonValue> read_log(const std::filesystem::path& log) {
    std::vector<JsonValue> lines;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        // The log is also read while the double still has it open, so a last line that is only
        // half written does not parse and is left out until a later read. A file that does not
        // exist yet gives an empty list.
        if (auto parsed = shell::parse_json(line)) {
            lines.push_back(std::move(parsed.value()));
        }
    }
    return lines;
}

std::vector<JsonValue> events(const std::vector<JsonValue>& lines, std::string_view name) {
    std::vector<JsonValue> found;
    for (const JsonValue& line : lines) {
        // Lines with no "event" member, or one that is not a string, are passed over. The matches
        // keep the log's order, which the tests rely on when they compare whole lists or index
        // into them.
        const JsonValue* event = line.find("event");
        if (event != nullptr && event->if_string() != nullptr && *event->if_string() == name) {
            found.push_back(line);
        }
    }
    return found;
}

// An absent member and one that is not a string both give "", so this suits members known to be
// strings. `member` is the one to use for numbers, objects and the question whether a member is
// there.
std::string text_of(const JsonValue& line, std::string_view key) {
    const JsonValue* value = line.find(key);
    return value != nullptr && value->if_string() != nullptr ? *value->if_string() : "";
}

std::filesystem::path beside_this_program(const wchar_t* name) {
    std::wstring path(MAX_PATH, L'\0');
    // GetModuleFileNameW returns the count of characters copied without the terminator, so the
    // resize cuts the buffer to the path itself. Left at MAX_PATH, the string would carry trailing
    // nulls.
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path() / name;
}

// A host answering every web message with {"echo": STRING-or-null, "source": SOURCE} on the
// channel it came on, its web view navigated to the own page; with `close_after`, it closes its
// controller right after answering that many of the top document's messages.
class Host {
public:
    // The scenario file and both environment variables are in place before the DLL is loaded, so
    // the double finds them however early it looks. The process id in the folder's name keeps
    // tests that run at the same time out of each other's files.
    explicit Host(const std::string& scenario, std::size_t close_after = 0)
        : m_close_after(close_after) {
        m_folder = std::filesystem::temp_directory_path() /
                   ("web_message_test_" + std::to_string(::GetCurrentProcessId()));
        std::filesystem::create_directories(m_folder);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the DLL can read it.
        std::ofstream(m_folder / "scenario.jsonl") << scenario;
        ::SetEnvironmentVariableW(L"WEBVIEW2_DOUBLE_SCENARIO",
                                  (m_folder / "scenario.jsonl").c_str());
        ::SetEnvironmentVariableW(L"WEBVIEW2_DOUBLE_LOG", log().c_str());
        // The full path picks the double next to the test program over any other loader on the
        // search path. A failed load is not reported here but by the assertion at the start of
        // `run`, as ASSERT macros cannot be used in a constructor.
        m_module.reset(::LoadLibraryW(beside_this_program(L"WebView2Loader.dll").c_str()));
        // A window of the system's STATIC class needs no class registration. It is never shown and
        // only serves as the controller's parent.
        m_window.reset(::CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                         nullptr, nullptr, nullptr, nullptr));
    }
    ~Host() {
        // The controller is null when creation never got that far, and `m_closed` is set when the
        // message handler has already closed it, so Close is called at most once.
        if (m_controller && !m_closed) {
            EXPECT_EQ(m_controller->Close(), S_OK);
        }
        // The COM pointers go first because their Release runs code inside the DLL. Leaving all
        // this to the members' own destructors would be too late: they run after this body, when
        // the folder with the log has already been due for removal.
        m_frame.Reset();
        m_webview.Reset();
        m_controller.Reset();
        m_environment.Reset();
        m_window.reset();
        // The double keeps its log open until it is unloaded.
        m_module.reset();
        // The overload with an error code does not throw, which a destructor must not do. A folder
        // that cannot be removed does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The same path is given to the double and read by the tests. It lasts only as long as the
    // Host, so a test must read the log before its host goes out of scope.
    std::filesystem::path log() const { return m_folder / "calls.jsonl"; }

    // Creates the web view and runs the scenario to its end.
    void run() {
        // ASSERT leaves only this function: after a failure here the test body carries on with
        // whatever log there is, and its own expectations fail too.
        ASSERT_NE(m_module, nullptr);
        // Through a function type with no parameters: GCC's -Wcast-function-type stays quiet.
        const auto create = reinterpret_cast<decltype(&::CreateCoreWebView2EnvironmentWithOptions)>(
            reinterpret_cast<void (*)()>(
                ::GetProcAddress(m_module.get(), "CreateCoreWebView2EnvironmentWithOptions")));
        ASSERT_NE(create, nullptr);
        // Only the environment is asked for here. The rest is a chain of completion handlers: the
        // environment's creates the controller, the controller's sets up the web view, and that
        // ends in the navigation. The handlers hold a bare `this`, so the Host must outlive them.
        const auto created =
            make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                [this](HRESULT result, ICoreWebView2Environment* environment) {
                    m_environment = environment;
                    return SUCCEEDED(result) ? create_controller() : result;
                });
        ASSERT_EQ(create(nullptr, m_folder.c_str(), nullptr, created.Get()), S_OK);
        // Each round reads the whole log again until "scenario_done" appears. Running out of time
        // is not reported here; it shows as lines missing from the log the test then compares.
        pump_until([this] { return !events(read_log(log()), "scenario_done").empty(); });
    }

private:
    HRESULT create_controller() {
        // The temporary handler pointer lives to the end of this statement. After that the handler
        // exists only through the reference the callee took, as COM requires of a call that
        // completes later.
        return m_environment->CreateCoreWebView2Controller(
            m_window.get(), make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                [this](HRESULT result, ICoreWebView2Controller* controller) {
                                    if (FAILED(result)) {
                                        return result;
                                    }
                                    m_controller = controller;
                                    return set_up_webview();
                                })
                                .Get());
    }

    // Both subscriptions come before Navigate, so the first document's messages and frames already
    // find a handler. Any failure returns before navigating and becomes the completion handler's
    // result. The token is overwritten by the second subscription, as neither handler is ever
    // removed.
    HRESULT set_up_webview() {
        if (const HRESULT got = m_controller->get_CoreWebView2(&m_webview); FAILED(got)) {
            return got;
        }
        EventRegistrationToken token{};
        if (const HRESULT added = m_webview->add_WebMessageReceived(
                make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                    IID_ICoreWebView2WebMessageReceivedEventHandler,
                    [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                        // The answer is posted before the possible Close. Posting succeeds at once
                        // but delivery comes from a later message, so the answer to the message
                        // that triggers the close finds the web view no longer usable and is
                        // logged as discarded.
                        const HRESULT posted =
                            m_webview->PostWebMessageAsJson(answer(args).c_str());
                        // The count is raised before it is compared, so it is at least 1 and the
                        // default `m_close_after` of 0 never matches. With 12, the twelfth message
                        // closes the controller. Messages from iframes are not counted.
                        if (++m_heard == m_close_after) {
                            m_closed = true;
                            EXPECT_EQ(m_controller->Close(), S_OK);
                        }
                        return posted;
                    })
                    .Get(),
                &token);
            FAILED(added)) {
            return added;
        }
        // FrameCreated belongs to ICoreWebView2_4, not to the base interface, so it takes a query.
        const auto webview4 =
            shell::win32::query<ICoreWebView2_4>(m_webview.Get(), IID_ICoreWebView2_4);
        if (!webview4) {
            return E_NOINTERFACE;
        }
        if (const HRESULT added = webview4->add_FrameCreated(
                make_handler<ICoreWebView2FrameCreatedEventHandler>(
                    IID_ICoreWebView2FrameCreatedEventHandler,
                    [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
                        ComPtr<ICoreWebView2Frame> frame;
                        if (const HRESULT got = args->get_Frame(&frame); FAILED(got)) {
                            return got;
                        }
                        // A runtime before ICoreWebView2Frame2 has no web messages in iframes.
                        m_frame = shell::win32::query<ICoreWebView2Frame2>(frame.Get(),
                                                                           IID_ICoreWebView2Frame2);
                        // Without ICoreWebView2Frame2 the pointer is null and the handler still
                        // answers S_OK, because a runtime that old is a case under test and not a
                        // failure.
                        return m_frame ? subscribe_frame() : S_OK;
                    })
                    .Get(),
                &token);
            FAILED(added)) {
            return added;
        }
        return m_webview->Navigate(L"https://orvante.com/");
    }

    HRESULT subscribe_frame() {
        EventRegistrationToken token{};
        return m_frame->add_WebMessageReceived(
            make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
                IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
                [frame = m_frame](ICoreWebView2Frame*,
                                  ICoreWebView2WebMessageReceivedEventArgs* args) {
                    return frame->PostWebMessageAsJson(answer(args).c_str());
                })
                .Get(),
            &token);
    }

    // The answer to a message: {"echo": its string or null, "source", "as_string": what
    // TryGetWebMessageAsString answered}; the message "no JSON" is answered with a text that is
    // not JSON. The tests' messages hold no quote or backslash.
    static std::wstring answer(ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        LPWSTR text = nullptr;
        EXPECT_EQ(args->get_Source(&source), S_OK);
        // For a message that is not a string this is E_INVALIDARG and `text` stays null, so `echo`
        // is empty. The result code, not the empty text, decides between a quoted echo and null.
        const HRESULT as_string = args->TryGetWebMessageAsString(&text);
        const std::wstring echo = take(text);
        if (echo == L"no JSON") {
            // The missing brace makes PostWebMessageAsJson refuse the text with E_INVALIDARG
            // during the call, so no delivery is ever scheduled for it.
            return L"{no JSON";
        }
        // The order echo, source, as_string must stay the same as in `answer_to` and `counted`,
        // since the tests compare serialized text. The HRESULT is written as a signed decimal:
        // S_OK is 0 and E_INVALIDARG, 0x80070057, is -2147024809.
        return L"{\"echo\":" + (as_string == S_OK ? L"\"" + echo + L"\"" : std::wstring(L"null")) +
               L",\"source\":\"" + take(source) + L"\",\"as_string\":" +
               std::to_wstring(as_string) + L"}";
    }

    template <typename Done> void pump_until(Done done) {
        // The deadline is 20 seconds from now. PeekMessageW is used because GetMessageW would
        // block on an empty queue and neither the condition nor the deadline would be looked at
        // again.
        const ULONGLONG until = ::GetTickCount64() + 20000;
        while (!done() && ::GetTickCount64() < until) {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            ::Sleep(5);
        }
    }

    std::size_t m_close_after = 0;
    // Top document messages answered so far, compared with `m_close_after`.
    std::size_t m_heard = 0;
    bool m_closed = false;
    std::filesystem::path m_folder;
    // Declared ahead of the window and the COM pointers, so the reverse order of member
    // destruction also puts it after them.
    shell::win32::UniqueModule m_module;
    UniqueWindow m_window;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
    ComPtr<ICoreWebView2Frame2> m_frame;
};

// The delivered (or discarded) messages of `object`, as JSON text: [document or null, the
// message].
std::vector<std::string> posted(const std::vector<JsonValue>& lines, std::string_view kind,
                                std::string_view object) {
    std::vector<std::string> found;
    for (const JsonValue& line : events(lines, kind)) {
        if (text_of(line, "object") == object) {
            const JsonValue* document = line.find("document");
            const JsonValue* json = line.find("json");
            // A frame's record carries no "document", so its entries start with null, while a web
            // view's start with the number of the document that was current when the host posted.
            found.push_back(
                shell::to_json(shell::JsonArray{document != nullptr ? *document : JsonValue(),
                                                json != nullptr ? *json : JsonValue()}));
        }
    }
    return found;
}

// What `posted` gives for the host's answer to a message.
std::string answer_to(JsonValue document, JsonValue text, const char* source,
                      HRESULT as_string = S_OK) {
    // A nullptr for the document or the text becomes JSON null. The cast to int gives the same
    // signed number that `answer` writes.
    return shell::to_json(shell::JsonArray{
        std::move(document), JsonValue::object({{"echo", std::move(text)},
                                                {"source", source},
                                                {"as_string", static_cast<int>(as_string)}})});
}

TEST(WebMessages, ReachTheDocumentCurrentWhenPostedAndAreDiscardedOnceANewOneCame) {
    // The navigation has started but not committed when "antes" is posted, so it still comes from
    // document 1 with the old source. Its answer is posted to document 1, the commit brings
    // document 2 before delivery, and the comparison of the two numbers discards it.
    Host host("{\"step\": \"web_message\", \"text\": \"hola\", \"wait_for\": {\"event\": "
              "\"document_created\"}}\n"
              "{\"step\": \"web_message\", \"json\": {\"a\": 1}}\n"
              "{\"step\": \"web_message\", \"text\": \"otro\", \"source\": "
              "\"https://www.orvante.com/x\"}\n"
              "{\"step\": \"web_message\", \"text\": \"no JSON\"}\n"
              "{\"step\": \"navigation_start\", \"uri\": \"https://orvante.com/otra\"}\n"
              "{\"step\": \"web_message\", \"text\": \"antes\", \"with_next\": true}\n"
              "{\"step\": \"navigation_commit\"}\n"
              "{\"step\": \"navigation_complete\", \"success\": true}\n"
              "{\"step\": \"web_message\", \"text\": \"despues\"}\n");
    host.run();
    const auto lines = read_log(host.log());
    // The second entry is the object message: it is not a string, so it is echoed as null with
    // E_INVALIDARG. "no JSON" has no entry, as its answer was refused.
    const std::vector<std::string> delivered = {
        answer_to(1, "hola", "https://orvante.com/"),
        answer_to(1, nullptr, "https://orvante.com/", E_INVALIDARG),
        answer_to(1, "otro", "https://www.orvante.com/x"),
        answer_to(2, "despues", "https://orvante.com/otra"),
    };
    EXPECT_EQ(posted(lines, "web_message_delivered", "webview#1"), delivered);
    const std::vector<std::string> discarded = {answer_to(1, "antes", "https://orvante.com/")};
    EXPECT_EQ(posted(lines, "web_message_discarded", "webview#1"), discarded);
    std::vector<std::string> refused;
    for (const JsonValue& line : lines) {
        // The refusal is the result of the call itself, so it is looked for in the call records
        // and not among the delivery events. Both the argument and the code are compared, which
        // shows that this one call alone was refused.
        if (text_of(line, "method") == "PostWebMessageAsJson" &&
            text_of(line, "hr") != "0x00000000") {
            refused.push_back(shell::to_json(*line.find("args")) + " " + text_of(line, "hr"));
        }
    }
    EXPECT_EQ(refused, std::vector<std::string>{"[\"{no JSON\"] 0x80070057"});
}

TEST(WebMessages, AnIframesGoToItsOwnHandlerAndBackToItsDocumentWhileItLasts) {
    // The answer to "ultimo" is accepted while the frame exists, but the frame is destroyed before
    // the delivery runs. Delivery checks for that and logs the answer as discarded.
    Host host("{\"step\": \"frame\", \"name\": \"f1\", \"uri\": \"https://ejemplo.org/anuncio\", "
              "\"wait_for\": {\"event\": \"document_created\"}}\n"
              "{\"step\": \"web_message\", \"frame\": \"f1\", \"text\": \"marco\"}\n"
              "{\"step\": \"web_message\", \"frame\": \"f1\", \"text\": \"ultimo\", "
              "\"with_next\": true}\n"
              "{\"step\": \"frame_destroyed\", \"name\": \"f1\"}\n");
    host.run();
    const auto lines = read_log(host.log());
    const std::vector<std::string> delivered = {
        answer_to(nullptr, "marco", "https://ejemplo.org/anuncio")};
    EXPECT_EQ(posted(lines, "web_message_delivered", "frame#f1"), delivered);
    const std::vector<std::string> discarded = {
        answer_to(nullptr, "ultimo", "https://ejemplo.org/anuncio")};
    EXPECT_EQ(posted(lines, "web_message_discarded", "frame#f1"), discarded);
    // The frame's messages must not have reached the top document's handler, which would have
    // answered on the web view's channel.
    EXPECT_TRUE(posted(lines, "web_message_delivered", "webview#1").empty());
}

std::vector<JsonValue> repeat_done(const std::vector<JsonValue>& lines, std::string_view id) {
    std::vector<JsonValue> found;
    for (const JsonValue& line : events(lines, "repeat_done")) {
        // A repetition's summary carries the step's id under "web_message", which tells the
        // summaries of one scenario apart.
        if (text_of(line, "web_message") == id) {
            found.push_back(line);
        }
    }
    return found;
}

std::string member(const JsonValue& line, std::string_view key) {
    const JsonValue* value = line.find(key);
    // A missing member gives the bare word absent. It cannot be confused with a present one: null
    // serializes as null, and a string would come with its quotes.
    return value != nullptr ? shell::to_json(*value) : "absent";
}

// One distinct answer of a repetition, as repeat_done lists it, as JSON text.
std::string counted(const char* kind, const char* object, JsonValue document, JsonValue text,
                    const char* source, std::size_t count) {
    shell::JsonObject message{{"event", kind}, {"object", object}};
    // Unlike in `posted`, a frame's missing document is left out here and not written as null,
    // because the summary lists the record as it was logged. The members must follow the log's
    // order: event, object, document, uri, json.
    if (!document.is_null()) {
        message.emplace_back("document", std::move(document));
    }
    message.emplace_back("uri", source);
    message.emplace_back(
        "json",
        JsonValue::object({{"echo", std::move(text)}, {"source", source}, {"as_string", 0}}));
    // The list has a single entry, so a match also proves that all the answers were identical: one
    // differing answer would add a second entry.
    return shell::to_json(shell::JsonArray{
        JsonValue::object({{"message", JsonValue(std::move(message))}, {"count", count}})});
}

TEST(WebMessages, ARepeatedMessageLogsItsFirstAndCountsWhatTheHostPostedBackToEach) {
    // Two repetitions on different channels, 40 on the web view and 25 on the frame, and then a
    // plain message on the web view to show that its channel is back to normal.
    Host host(
        "{\"step\": \"web_message\", \"id\": \"arriba\", \"text\": \"otra vez\", "
        "\"repeat\": 40, \"wait_for\": {\"event\": \"document_created\"}}\n"
        "{\"step\": \"frame\", \"name\": \"f1\", \"uri\": \"https://ejemplo.org/anuncio\"}\n"
        "{\"step\": \"web_message\", \"id\": \"marco\", \"frame\": \"f1\", \"text\": \"marco\", "
        "\"repeat\": 25}\n"
        "{\"step\": \"web_message\", \"text\": \"despues\"}\n");
    host.run();
    const auto lines = read_log(host.log());
    // The first of each repetition as usual, then the next step's.
    const std::vector<std::string> top = {answer_to(1, "otra vez", "https://orvante.com/"),
                                          answer_to(1, "despues", "https://orvante.com/")};
    // "despues" is written again because the end of a repetition removes its channel's entry, and
    // with it the quiet flag.
    EXPECT_EQ(posted(lines, "web_message_delivered", "webview#1"), top);
    const std::vector<std::string> frame = {
        answer_to(nullptr, "marco", "https://ejemplo.org/anuncio")};
    EXPECT_EQ(posted(lines, "web_message_delivered", "frame#f1"), frame);
    std::size_t handled = 0;
    for (const JsonValue& line : events(lines, "callback")) {
        // The comparison adds 1 for each match. The three are the first "otra vez", the first
        // "marco" and "despues".
        handled += text_of(line, "name") == "WebMessageReceived";
    }
    EXPECT_EQ(handled, 3U) << "only the first of a repetition is written";

    const auto arriba = repeat_done(lines, "arriba");
    ASSERT_EQ(arriba.size(), 1U);
    EXPECT_EQ(text_of(arriba[0], "object"), "webview#1");
    EXPECT_EQ(member(arriba[0], "times"), "40");
    // The tally is set up before the first post, so it holds all 40 deliveries, including the one
    // that was also written to the log.
    EXPECT_EQ(member(arriba[0], "deliveries"), R"({"delivered":40})");
    EXPECT_EQ(member(arriba[0], "answers"), counted("web_message_delivered", "webview#1", 1,
                                                    "otra vez", "https://orvante.com/", 40));
    EXPECT_EQ(member(arriba[0], "stopped"), "absent");
    const auto marco = repeat_done(lines, "marco");
    ASSERT_EQ(marco.size(), 1U);
    EXPECT_EQ(member(marco[0], "deliveries"), R"({"delivered":25})");
    EXPECT_EQ(member(marco[0], "answers"), counted("web_message_delivered", "frame#f1", nullptr,
                                                   "marco", "https://ejemplo.org/anuncio", 25));

    // Each summary comes after its last answer, before the next step begins.
    const auto seq_of = [](const JsonValue& line) { return member(line, "seq"); };
    const auto steps = events(lines, "step");
    ASSERT_EQ(steps.size(), 4U);
    // The steps are the first repetition, the frame, the second repetition and "despues", so index
    // 1 follows the first summary and index 3 the second. The numbers are compared as integers,
    // since as text "10" would sort before "9".
    EXPECT_LT(std::stoi(seq_of(arriba[0])), std::stoi(seq_of(steps[1])));
    EXPECT_LT(std::stoi(seq_of(marco[0])), std::stoi(seq_of(steps[3])));
}

TEST(WebMessages, ARepetitionStopsOnceItsWebViewIsClosed) {
    // The scenario asks for 30 messages, but the host closes its controller on answering the
    // twelfth, so the summary must give 12 as the times and a reason for stopping.
    Host host("{\"step\": \"web_message\", \"id\": \"m\", \"text\": \"otra vez\", \"repeat\": 30, "
              "\"wait_for\": {\"event\": \"document_created\"}}\n",
              12);
    host.run();
    const auto lines = read_log(host.log());
    const auto done = repeat_done(lines, "m");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(member(done[0], "times"), "12");
    EXPECT_NE(member(done[0], "stopped"), "absent");
    // The answer posted just before the close never reached the page.
    EXPECT_EQ(member(done[0], "deliveries"), R"({"delivered":11,"discarded":1})");
}

TEST(WebMessages, AnIframeOfARuntimeBeforeFrame2HasNoChannel) {
    // The setup line limits frames to interface version 1. The host's query for
    // ICoreWebView2Frame2 then gives null and it subscribes to nothing, and the page's message is
    // logged as unsent because the version is below 2, before any subscription is considered.
    Host host("{\"setup\": \"interfaces\", \"frame\": 1}\n"
              "{\"step\": \"frame\", \"name\": \"f1\", \"uri\": \"https://orvante.com/marco\", "
              "\"wait_for\": {\"event\": \"document_created\"}}\n"
              "{\"step\": \"web_message\", \"frame\": \"f1\", \"text\": \"marco\"}\n");
    host.run();
    const auto lines = read_log(host.log());
    const auto unsent = events(lines, "web_message_unsent");
    ASSERT_EQ(unsent.size(), 1U);
    EXPECT_EQ(text_of(unsent[0], "object"), "frame#f1");
    EXPECT_TRUE(events(lines, "web_message_delivered").empty());
}

} // namespace
} // namespace orvante::testing::webview2
