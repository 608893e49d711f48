/*
 * Redirects the process's XDG folders and session bus for the lifetime of an object, taking the
 * values from the same function that supplies them for child processes.
 */
#include "tests/support/user_folders.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "tests/support/files.h"

namespace qbtest {

namespace {

// A bus address no library can connect to: a session bus of the desktop is never reached.
const char* const NoBus = "disabled:";

} // namespace

// Creates the folders but leaves this process's environment alone; a root of /tmp/x gives
// XDG_STATE_HOME=/tmp/x/state.
std::map<std::string, std::string>
TUserFolders::ChildEnvironment(const std::filesystem::path& root) {
    std::map<std::string, std::string> variables;
    const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_STATE_HOME", "state"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_CACHE_HOME", "cache"}};
    for (const auto& [variable, folder] : folders) {
        std::filesystem::create_directories(root / folder);
        variables[variable] = (root / folder).string();
    }
    variables["DBUS_SESSION_BUS_ADDRESS"] = NoBus;
    return variables;
}

TUserFolders::TUserFolders() : FRoot(MakeTempDir("qb-user-")) {
    for (const auto& [name, value] : ChildEnvironment(FRoot)) {
        const char* old = std::getenv(name.c_str());
        // An unset variable is saved as nullopt, apart from one set to an empty string, so the
        // destructor knows whether to unset it or set it again.
        FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        setenv(name.c_str(), value.c_str(), 1);
    }
}

TUserFolders::~TUserFolders() {
    for (const auto& [name, value] : FSaved) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(FRoot, ignored);
}

} // namespace qbtest
