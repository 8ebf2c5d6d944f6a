#include "app/startup.hpp"

#include "app/context.hpp"
#include "app/main_window.hpp"
#include "shell/app.hpp"
#include "shell/fatal.hpp"

#include <utility>

namespace orvante {

void run_application() {
    auto builder = shell::Builder::with_defaults();
    builder.plugin(shell::opener::init());
    builder.setup(create_main_window);
    shell::AppContext context = create_context_on_startup_thread();
    const shell::Status run = std::move(builder).run(std::move(context));
    if (!run) {
        shell::exit_with_startup_failure("no se pudo abrir ORVANTE: " + run.message());
    }
}

} // namespace orvante
