// Encoding of a stream in MIME base64 or uuencode, in lines of 45 input bytes (the Basic
// credentials of a request use the base64 form).
#pragma once

#include "platform/classes.h"

enum UUMethods : unsigned char { uuMime = 0, uuCode = 1 };

class TUUProcessor : public platform::TComponent {
public:
    explicit TUUProcessor(platform::TComponent* AOwner) : platform::TComponent(AOwner) {}

    // Reads InputStream from its start to its end and appends the encoded lines, each ended by
    // CR LF, to OutputStream; OutputStream is rewound at the end, also after an error.
    void Encode();

    UUMethods Method = uuMime;
    platform::TNotifyEvent OnBeginEncode;
    platform::TNotifyEvent OnEndEncode;
    // Published for completeness; no operation fires them.
    platform::TNotifyEvent OnBeginDecode;
    platform::TNotifyEvent OnEndDecode;

    // Set and owned by the caller.
    platform::TStream* InputStream = nullptr;
    platform::TStream* OutputStream = nullptr;

private:
    void EncodeStreams();
    void FinishEncode();
    void EncodeLine(const unsigned char* bytes, int count, std::string& line) const;
    char Alphabet[64] = {};
};
