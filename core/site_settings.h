// What a user sets for the sites that want more than an address: a Referer, a User-Agent, lines
// of their own and a cookies file, for every host of a site. A site is named by a host or a
// domain, and it covers the hosts below it too, as no_proxy names hosts: "example.org" and
// ".example.org" both cover "www.example.org".
#pragma once

#include <string>
#include <vector>

namespace core {

struct TSiteSettings {
    std::string Site; // a host name, a domain or an IP address
    // Empty: the run's own.
    std::string Referer;
    std::string UserAgent;
    // "Name: value" lines, each as ReadUserHeader takes it; they go after the run's own.
    std::vector<std::string> Headers;
    // A cookies.txt file whose cookies for the site's hosts join the run's; empty: none.
    std::string CookiesFile;

    bool operator==(const TSiteSettings&) const = default;
};

// The site the host belongs to: the one whose name covers it most closely; null for none.
const TSiteSettings* SiteFor(const std::vector<TSiteSettings>& sites, const std::string& host);
// Whether the site's name covers the host (any letter case).
bool SiteCovers(const std::string& site, const std::string& host);

// Why the text cannot name a site ("" when it can): empty, or holding a space, a "/" or a
// control character.
std::string SiteNameProblem(const std::string& site);
// Why the text cannot be a Referer ("" when it can): a control character, or no http or https
// address. Empty is none.
std::string RefererProblem(const std::string& referer);
// Why the text cannot be a User-Agent ("" when it can): a control character.
std::string UserAgentProblem(const std::string& userAgent);
// Why one of the lines cannot go with a request ("" when all can), with the line it is about.
std::string HeaderLinesProblem(const std::vector<std::string>& lines);

// The lines of a text, one header a line; blank lines are none.
std::vector<std::string> HeaderLinesOf(const std::string& text);

} // namespace core
