// The public suffixes of the domain name system: the names under which anyone may register a
// name of their own ("com", "co.uk", "github.io"). A cookie for one of them would go to every
// site below it, so none may be set. The list is the system's (libpsl).
#pragma once

#include <string>

// Whether the name, in lower case, is a public suffix; a final dot changes nothing. A name under a
// top-level domain the list does not know counts as a public suffix itself, as it would for a
// browser: "localhost" and "example" are, "www.example" is not.
bool IsPublicSuffix(const std::string& domain);
