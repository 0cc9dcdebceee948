#include "app/context.hpp"

namespace velm::app {

AppContext create_context() {
    AppContext context;
    context.product_name = shell::manifest::product_name;
    context.version = shell::manifest::version;
    context.identifier = shell::manifest::identifier;
    context.main_window = shell::manifest::main_window();
    context.plugins = shell::manifest::plugin_config();
    return context;
}

} // namespace velm::app
