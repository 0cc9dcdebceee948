#include "app/process_entry.hpp"

int main(int argc, char** argv) {
    velm::app::ArgList args(argv, argv + argc);
    return velm::app::dispatch_process_mode(args);
}
