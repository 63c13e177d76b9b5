#pragma once
// An application object with no window: it only dispatches the simulated
// desktop's queue. Enough for the key sender and the waits, which need nothing more.

#include <functional>
#include <string>

#include "host/sim/sim_desktop.h"
#include "host/toolkit.h"

namespace vrisk::sim {

class PumpOnlyApplication final : public host::Application {
public:
    explicit PumpOnlyApplication(SimDesktop& desktop) : desktop_(desktop) {}

    host::Form& CreateMainForm(const host::FormHandlers& handlers) override;
    void SetOnIdle(std::function<void()> onIdle) override { onIdle_ = std::move(onIdle); }
    void ProcessMessages() override;
    void Run() override;
    void ShowException(const std::exception& error) override;
    void MessageDlg(const std::string& text) override;
    std::string CommandLine() const override { return "vrisk"; }

    std::size_t ProcessMessagesCalls() const { return processCalls_; }

private:
    SimDesktop& desktop_;
    std::function<void()> onIdle_;
    std::size_t processCalls_ = 0;
};

}  // namespace vrisk::sim
