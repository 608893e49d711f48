// The one rule by which every text the program reads is cut into lines: CR LF, a lone CR and a
// lone LF each end a line, so files from every platform read the same.
#pragma once

#include <string_view>

namespace core {

// Cuts a text that arrives in pieces into lines; a CR LF may fall between two pieces.
class TLineSplitter {
public:
    // Calls part(run, ends) for every run of a line within `piece`, in order; `ends` is true
    // when the run ends its line. A line may be given in several runs across pieces.
    template <class Part> void Feed(std::string_view piece, Part&& part) {
        if (piece.empty()) return;
        size_t begin = FAfterCr && piece[0] == '\n' ? 1 : 0;
        FAfterCr = false;
        for (size_t i = begin; i < piece.size(); ++i) {
            const char c = piece[i];
            if (c != '\r' && c != '\n') continue;
            part(piece.substr(begin, i - begin), true);
            FLineOpen = false;
            if (c == '\r') {
                if (i + 1 == piece.size()) {
                    FAfterCr = true;
                } else if (piece[i + 1] == '\n') {
                    ++i;
                }
            }
            begin = i + 1;
        }
        if (begin < piece.size()) {
            part(piece.substr(begin), false);
            FLineOpen = true;
        }
    }

    // Text after the last line end is waiting: it makes a last line.
    bool LineOpen() const { return FLineOpen; }

private:
    bool FAfterCr = false; // the last piece ended with a CR; an LF next belongs to it
    bool FLineOpen = false;
};

// Calls line(std::string_view) for every line of a whole text; text after the last line end
// is a last line, and a line end at the very end adds no empty line.
template <class Line> void ForEachLine(std::string_view text, Line&& line) {
    TLineSplitter splitter;
    std::string_view last;
    splitter.Feed(text, [&](std::string_view run, bool ends) {
        if (ends) {
            line(run);
        } else {
            last = run;
        }
    });
    if (splitter.LineOpen()) line(last);
}

} // namespace core
