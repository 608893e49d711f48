// Component ownership, string lists and streams of the runtime library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class TComponent;
// The platform's method pointer with a sender; fired only when set.
using TNotifyEvent = std::function<void(TComponent* Sender)>;

// Owned-component base: a component created with an owner is destroyed by that owner
// (children in reverse order of creation) unless it was destroyed first.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    // True once the destructor has begun (csDestroying).
    bool Destroying() const { return FDestroying; }

protected:
    // Derived destructors call this first so that events are not fired while tearing down.
    void BeginDestroy() { FDestroying = true; }

private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
    bool FDestroying = false;
};

// Ordered list of byte strings. Sorted lists keep ASCII case-insensitive order and accept
// duplicates; Find/IndexOf compare without regard to ASCII case, as the platform does.
class TStringList {
public:
    TStringList() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int index) const; // range-checked
    const std::string& Strings(int index) const { return (*this)[index]; }
    void Put(int index, const std::string& value); // range-checked
    int Add(const std::string& value);             // returns the index
    void Insert(int index, const std::string& value);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    int IndexOf(const std::string& value) const; // -1 when absent
    void AddStrings(const TStringList& other);
    void Assign(const TStringList& other) { FItems = other.FItems; }
    // Fills the list from many lines at once (one sort at the end when Sorted).
    void AddMany(std::vector<std::string> values);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    bool CaseSensitive() const { return FCaseSensitive; }
    // A sorted list is sorted again under the new comparison.
    void SetCaseSensitive(bool value);

    // Every line followed by CR LF; setting splits at CR LF, LF or CR, and a NUL byte ends the
    // text as it does on the platform. A line end at the very end adds no empty line.
    std::string Text() const;
    void SetText(const std::string& text);

    const std::vector<std::string>& Items() const { return FItems; }
    std::vector<std::string>::const_iterator begin() const { return FItems.begin(); }
    std::vector<std::string>::const_iterator end() const { return FItems.end(); }

protected:
    std::vector<std::string> FItems;

private:
    void Sort();
    bool FSorted = false;
    bool FCaseSensitive = false;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads or writes up to `count` bytes; returns how many moved.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    // All of `count`, or EReadError / EWriteError.
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t value) { Seek(value, TSeekOrigin::soBeginning); }
    int64_t Size();
    virtual void SetSize(int64_t value) = 0;
};

// File open modes: create (or truncate) for writing, or open an existing file.
enum class TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

// Whether the last part of a file's name may be a symbolic link. The program's own files (a
// download's .part, the header and page files) never follow one: a link planted under such a
// name would have the download write into whatever it points to.
enum class TLinks { Follow, NoFollow };

// Creating raises EFCreateError "Cannot create file %s"; opening raises
// EFOpenError "Cannot open file %s". Anything but a regular file is refused, and never emptied
// first. The file is closed by the destructor.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, TFileMode mode, TLinks links = TLinks::Follow);
    ~TFileStream() override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t value) override;
    const std::string& FileName() const { return FFileName; }
    // The open file's descriptor, for calls that move data to it without a buffer.
    int Handle() const { return FHandle; }

private:
    std::string FFileName;
    int FHandle = -1;
};

class TMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t value) override;
    const std::string& Data() const { return FData; }
    void Clear() {
        FData.clear();
        FPosition = 0;
    }
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

private:
    std::string FData;
    int64_t FPosition = 0;
};

// Whole-file helpers (the file is opened for this one operation and closed again).
std::string ReadFileBytes(const std::string& fileName); // EFOpenError
// At most the first `most` bytes of the file; `whole` tells whether they are all of it. The
// rest of a large file is never read. EFOpenError, EReadError.
std::string ReadFileStart(const std::string& fileName, size_t most, bool& whole);
void WriteFileBytes(const std::string& fileName, const std::string& bytes,
                    TLinks links = TLinks::Follow); // EFCreateError, EWriteError
// Writes `bytes` as the file `fileName`, readable and writable by its owner alone from the
// moment it exists, whatever the process's umask: into a new file beside it, which then takes
// the name. A crash leaves the old file or the new one, whole; a symbolic link under the name
// is itself replaced, never the file it points to. EFCreateError, EWriteError.
void ReplaceOwnerOnlyFile(const std::string& fileName, const std::string& bytes);

} // namespace platform
