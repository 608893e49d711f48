// The pieces of an address that every parser shares: the host and port of an authority (a
// bracketed IPv6 address among them), the bytes a request may carry, and the address as it may
// be shown to anyone (its password hidden).
#pragma once

#include <cstdint>
#include <string>

struct THostPort {
    std::string Host; // bare: an IPv6 address without its brackets
    bool HasPort = false;
    std::string PortText; // as written, when HasPort
};

// Splits "host", "host:port", "[IPv6]" or "[IPv6]:port". Returns "" when it could, otherwise
// why the text names no host it can use: a malformed bracketed address, one with a zone id, or
// an IPv6 address without its brackets (whose colons cannot be told from a port's).
std::string SplitHostPort(const std::string& text, THostPort& parts);

// The port of a port text: digits only, from 1 to 65535; -1 otherwise.
int32_t PortNumber(const std::string& text);

// "host" or "host:port" as an address and a Host line write them (an IPv6 address in its
// brackets); the port is left out when it is `defaultPort`.
std::string AuthorityText(const std::string& host, int32_t port, int32_t defaultPort);

// The text with every byte that may not stand in a request line as it is (spaces and other
// control bytes, bytes above 127, and " < > \ ^ ` { | }) written as %XX. A "%" stays: the
// address may be encoded already.
std::string EncodedForRequest(const std::string& text);

// The value of a hexadecimal digit in either case; -1 for any other character.
int HexValue(char c);
// The text with each %XX written as its byte.
std::string PercentDecoded(const std::string& text);

// The address with the password of its "user:password@" written as "***", so that it can go
// into an output line; an address without one comes back unchanged.
std::string RedactedAddress(const std::string& address);
// The address with the ":password" of its "user:password@" taken out, the user kept: what may
// be written to a file that is not meant to hold secrets.
std::string AddressWithoutPassword(const std::string& address);

// The length of the scheme when the text begins with one and its ":", 0 otherwise.
size_t SchemeLength(const std::string& text);
// The length of the scheme and "://" when the text begins with them, 0 otherwise: an address
// without them is read as an http address.
size_t SchemeAndSlashesLength(const std::string& text);
