#pragma once
// The commands of quick-note and pinned-note windows: opening, pinning, recycling, the
// close-latest request, the editing flag, the editor hand-off and the offset window drag.

#include "app/dispatcher.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace velm::app {

std::vector<CommandEntry> window_commands();

// The pointer travel of a drag in physical pixels: logical travel x scale, rounded half away
// from zero and held to the signed 32-bit range; not a number gives 0.
std::int32_t drag_offset(double logical, double scale);

} // namespace velm::app
