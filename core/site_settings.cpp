#include "core/site_settings.h"

#include <algorithm>

#include "core/address_list.h"
#include "http/user_header.h"
#include "platform/sysutils.h"

namespace core {

namespace {

bool HoldsControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// The name as it is compared: lower case, without the dot that may begin a domain or end a
// fully qualified name.
std::string SiteKey(const std::string& name) {
    std::string key = platform::LowerCase(name);
    if (!key.empty() && key.front() == '.') key.erase(0, 1);
    if (!key.empty() && key.back() == '.') key.pop_back();
    return key;
}

} // namespace

bool SiteCovers(const std::string& site, const std::string& host) {
    const std::string name = SiteKey(site);
    const std::string target = SiteKey(host);
    if (name.empty()) return false;
    if (target == name) return true;
    return target.size() > name.size() &&
           target.compare(target.size() - name.size(), name.size(), name) == 0 &&
           target[target.size() - name.size() - 1] == '.';
}

const TSiteSettings* SiteFor(const std::vector<TSiteSettings>& sites, const std::string& host) {
    const TSiteSettings* closest = nullptr;
    for (const TSiteSettings& site : sites) {
        if (!SiteCovers(site.Site, host)) continue;
        if (!closest || SiteKey(site.Site).size() > SiteKey(closest->Site).size()) closest = &site;
    }
    return closest;
}

std::string SiteNameProblem(const std::string& site) {
    if (SiteKey(site).empty()) return "A site needs a host or domain name";
    if (HoldsControlCharacter(site) || site.find_first_of(" /") != std::string::npos)
        return "\"" + site + "\" is no host or domain name (example.org, www.example.org)";
    return "";
}

std::string RefererProblem(const std::string& referer) {
    if (referer.empty()) return "";
    // A line break would start a header of the text's making.
    if (HoldsControlCharacter(referer)) return "A Referer may not hold a control character";
    if (!IsWebAddress(referer))
        return "The Referer \"" + referer + "\" is no http or https address";
    return "";
}

std::string UserAgentProblem(const std::string& userAgent) {
    if (HoldsControlCharacter(userAgent)) return "A User-Agent may not hold a control character";
    return "";
}

std::string HeaderLinesProblem(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        TUserHeader header;
        const std::string why = ReadUserHeader(line, header);
        if (!why.empty()) return why;
    }
    return "";
}

std::vector<std::string> HeaderLinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace core
