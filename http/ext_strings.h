// The string list that holds request header lines and finds, sets and removes a line by its
// header name ("Name: value").
#pragma once

#include <string>

#include "platform/classes.h"

class TExStringList : public platform::TStringList {
public:
    // Index of the first line whose name (the text before its first ':') equals `name`,
    // ignoring ASCII letter case; -1 when there is none.
    int IndexOfHeader(const std::string& name) const;
    // A non-empty value sets that name's line (in its place, or appended as a new last line);
    // an empty value removes the line if there is one.
    void SetHeader(const std::string& name, const std::string& value);
};
