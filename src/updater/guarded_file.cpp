#include "updater/guarded_file.hpp"

#include <unistd.h>

namespace velm::updater {

void remove_guarded_file(const std::filesystem::path& path) noexcept {
    if (!path.empty())
        (void)::unlink(path.c_str());
}

} // namespace velm::updater
