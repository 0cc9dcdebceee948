#pragma once
// What the helper runs on: the operating system's processes, volumes and install tools, and the
// waits of its run. The executable uses the Linux host with the fixed waits; tests put fakes and
// shorter waits in their place.

#include "platform/macos_host.hpp"
#include "platform/processes.hpp"
#include "platform/volumes.hpp"
#include "platform/windows_host.hpp"

#include <chrono>

namespace velm::updater {

struct HelperTimings {
    std::chrono::milliseconds grace{5'000};            // the application's own exit after the ready marker
    // After the grace, between the request to exit and the end by force: the application's wait
    // for its windows to save (2 s) and its own end.
    std::chrono::milliseconds exit_request_wait{4'000};
    std::chrono::milliseconds terminate_wait{120'000}; // after the forced termination
    std::chrono::milliseconds watchdog_wait{1'800'000};
    std::chrono::milliseconds installer_wait{900'000};
    std::chrono::milliseconds target_wait{30'000}; // the installed executable to appear
    std::chrono::milliseconds poll{500};
};

struct HelperHost {
    platform::Processes& processes;
    platform::Volumes& volumes;
    platform::WindowsHost& windows;
    platform::MacHost& mac;
    HelperTimings timings{};
};

class LinuxHelperHost {
  public:
    LinuxHelperHost() : m_windows(m_processes), m_mac(m_processes, std::nullopt) {}
    HelperHost& host() { return m_host; }

  private:
    platform::LinuxProcesses m_processes;
    platform::LinuxVolumes m_volumes;
    platform::LinuxWindowsHost m_windows;
    platform::MacToolFolderHost m_mac;
    HelperHost m_host{m_processes, m_volumes, m_windows, m_mac};
};

} // namespace velm::updater
