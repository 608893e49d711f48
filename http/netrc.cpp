/*
 * Reads login entries from the text of a .netrc file and looks one up by host and user.
 * LoadNetrcFile opens the file, checks its mode and reads it whole; TNetrc::Parse then draws words
 * from a TNetrcWords cursor and builds the entries that Find searches. Failures travel as text for
 * the user, an empty string meaning success.
 */
#include "http/netrc.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/classes.h"
#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace {

// The words of a .netrc text one by one, with the line each begins on.
class TNetrcWords {
public:
    explicit TNetrcWords(const std::string& text) : FText(text) {}

    // The next word; false at the end of the text. `problem` is set for a quote that is not
    // closed.
    bool Next(std::string& word, std::string& problem) {
        SkipSpace();
        if (FAt >= FText.size()) return false;
        // Set only once a word is there, so at the end of the text Start still names the line of
        // the keyword whose value is missing.
        Start = Line;
        word.clear();
        if (FText[FAt] != '"') {
            while (FAt < FText.size() && !IsSpace(FText[FAt])) word += FText[FAt++];
            return true;
        }
        for (++FAt; FAt < FText.size() && FText[FAt] != '"'; ++FAt) {
            if (FText[FAt] == '\n') ++Line;
            // A backslash in quotes takes the next character as it is: "a\"b" gives a"b. Outside
            // quotes, backslashes and later quotes are ordinary characters.
            if (FText[FAt] == '\\' && FAt + 1 < FText.size()) ++FAt;
            word += FText[FAt];
        }
        if (FAt >= FText.size()) problem = "a quote that is not closed";
        // Steps over the closing quote. After an unclosed one FAt ends beyond the size, hence the
        // >= tests; the result is still true, so callers must look at `problem` too.
        ++FAt;
        return true;
    }

    // Passes over the rest of the line.
    void SkipLine() {
        while (FAt < FText.size() && FText[FAt] != '\n') ++FAt;
    }

    // Passes over a macro's body: the lines up to the first empty one.
    void SkipMacro() {
        SkipLine();
        // Each round starts on a line's '\n' and looks at what follows it. The empty line's own
        // '\n' stays unread, for SkipSpace to count.
        while (FAt < FText.size()) {
            ++FAt;
            ++Line;
            if (FAt >= FText.size() || FText[FAt] == '\n' || FText.compare(FAt, 2, "\r\n") == 0)
                return;
            SkipLine();
        }
    }

    int Line = 1;  // where the text stands now
    int Start = 1; // where the last word began

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void SkipSpace() {
        while (FAt < FText.size() && IsSpace(FText[FAt])) {
            if (FText[FAt] == '\n') ++Line;
            ++FAt;
        }
    }

    const std::string& FText;
    size_t FAt = 0;
};

std::string LineProblem(int line, const std::string& problem) {
    return "line " + std::to_string(line) + ": " + problem;
}

// The permission bits as three octal digits: 0640 gives '6', '4', '0'.
std::string ModeText(mode_t mode) {
    const char digits[] = {static_cast<char>('0' + ((mode >> 6) & 7)),
                           static_cast<char>('0' + ((mode >> 3) & 7)),
                           static_cast<char>('0' + (mode & 7)), '\0'};
    return digits;
}

} // namespace

std::string TNetrc::Parse(const std::string& text, TNetrc& netrc) {
    std::vector<TEntry> entries;
    TNetrcWords words(text);
    std::string word, problem;
    // Reads the value that follows a keyword into `value`.
    const auto value = [&](const std::string& keyword, std::string& into) {
        if (!words.Next(into, problem)) problem = "\"" + keyword + "\" without its value";
        return problem.empty();
    };
    // `problem` is tested first because value() may have set it in the last round; another Next
    // would move Start and the message would name the wrong line.
    while (problem.empty() && words.Next(word, problem)) {
        if (!problem.empty()) break;
        // A '#' opens a comment only where a keyword is due; as a value, "#abc" is kept. An empty
        // quoted word reads as '\0' here and ends in the last branch.
        if (word[0] == '#') {
            words.SkipLine();
        } else if (word == "machine") {
            entries.emplace_back();
            value(word, entries.back().Machine);
        } else if (word == "default") {
            entries.emplace_back();
            entries.back().Default = true;
        } else if (word == "macdef") {
            std::string name;
            if (value(word, name)) words.SkipMacro();
        } else if (word == "login" || word == "password" || word == "account") {
            if (entries.empty()) {
                problem = "\"" + word + "\" before any \"machine\"";
                break;
            }
            std::string account;
            TNetrcLogin& login = entries.back().Login;
            // An account's value is read to keep the words in step, then dropped.
            value(word, word == "login"      ? login.Login
                        : word == "password" ? login.Password
                                             : account);
        } else {
            problem = "\"" + word + "\" is no word of a .netrc file";
        }
    }
    if (!problem.empty()) return LineProblem(words.Start, problem);
    // Reached only when the whole text was read without a problem, so a failed parse leaves
    // `netrc` as it was.
    netrc.FEntries = std::move(entries);
    return "";
}

// An empty `user` accepts any login; otherwise the login must match exactly. The first fitting
// entry in file order wins.
std::optional<TNetrcLogin> TNetrc::Find(const std::string& host, const std::string& user) const {
    const auto fits = [&](const TEntry& entry) {
        return user.empty() || entry.Login.Login == user;
    };
    for (const TEntry& entry : FEntries)
        if (!entry.Default && platform::SameText(entry.Machine, host) && fits(entry))
            return entry.Login;
    // A separate pass, so a default entry written above a machine entry does not hide it.
    for (const TEntry& entry : FEntries)
        if (entry.Default && fits(entry)) return entry.Login;
    return std::nullopt;
}

std::string LoadNetrcFile(const std::string& fileName, TNetrc& netrc) {
    std::string text;
    try {
        platform::TFileStream file(fileName, platform::TFileMode::fmOpenRead);
        // The mode of the file that was opened, not of whatever holds the name a moment later.
        struct stat info {};
        if (::fstat(file.Handle(), &info) != 0) return "Cannot open file " + fileName;
        // Any permission bit for group or others refuses the file before its content is read: 0640
        // & 077 is 040, 0600 & 077 is 0.
        if ((info.st_mode & 077) != 0) {
            return fileName + " is open to others (mode " + ModeText(info.st_mode) +
                   "); make it yours alone with chmod 600 " + fileName;
        }
        char buffer[4096];
        int32_t n = 0;
        while ((n = file.Read(buffer, sizeof buffer)) > 0) text.append(buffer, n);
        // Thrown inside the try, so a failed read also returns as message text and the part
        // already read is never parsed.
        if (n < 0) throw platform::EReadError();
    } catch (const platform::Exception& error) {
        return error.message();
    }
    if (std::string problem = TNetrc::Parse(text, netrc); !problem.empty())
        return fileName + " " + problem;
    return "";
}

// Empty when HOME is unset or empty, since appending to an empty HOME would name a file in the
// root directory.
std::string DefaultNetrcFile() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.netrc" : "";
}
