// The partial file of a download, NAME.part: its name beside the target's, what it was started
// from (kept in extended attributes of its own), the file's time, and the rename that gives the
// whole file its name without replacing what came under that name meanwhile. Also the names no
// download may take, and the one look at what is under a name.
//
// Nothing here is ever reached through a symbolic link: a link planted under the name of a
// .part would have the download write over the file it points to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/resume_decision.h"
#include "platform/classes.h"

// The names of the extended attributes that keep what a .part was started from: the answer's
// validator, and the length of the whole file in decimal digits. A finished file keeps the
// validator, so that a later run can ask whether the server's copy is still the same.
inline constexpr const char* ValidatorAttribute = "user.quillbatch.validator";
inline constexpr const char* LengthAttribute = "user.quillbatch.length";
// On a .part that several connections write at once: how much of its start has arrived whole,
// in decimal digits. Its record of ranges tells more (see part_ranges.h); this is what is left
// to trust when that record is gone or cannot be read.
inline constexpr const char* WholeStartAttribute = "user.quillbatch.whole";

// Where the download of `target` keeps what has arrived until the whole file is there:
// target + ".part", or, where that name would be too long for the file system, the name cut and
// a hash of the whole name before the ".part".
std::string PartialPath(const std::string& target);
// Where the record of the ranges a .part holds is kept: target + ".part.ranges", cut and hashed
// as PartialPath cuts its name where that would be too long.
std::string RangesPath(const std::string& target);

// Why no download may take `target` for its file ("" when one may), whatever is under its name
// now: a name the system would cut (a NUL byte) or refuse (too long), one with a control
// character or DEL, which would reach a terminal or a list as a command, one ending in ".part"
// or ".part.ranges", which would pass for the partial file of another entry or its record, and
// one of `programFiles` (the program's own files, relative ones in the working folder).
std::string RefusedName(const std::string& target, const std::vector<std::string>& programFiles);

// What is under a name, looked at once; a symbolic link is not followed.
struct TPathLook {
    enum class TKind : uint8_t { Missing, File, Folder, Other };
    TKind Kind = TKind::Missing;
    int64_t Size = -1;            // of a regular file, -1 otherwise
    int64_t ModifiedSeconds = -1; // of a regular file, -1 otherwise
    bool IsFile() const { return Kind == TKind::File; }
};
TPathLook LookAt(const std::string& path);

// Why what the look found under `path` keeps a download from it ("" when nothing does): a folder
// can never become the file (the file-create error's text), and a link or a device is no file of
// ours to write, replace or delete.
std::string InTheWay(const std::string& path, const TPathLook& look);

// The validator kept on a file or a .part; "" for none.
std::string ReadValidator(const std::string& path);

// "b.bin" as "b (1).bin": the number goes before the extension, as browsers put it.
std::string NumberedName(const std::string& path, int number);

class TPartFile {
public:
    // `ranges`: where the record of its ranges is kept (see RangesPath); it goes whenever the
    // .part goes or starts anew, and with the rename.
    explicit TPartFile(std::string path, std::string ranges = {})
        : FPath(std::move(path)), FRanges(std::move(ranges)) {}
    const std::string& Path() const { return FPath; }
    const std::string& RangesRecord() const { return FRanges; }

    // What the .part there was started from (read from its attributes).
    TPartOrigin ReadOrigin() const;
    // Makes it anew, empty, with what it is started from in place before its first byte, should
    // the transfer be cut. It stays open for the body and for the file's time.
    void Create(const TPartOrigin& origin);
    // Opens it to go on after its end (or at `at`, where bytes after that are to be written
    // again), and keeps the validator of the answer that continues it (and the file's length,
    // when that answer tells it: `total` >= 0).
    void OpenForAppend(const std::string& validator, int64_t total, int64_t at = -1);

    // How much of its start has arrived whole, as MarkWholeStart left it; -1 where it carries
    // no such mark (it was written from its start on, and all of it is whole).
    int64_t ReadWholeStart() const;
    // Marks the open file with the length of its start that has arrived whole; false where the
    // file system keeps no such mark.
    bool MarkWholeStart(int64_t bytes);
    // Cuts it to `size` bytes, the part that is known to be whole, and lets go of its record and
    // of its mark: it is an ordinary .part again.
    void CutTo(int64_t size);
    bool IsOpen() const { return FFile != nullptr; }
    // The open file (see IsOpen).
    platform::TFileStream& Stream() { return *FFile; }

    // Hands its bytes from `first` to its end, read from the disk, to `take`, at most `most`.
    void Read(int64_t first, int64_t most,
              const std::function<void(const char*, size_t)>& take) const;

    // The file takes the server's time, so that a file manager shows the server's date and a
    // later run's question is right. A file system that refuses it only costs that question its
    // date.
    void SetModifiedSeconds(int64_t seconds);
    void Close() { FFile.reset(); }
    // Closes and removes it; returns the size of what is still under its name (-1: nothing).
    int64_t Remove();

    // Closes it and gives it the name `target`. `mayReplace`: a file under that name is the one
    // this download means to replace (it was there when the download began). Otherwise nothing
    // that is there is ever replaced, also when it comes a moment before the rename: the file
    // takes the first free numbered name beside it. A link or a folder that came under the name
    // is never replaced either. Returns the name taken, or "" with `why`.
    std::string Place(const std::string& target, bool mayReplace,
                      const std::vector<std::string>& programFiles, std::string& why);

private:
    void ForgetRanges();
    // The whole file has taken `name`: what told of its parts goes.
    std::string Placed(const std::string& name);

    std::string FPath;
    std::string FRanges;
    std::unique_ptr<platform::TFileStream> FFile;
};
