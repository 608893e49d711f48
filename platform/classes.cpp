// Component ownership, string lists and streams.
#include "platform/classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exceptions.h"
#include "platform/sysutils.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
    // The owner holds this raw pointer and later calls delete on it, so a component that is given
    // an owner must come from new, unless it is destroyed before that owner.
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    FDestroying = true;
    // Children go in reverse order of creation. Each is detached before it is deleted, so its
    // own destructor does not reach back into a list we are walking.
    while (!FComponents.empty()) {
        // The list is read afresh on each round: a child whose destructor deletes a sibling makes
        // that sibling erase itself from the list, and the loop never meets it again.
        TComponent* child = FComponents.back();
        FComponents.pop_back();
        child->FOwner = nullptr;
        delete child;
    }
    // FOwner is still set only when this component goes before its owner; without the erase the
    // owner would delete it a second time.
    if (FOwner) {
        auto& siblings = FOwner->FComponents;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

// ---------------------------------------------------------------------------------------------
// TStringList

namespace {

// Negative, zero or positive, as for compare. Sorting, insertion and lookup all go through this
// one function, so they agree on what is equal.
int CompareItems(const std::string& a, const std::string& b, bool caseSensitive) {
    if (caseSensitive) return a.compare(b);
    return CompareText(a, b);
}

} // namespace

const std::string& TStringList::operator[](int index) const {
    // The index is signed, so the -1 that IndexOf returns for an absent entry is caught here too.
    if (index < 0 || index >= Count()) throw ERangeError();
    return FItems[static_cast<size_t>(index)];
}

void TStringList::Put(int index, const std::string& value) {
    if (index < 0 || index >= Count()) throw ERangeError();
    // Replacing an entry in place could break the order of a sorted list.
    if (FSorted) throw Exception("Operation not allowed on sorted list");
    FItems[static_cast<size_t>(index)] = value;
}

int TStringList::Add(const std::string& value) {
    if (!FSorted) {
        FItems.push_back(value);
        return Count() - 1;
    }
    // Duplicates go after their equals, so entries that compare equal keep the order in which
    // they were added.
    const bool caseSensitive = FCaseSensitive;
    auto at = std::upper_bound(FItems.begin(), FItems.end(), value,
                               [caseSensitive](const std::string& a, const std::string& b) {
                                   return CompareItems(a, b, caseSensitive) < 0;
                               });
    // insert may reallocate the vector, so the index is computed from the iterator it returns.
    // Adding "b" to a case-insensitive {"A", "B", "c"} puts it before "c" and returns 2.
    at = FItems.insert(at, value);
    return static_cast<int>(at - FItems.begin());
}

void TStringList::Insert(int index, const std::string& value) {
    if (FSorted) throw Exception("Operation not allowed on sorted list");
    // Unlike the other range checks this one admits Count() itself, which appends.
    if (index < 0 || index > Count()) throw ERangeError();
    FItems.insert(FItems.begin() + index, value);
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) throw ERangeError();
    FItems.erase(FItems.begin() + index);
}

int TStringList::IndexOf(const std::string& value) const {
    const bool caseSensitive = FCaseSensitive;
    if (FSorted) {
        auto at = std::lower_bound(FItems.begin(), FItems.end(), value,
                                   [caseSensitive](const std::string& a, const std::string& b) {
                                       return CompareItems(a, b, caseSensitive) < 0;
                                   });
        // lower_bound stops at the first entry not less than the value, which may be a greater
        // one: looking for "b" in {"a", "c"} stops at "c", hence the test for equality. Among
        // equals the first is found, as in the linear search below.
        if (at != FItems.end() && CompareItems(*at, value, caseSensitive) == 0)
            return static_cast<int>(at - FItems.begin());
        return -1;
    }
    for (size_t i = 0; i < FItems.size(); ++i)
        if (CompareItems(FItems[i], value, caseSensitive) == 0) return static_cast<int>(i);
    return -1;
}

void TStringList::AddStrings(const TStringList& other) {
    // The parameter of AddMany is taken by value, so the entries are copied before this list
    // grows, and a list can be added to itself.
    AddMany(other.FItems);
}

void TStringList::AddMany(std::vector<std::string> values) {
    // One sort for the whole batch: adding a long list one by one into a sorted list would
    // move the tail of the vector once per entry.
    FItems.insert(FItems.end(), std::make_move_iterator(values.begin()),
                  std::make_move_iterator(values.end()));
    // The new entries stand behind the old ones and the sort is stable, so equals end up in the
    // same order as after single calls of Add.
    if (FSorted) Sort();
}

void TStringList::SetSorted(bool value) {
    // Only the step from unsorted to sorted costs a sort. Switching it off leaves the entries
    // where they are and lets Put and Insert work again.
    if (value && !FSorted) {
        FSorted = true;
        Sort();
    }
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == FCaseSensitive) return;
    // This has to change before Sort, which reads it. Add and IndexOf search by halves and would
    // miss entries if the order did not match the flag.
    FCaseSensitive = value;
    if (FSorted) Sort();
}

