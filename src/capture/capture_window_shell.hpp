#pragma once
// The capture window layer over the desktop shell: the window labelled "capture" and the asset
// permission of the session folders. Main thread only.

#include "capture/capture_session.hpp"
#include "shell/shell.hpp"

#include <vector>

namespace velm::capture {

class ShellCaptureWindows final : public CaptureWindowLayer {
  public:
    explicit ShellCaptureWindows(shell::Application& app) : m_app(app) {}

    bool exists() override;
    Result<> build(const CaptureWindowBuild& build) override;
    void add_handler(CaptureWindowHandler handler) override;
    Result<> set_title(std::string_view title) override;
    Result<> hide() override;
    Result<> set_outer_position(std::int32_t x, std::int32_t y) override;
    Result<> set_inner_size(std::uint32_t width, std::uint32_t height) override;
    Result<> disable_transitions() override;
    Result<std::string> address() override;
    Result<> navigate(std::string_view url) override;
    void announce_session() override;
    Result<> show() override;
    Result<> show_topmost() override;
    Result<> focus() override;
    Result<> close() override;
    Result<> set_always_on_top(bool on) override;
    Result<> allow_assets(const std::filesystem::path& folder) override;
    void forbid_assets(const std::filesystem::path& folder) override;

    // The application's window events of the window labelled "capture".
    void on_window_event(shell::Window& window, const shell::WindowEvent& event);

  private:
    Result<shell::Window*> window();
    shell::Application& m_app;
    std::vector<CaptureWindowHandler> m_handlers;
};

} // namespace velm::capture
