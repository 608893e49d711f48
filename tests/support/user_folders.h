// The user's configuration, state, data and cache folders pointed at fresh temporary folders,
// so that no test reads or writes the settings and the queue of the person who runs it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qbtest {

class TUserFolders {
public:
    // Sets XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_DATA_HOME and XDG_CACHE_HOME for this process
    // to new empty folders, and takes away the session bus, so that nothing a test does shows
    // up on the desktop. The destructor puts the old values back and removes the folders.
    TUserFolders();
    ~TUserFolders();
    TUserFolders(const TUserFolders&) = delete;
    TUserFolders& operator=(const TUserFolders&) = delete;

    std::filesystem::path Config() const { return FRoot / "config"; }
    std::filesystem::path State() const { return FRoot / "state"; }

    // The same variables for a child process whose own folders live under `root`.
    static std::map<std::string, std::string> ChildEnvironment(const std::filesystem::path& root);

private:
    std::filesystem::path FRoot;
    std::map<std::string, std::optional<std::string>> FSaved;
};

} // namespace qbtest