void TStringList::Sort() {
    const bool caseSensitive = FCaseSensitive;
    std::stable_sort(FItems.begin(), FItems.end(),
                     [caseSensitive](const std::string& a, const std::string& b) {
                         return CompareItems(a, b, caseSensitive) < 0;
                     });
}

std::string TStringList::Text() const {
    size_t length = 0;
    // Two bytes more per entry for its CR LF, so the text is allocated once: {"a", "bc"} needs 3 +
    // 4 = 7 bytes.
    for (const auto& item : FItems) length += item.size() + 2;
    std::string text;
    text.reserve(length);
    for (const auto& item : FItems) {
        text += item;
        text += "\r\n";
    }
    return text;
}

// The lines are gathered in a vector of their own and the list is cleared only afterwards, so
// `text` may even refer to an entry of this list.
void TStringList::SetText(const std::string& text) {
    std::vector<std::string> lines;
    // The platform reads the text as a zero-terminated string, so a NUL byte ends it.
    const size_t end = std::min(text.find('\0'), text.size());
    size_t start = 0;
    size_t i = 0;
    while (i < end) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text, start, i - start);
            // CR LF counts as one line end, any other CR or LF as one each. "a\r\n\nb" gives "a"
            // at i = 1, an empty line at i = 3, and "b" is left for the step after the loop.
            i += (c == '\r' && i + 1 < end && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < end) lines.emplace_back(text, start, end - start);
    FItems.clear();
    AddMany(std::move(lines));
}

// ---------------------------------------------------------------------------------------------
// TStream

void TStream::ReadBuffer(void* buffer, int32_t count) {
    // A short read is an error here, but the bytes that did arrive are in the buffer and the
    // position has moved past them. A count of 0 succeeds without calling Read.
    if (count < 0 || (count > 0 && Read(buffer, count) != count)) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count < 0 || (count > 0 && Write(buffer, count) != count)) throw EWriteError();
}

