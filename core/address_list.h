// Addresses as a person pastes, types or drops them: several at once, separated by white space
// or line ends, each an http or https address.
#pragma once

#include <string>
#include <vector>

namespace core {

struct TAddressList {
    std::vector<std::string> Addresses; // in the order given
    std::string Refused; // the first piece that is no http or https address; empty if none
};

// True for "http://HOST..." or "https://HOST..." (the scheme in any letter case) without a
// control character or a space.
bool IsWebAddress(const std::string& text);
// True for "http://HOST..." or "https://HOST...", whatever follows: an entry of a queue file may
// hold a space, which its request sends as %20.
bool HasWebScheme(const std::string& text);

// Why an entry that is no http or https address is not fetched.
inline const std::string NotAWebAddressText = "Not an http or https address";

// The pieces of `text` between white space. When one of them is no web address, Refused names
// it and Addresses is empty: a paste is taken whole or not at all.
TAddressList AddressesIn(const std::string& text);

} // namespace core
