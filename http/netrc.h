// The logins of a user's .netrc file: "machine HOST login USER password SECRET" entries, a
// "default" entry for every other host, "account" values and "macdef" macros (which mean
// nothing to a downloader and are passed over). Values may be written in double quotes, with a
// backslash before a quote or a backslash within. A file that others can read or change is
// refused, because its passwords are no longer the user's alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TNetrcLogin {
    std::string Login;
    std::string Password;
};

class TNetrc {
public:
    // Reads the text into `netrc`; returns "" when it could, otherwise "line N: " and why not
    // (then `netrc` is left as it was): a login given for no machine is no login to trust.
    static std::string Parse(const std::string& text, TNetrc& netrc);

    // The login for the host (any letter case): the first machine entry of that host, else the
    // default entry. With a `user` (an address that names its user and no password) only an
    // entry of that login counts.
    std::optional<TNetrcLogin> Find(const std::string& host, const std::string& user = "") const;

private:
    struct TEntry {
        bool Default = false;
        std::string Machine;
        TNetrcLogin Login;
    };
    std::vector<TEntry> FEntries;
};

// Reads the file into `netrc`; returns "" when it could, otherwise why not: it cannot be
// opened, others may read or change it, or Parse refuses it.
std::string LoadNetrcFile(const std::string& fileName, TNetrc& netrc);

// Where the user's own file is: .netrc in the home folder; "" without a home folder.
std::string DefaultNetrcFile();
