#include "shell/backend.hpp"

#include <pthread.h>
#include <string>
#include <system_error>

namespace orvante::shell {

namespace {

void* run_body(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
}

std::string system_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

} // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    if (const int rc = pthread_attr_init(&attributes); rc != 0) {
        return Status::failure(system_error_text(rc));
    }
    std::function<void()> task = body;
    pthread_t thread{};
    int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
    if (rc == 0) {
        rc = pthread_create(&thread, &attributes, run_body, &task);
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        return Status::failure(system_error_text(rc));
    }
    pthread_join(thread, nullptr);
    return Status::ok();
}

// Linux windows take their icon from the desktop's icon theme, not from the program file.
std::optional<RgbaImage> load_default_window_icon() {
    return std::nullopt;
}

} // namespace orvante::shell