int64_t TStream::Size() {
    // The size is found by moving to the end, so the position is noted first and restored
    // afterwards.
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

// ---------------------------------------------------------------------------------------------
// TFileStream

namespace {

// Opens like open(2) but refuses anything that is not a regular file: a folder opens fine on
// POSIX and then fails every read, which would show up as a puzzling stream error later. The
// file is emptied (`truncate`) only once it is known to be one; the open itself never waits, so
// a pipe under the name cannot hold the caller.
int OpenRegularFile(const std::string& fileName, int flags, TLinks links, bool truncate) {
    if (!IsPathName(fileName)) return -1;
    if (links == TLinks::NoFollow) flags |= O_NOFOLLOW;
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from programs started through exec. The mode 0666 matters
        // only when the file is created, and the process's umask narrows it.
        fd = ::open(fileName.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info {};
    // The check is made on the open descriptor, not on the name, so it concerns the very file that
    // will be used. The order matters: ftruncate is reached only for a regular file.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (truncate && info.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int32_t ReadSome(int fd, void* buffer, int32_t count) {
    if (fd < 0 || count <= 0) return 0;
    int32_t done = 0;
    while (done < count) {
        // One read may deliver less than was asked, so the loop asks for the rest: after 300 of
        // 1000 bytes it reads 700 more, to offset 300 of the buffer.
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t WriteSome(int fd, const void* buffer, int32_t count) {
    if (fd < 0 || count <= 0) return 0;
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // On an error such as a full disk the bytes written so far are still counted; WriteBuffer
        // turns the short count into EWriteError.
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int Whence(TSeekOrigin origin) {
    switch (origin) {
    case TSeekOrigin::soBeginning:
        return SEEK_SET;
    case TSeekOrigin::soCurrent:
        return SEEK_CUR;
    case TSeekOrigin::soEnd:
        return SEEK_END;
    }
    return SEEK_SET;
}

} // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode, TLinks links)
    : FFileName(fileName) {
    switch (mode) {
    case TFileMode::fmCreate:
        // Opened for reading as well, so a newly created file can be read back through the same
        // stream.
        FHandle = OpenRegularFile(fileName, O_RDWR | O_CREAT, links, true);
        if (FHandle < 0) throw EFCreateError(fileName);
        return;
    case TFileMode::fmOpenRead:
        FHandle = OpenRegularFile(fileName, O_RDONLY, links, false);
        break;
    case TFileMode::fmOpenWrite:
        FHandle = OpenRegularFile(fileName, O_WRONLY, links, false);
        break;
    case TFileMode::fmOpenReadWrite:
        FHandle = OpenRegularFile(fileName, O_RDWR, links, false);
        break;
    }
    // A constructor that throws gets no destructor call, but FHandle is negative here, so there is
    // nothing to close.
    if (FHandle < 0) throw EFOpenError(fileName);
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
    return ReadSome(FHandle, buffer, count);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
    return WriteSome(FHandle, buffer, count);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), Whence(origin));
    // A failed seek leaves the position where it was. Moving beyond the end is allowed and does
    // not by itself make the file longer.
    return result < 0 ? -1 : static_cast<int64_t>(result);
}

void TFileStream::SetSize(int64_t value) {
    if (value < 0 || ::ftruncate(FHandle, static_cast<off_t>(value)) != 0) throw EWriteError();
    // ftruncate does not move the file position. Cutting a file to 50 bytes while at 80 would
    // leave the next write behind a gap of 30 zero bytes, so the position goes back to 50.
    if (Position() > value) SetPosition(value);
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    const int64_t size = static_cast<int64_t>(FData.size());
    if (count <= 0 || FPosition >= size) return 0;
    // With 10 bytes held and the position at 7, a request for 5 returns 3. The minimum is taken in
    // 64 bits and never exceeds `count`, so it fits the narrower type.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - FPosition));
    FData.copy(static_cast<char*>(buffer), static_cast<size_t>(n), static_cast<size_t>(FPosition));
    FPosition += n;
    return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(count);
    // Writing past the end (after a seek beyond it) fills the gap with zero bytes.
    if (end > FData.size()) FData.resize(end, '\0');
    // The range lies within the data after the resize, so this overwrites and never shifts what
    // follows. Two bytes written at position 5 of "abc" give 7 bytes, of which 3 and 4 are zero.
    FData.replace(static_cast<size_t>(FPosition), static_cast<size_t>(count),
                  static_cast<const char*>(buffer), static_cast<size_t>(count));
    FPosition = static_cast<int64_t>(end);
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = FPosition;
    if (origin == TSeekOrigin::soEnd) base = static_cast<int64_t>(FData.size());
    // A target before the start becomes 0 instead of an error: -10 from the end of 4 bytes gives
    // 0. There is no upper limit; Read returns 0 out there.
    FPosition = std::max<int64_t>(0, base + offset);
    return FPosition;
}

void TMemoryStream::SetSize(int64_t value) {
    if (value < 0) throw ERangeError();
    FData.resize(static_cast<size_t>(value), '\0');
    if (FPosition > value) FPosition = value;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // If reading throws, the assignment does not happen, and the old data and position stay.
    FData = ReadFileBytes(fileName);
    FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    // Writes all the data, wherever the position stands, and replaces what the file held.
    WriteFileBytes(fileName, FData);
}

// ---------------------------------------------------------------------------------------------
// Whole-file helpers

std::string ReadFileBytes(const std::string& fileName) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    std::string bytes;
    char chunk[65536];
    for (;;) {
        errno = 0;
        const int32_t n = file.Read(chunk, sizeof chunk);
        if (n <= 0) {
            if (errno != 0) throw EReadError();
            break;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

std::string ReadFileStart(const std::string& fileName, size_t most, bool& whole) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    std::string bytes(most + 1, '\0');
    size_t done = 0;
    // One byte more than asked for tells a file of exactly `most` bytes from a longer one.
    while (done < bytes.size()) {
        const auto count = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
        errno = 0;
        const int32_t n = file.Read(bytes.data() + done, count);
        if (n <= 0) {
            if (errno != 0) throw EReadError();
            break;
        }
        done += static_cast<size_t>(n);
    }
    whole = done <= most;
    bytes.resize(std::min(done, most));
    return bytes;
}

void WriteFileBytes(const std::string& fileName, const std::string& bytes, TLinks links) {
    // The old content is gone from here on, so a write error later leaves a partial file. Empty
    // `bytes` still create or empty the file.
    TFileStream file(fileName, TFileMode::fmCreate, links);
    size_t done = 0;
    while (done < bytes.size()) {
        // Stream counts are int32_t, so the data goes out in pieces of at most 2^30 bytes: 3 GiB
        // take three writes.
        const int32_t count = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
        file.WriteBuffer(bytes.data() + done, count);
        done += static_cast<size_t>(count);
    }
}

void ReplaceOwnerOnlyFile(const std::string& fileName, const std::string& bytes) {
    if (!IsPathName(fileName)) throw EFCreateError(fileName);
    // A new name of our own: O_EXCL makes the file, so nothing planted there (a link among
    // them) is ever opened, and it is made 0600 before anyone could open it.
    std::string temporary = fileName + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw EFCreateError(fileName);
    struct TTemporary {
        int Fd;
        const std::string& Name;
        bool Renamed = false;
        ~TTemporary() {
            if (Fd >= 0) ::close(Fd);
            if (!Renamed) ::unlink(Name.c_str());
        }
    } file{fd, temporary};
    // The umask may take more than the others' bits; the owner keeps both of its own.
    struct stat info {};
    if (::fstat(fd, &info) != 0 ||
        ((info.st_mode & 07777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0))
        throw EFCreateError(fileName);
    size_t done = 0;
    while (done < bytes.size()) {
        const auto count = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
        if (WriteSome(fd, bytes.data() + done, count) != count) throw EWriteError();
        done += static_cast<size_t>(count);
    }
    // On the disk before it takes the name: a power cut must not leave the name on an empty
    // file.
    if (::fsync(fd) != 0) throw EWriteError();
    const int closed = ::close(file.Fd);
    file.Fd = -1;
    if (closed != 0) throw EWriteError();
    if (::rename(temporary.c_str(), fileName.c_str()) != 0) throw EFCreateError(fileName);
    file.Renamed = true;
    // The new name itself is on the disk once the folder is.
    const auto slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : fileName.substr(0, slash + 1);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace platform
