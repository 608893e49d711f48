// A proxy's address as the user writes it (in the Configuration page's field, in --proxy, in
// http_proxy and https_proxy), taken apart in one place for everyone who reads it: the transfer,
// which needs the host, the port and the login; every line and message that shows it, with the
// password hidden; and the settings file, which keeps it without the password. Three readers with
// their own idea of where the password ends would show or keep what another one sends.
#pragma once

#include <cstddef>
#include <string>

struct TProxyAddress {
    // "http://" or any other scheme and "://" as written; empty when the text names none.
    std::string Scheme;
    // The login, "user:password@" before the host. The last "@" ends it: a password may hold
    // "@", "#", "?" or "/" as typed, and a proxy's address has no use for them after its host.
    std::string User;     // percent-decoded; empty when none was given
    std::string Password; // percent-decoded; empty when none was given
    // "host", "host:port" or "[IPv6]:port": what follows the login, up to a path, a query or a
    // fragment (which a proxy's address may carry and which mean nothing here).
    std::string HostPort;
    // Where ":password" stands in the text, its colon included: std::string::npos when the login
    // has no colon.
    size_t PasswordAt = std::string::npos;
    size_t PasswordLength = 0;
};

// Takes the text apart without judging it: blanks around it are no part of it, and a text that
// cannot be used as a proxy still has its password found, so that it can be told back.
TProxyAddress TakeProxyApart(const std::string& text);

// The text with its password written as "***" ("http://user:***@host:3128"), for every line and
// message that shows a proxy; a text without one comes back unchanged.
std::string ShownProxy(const std::string& text);

// The text with the ":password" of its login taken out, the user kept ("http://user@host:3128"):
// what the settings file keeps.
std::string ProxyWithoutPassword(const std::string& text);
