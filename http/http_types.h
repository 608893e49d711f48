// The request kinds and the request-header settings of the HTTP client, apart from the
// component so that the request composition can be used (and tested) without a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/user_header.h"

enum CmdType : uint8_t {
    CmdGet = 0,
    CmdOptions = 1,
    CmdHead = 2,
    CmdPost = 3,
    CmdPut = 4,
    CmdPatch = 5,
    CmdCopy = 6,
    CmdMove = 7,
    CmdDelete = 8,
    CmdLink = 9,
    CmdUnlink = 10,
    CmdTrace = 11,
    CmdBodyOnly = 12,
};

// OnSuccess / OnFailure: the kind of the request that ended; there is no sender.
using TResultEvent = std::function<void(CmdType Cmd)>;

// Values for the optional request header lines. Nothing here acts on its own; the client
// reads them while it composes each request and sets Cookie from a redirect answer.
class THeaderInfo {
public:
    std::string LocalMailAddress;
    std::string LocalProgram;
    std::string Cookie;
    std::string Referer;
    std::string UserId;
    std::string Password;
    // A resumed download asks for the rest of a file ("bytes=N-"), and only as long as the
    // file is still the one it began with (its validator); empty values add no line.
    std::string Range;
    std::string IfRange;
    // A file that is there already is fetched only when the server's copy differs from it:
    // its entity tag and its time ("If-None-Match", "If-Modified-Since"); empty: no line.
    std::string IfNoneMatch;
    std::string IfModifiedSince;
    // Lines of the user's own, each checked by ReadUserHeader: one of the name of a line the
    // client writes replaces it, and one with an empty value leaves that line out.
    std::vector<TUserHeader> UserHeaders;
};
