// Reading an answer's status line and header lines off the connection, and capturing them.
#include <memory>

#include "http/http_client.h"
#include "http/response_header.h"

void THttpClient::ReadResponseHeader() {
    BytesExpected = 0;
    FLengthAnnounced = false;
    SetCookieValue.clear();
    std::unique_ptr<platform::TFileStream> headerFile;
    if (OutputFileMode)
        headerFile = std::make_unique<platform::TFileStream>(Header, platform::TFileMode::fmCreate);
    else
        Header.clear();

    TResponseHeaderParser parser;
    std::string line;
    for (;;) {
        ReadLn(line);
        if (headerFile)
            headerFile->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
        else
            Header += line;
        const bool ended = parser.TakeLine(line);
        ReplyNumber = parser.ReplyNumber;
        SetCookieValue = parser.SetCookieValue;
        if (parser.HasLocation) Location = parser.Location;
        BytesExpected = parser.BytesExpected;
        FLengthAnnounced = parser.HasContentLength;
        if (ended) break;
    }
}
