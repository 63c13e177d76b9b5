#pragma once
// Standard input and files on the simulated desktop: texts the tests give,
// read from memory, and a standard input that may come in pieces over the
// desktop's clock, or never end.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/input_files.h"
#include "host/sim/sim_desktop.h"

namespace vrisk::sim {

class SimInputFiles final : public host::InputFiles {
public:
    explicit SimInputFiles(SimDesktop& desktop) : desktop_(desktop) {}

    // A file at `path`; a pipe (`canRewind` false) can be read only once.
    // Giving a path again changes the file, for streams open on it too.
    void SetFile(const std::string& path, std::string content, bool canRewind = true);
    // Standard input: `pieces` one after another, each `everyMs` after the
    // one before on the desktop's clock (the first at once), then its end,
    // unless `ends` is false: then it gives nothing more, for good.
    void SetStandardInput(std::vector<std::string> pieces, std::uint32_t everyMs = 0, bool ends = true);
    // The process has no standard input at all.
    void SetNoStandardInput() { noStandardInput_ = true; }
    // Called when a stream of `path` goes back to its start.
    std::function<void(const std::string& path)> onRewind;

    std::unique_ptr<host::InputStream> Open(const std::string& path) override;
    std::unique_ptr<host::InputStream> StandardInput() override;

    // How often standard input was taken.
    int StandardInputTaken() const { return standardInputTaken_; }

    struct File {
        std::string content;
        bool canRewind = true;
    };
    struct Pieces {
        std::vector<std::string> pieces;
        std::uint32_t everyMs = 0;
        bool ends = true;
    };

private:
    SimDesktop& desktop_;
    std::map<std::string, File> files_;
    Pieces standardInput_;
    bool noStandardInput_ = false;
    int standardInputTaken_ = 0;
};

}  // namespace vrisk::sim
