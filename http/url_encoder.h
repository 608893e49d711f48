// Form encoding of text (the data of a POST request in string mode).
#pragma once

#include <functional>
#include <string>

#include "platform/classes.h"

using TOnErrorEvent = std::function<void(platform::TComponent* Sender, const std::string& Operation,
                                         const std::string& ErrMsg)>;

class TUrlEncoder : public platform::TComponent {
public:
    explicit TUrlEncoder(platform::TComponent* AOwner) : platform::TComponent(AOwner) {}

    // Letters and digits stay, a space becomes '+', every other byte becomes "%XX" (upper-case
    // hexadecimal). A failure is reported through OnError and the input comes back unchanged.
    std::string Encode();

    std::string InputString;
    TOnErrorEvent OnError;
};
