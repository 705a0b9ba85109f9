// Process entry: builds the application context, hands it to the shell with the command dispatcher and
// the setup hook, and gives the main thread to the shell's event loop.

#include "app/app_context.hpp"
#include "app/check_now.hpp"
#include "app/commands.hpp"
#include "os/os.hpp"
#include "shell/shell.hpp"

int main() {
    // The context is a handful of constants and a table of spans: it needs no stack of its own.
    const auto context = dunekit::app::make_app_context();
    const std::string error = dunekit::shell::run(context, dunekit::app::dispatch, dunekit::app::check_now);
    dunekit::os::fatal("running the application failed: " + error);
}
