/*
 * Checks component ownership, the string list and the file and memory streams by comparing whole
 * results after each step. Destruction order is read from a log that the test components share.
 * List tests compare complete contents, so both order and duplicates count. Stream tests work on
 * real files in a directory that the fixture makes before each test and removes afterwards, and
 * they check error texts as well as bytes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/classes.h"
#include "platform/exceptions.h"

namespace platform {
namespace {

// --- TComponent ---------------------------------------------------------------------------

class TRecorder : public TComponent {
public:
    TRecorder(TComponent* owner, std::vector<std::string>& log, std::string name)
        : TComponent(owner), FLog(log), FName(std::move(name)) {}
    // This body runs before the base destructor, so a component logs its own name ahead of
    // children freed by TComponent.
    ~TRecorder() override { FLog.push_back(FName); }

private:
    // Held by reference: the log must outlive every recorder, including those freed through their
    // owner.
    std::vector<std::string>& FLog;
    std::string FName;
};

TEST(TComponent, OwnerFreesChildrenInReverseOrderAndForgetsThoseFreedFirst) {
    std::vector<std::string> log;
    auto* root = new TRecorder(nullptr, log, "root");
    auto* a = new TRecorder(root, log, "a");
    // The pointer is not kept because "a" owns the new component and frees it.
    new TRecorder(a, log, "a1");
    auto* b = new TRecorder(root, log, "b");
    new TRecorder(root, log, "c");
    EXPECT_EQ(b->Owner(), root);

    delete b; // freed early: the owner must not free it again
    delete root;
    // "b" comes from the early delete. Then root logs itself and frees its remaining children last
    // to first: "c", then "a", which in turn frees "a1".
    EXPECT_EQ(log, (std::vector<std::string>{"b", "root", "c", "a", "a1"}));
}

// --- TStringList ---------------------------------------------------------------------------

TEST(TStringList, SortedListKeepsAsciiCaseInsensitiveOrderWithDuplicates) {
    TStringList list;
    list.SetSorted(true);
    // Comparison folds letters to upper case, which puts "_" (0x5F) after "Z" (0x5A). Entries
    // equal but for case stay in the order they were added.
    for (const char* s : {"beta", "Alpha", "gamma", "ALPHA", "_x", "Zulu", "alpha"}) list.Add(s);
    EXPECT_EQ(list.Items(),
              (std::vector<std::string>{"Alpha", "ALPHA", "alpha", "beta", "gamma", "Zulu", "_x"}));
    EXPECT_EQ(list.IndexOf("BETA"), 3);
    // Among equal entries the first one is found, here "Alpha" at 0, although the exact spelling
    // stands at 2.
    EXPECT_EQ(list.IndexOf("alpha"), 0);
    EXPECT_EQ(list.IndexOf("delta"), -1);
    EXPECT_EQ(list.Add("Delta"), 4);

    // Changing the comparison sorts the existing items again, now by byte value: capitals, then
    // "_", then small letters.
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("BETA"), -1);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"ALPHA", "Alpha", "Delta", "Zulu", "_x",
                                                      "alpha", "beta", "gamma"}));
    EXPECT_EQ(list.IndexOf("alpha"), 5);
    // A sorted list chooses positions itself, so inserting at a given index is refused.
    EXPECT_THROW(list.Insert(0, "x"), Exception);
}

TEST(TStringList, AddManySortsOnceAndMatchesOneByOneAdds) {
    std::vector<std::string> values;
    // 7919 shares no factor with 500, so each number from 0 to 499 appears once, in scattered
    // order: "file0", "File419" and so on.
    for (int i = 0; i < 500; ++i)
        values.push_back((i % 2 ? "File" : "file") + std::to_string((i * 7919) % 500));
    TStringList batch, single;
    batch.SetSorted(true);
    single.SetSorted(true);
    batch.AddMany(values);
    for (const auto& v : values) single.Add(v);
    EXPECT_EQ(batch.Items(), single.Items());
    // The stored entry is "File499", so both lookups depend on case being ignored.
    EXPECT_EQ(batch.IndexOf("FILE499"), single.IndexOf("file499"));
}

TEST(TStringList, UnsortedIndexOfFindsFirstIgnoringCase) {
    TStringList list;
    list.AddMany({"b", "A", "a"});
    EXPECT_EQ(list.IndexOf("a"), 1);
    list.Insert(0, "x");
    // The list goes from x, b, A, a to x, A, a; Put then replaces "x" without moving anything.
    list.Delete(1);
    list.Put(0, "y");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"y", "A", "a"}));
    EXPECT_THROW(list[3], ERangeError);
    EXPECT_THROW(list.Delete(-1), ERangeError);
}

struct TextCase {
    std::string text;
    std::vector<std::string> lines;
};

TEST(TStringList, SetTextSplitsAtEveryLineEndAndTextJoinsWithCrLf) {
    // "\r\n" is one line end but "\n\r" is two. A final line end adds no empty line, and a zero
    // byte ends the text; that row gives its length of 7 because a plain literal would stop at the
    // zero.
    const TextCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},
        {std::string("a\nb\0c\nd", 7), {"a", "b"}},
        {" x \t", {" x \t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TStringList list;
        // Shows that SetText replaces earlier items instead of adding to them.
        list.Add("old");
        list.SetText(c.text);
        EXPECT_EQ(list.Items(), c.lines);
        // Text ends the last line too, so "a" comes back as "a\r\n".
        std::string joined;
        for (const auto& line : c.lines) joined += line + "\r\n";
        EXPECT_EQ(list.Text(), joined);
    }
}

// --- Streams -------------------------------------------------------------------------------

class StreamFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests running at the same time out of each other's
        // directory.
        FDir = std::filesystem::temp_directory_path() /
               ("qb_streams_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(FDir / "folder");
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Path(const char* name) const { return (FDir / name).string(); }
    std::filesystem::path FDir;
};

// Returns the message of an E thrown by the action. Other exception types pass through and fail
// the test; with none thrown, the placeholder matches no expected text.
template <class E> std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return e.message();
    }
    return "(no exception)";
}

TEST_F(StreamFiles, FileErrorsCarryThePlatformTexts) {
    const std::string missing = Path("missing.txt");
    const std::string folder = Path("folder");
    const std::string inMissingFolder = Path("nowhere/out.txt");

    EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream f(missing, TFileMode::fmOpenRead); }),
              "Cannot open file " + missing);
    // POSIX lets a directory be opened for reading, so a successful open alone is not enough to
    // accept the name.
    EXPECT_EQ(MessageOf<EFOpenError>([&] { ReadFileBytes(folder); }), "Cannot open file " + folder);
    EXPECT_EQ(MessageOf<EFCreateError>([&] { WriteFileBytes(inMissingFolder, "x"); }),
              "Cannot create file " + inMissingFolder);
    EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream f(folder, TFileMode::fmCreate); }),
              "Cannot create file " + folder);

    WriteFileBytes(Path("short.bin"), "abc");
    TFileStream reader(Path("short.bin"), TFileMode::fmOpenRead);
    char buffer[8];
    // The file holds three bytes and four are asked for: ReadBuffer throws on a short read, where
    // Read returns the smaller count.
    EXPECT_EQ(MessageOf<EReadError>([&] { reader.ReadBuffer(buffer, 4); }), "Stream read error");
    EXPECT_EQ(MessageOf<EWriteError>([&] { reader.WriteBuffer("x", 1); }), "Stream write error");
}

TEST_F(StreamFiles, FileStreamWritesReadsSeeksAndTruncatesOnCreate) {
    const std::string name = Path("data.bin");
    // The length is given so that the zero byte does not cut the string short.
    const std::string bytes("he\0llo\r\n", 8);
    {
        TFileStream out(name, TFileMode::fmCreate);
        out.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(out.Size(), 8);
        EXPECT_EQ(out.Position(), 8);
    }
    EXPECT_EQ(ReadFileBytes(name), bytes);
    {
        TFileStream io(name, TFileMode::fmOpenReadWrite);
        io.SetPosition(3);
        char two[2];
        io.ReadBuffer(two, 2);
        EXPECT_EQ(std::string(two, 2), "ll");
        // One before the end of 8 bytes is 7, so the write replaces the last byte and leaves the
        // size at 8.
        EXPECT_EQ(io.Seek(-1, TSeekOrigin::soEnd), 7);
        io.WriteBuffer("!", 1);
        // Cuts the file to "he\0l" and leaves the position at the new end.
        io.SetSize(4);
        EXPECT_EQ(io.Position(), 4);
    }
    EXPECT_EQ(ReadFileBytes(name), std::string("he\0l", 4));
    { TFileStream again(name, TFileMode::fmCreate); }
    EXPECT_EQ(ReadFileBytes(name), "");
}

// The program's own files are never opened through a link, and nothing but a regular file is
// ever emptied: a pipe under the name neither holds the caller nor loses what waits in it.
TEST_F(StreamFiles, OwnFilesFollowNoLinkAndOnlyFilesAreEmptied) {
    const std::string target = Path("target.bin");
    const std::string link = Path("link.bin");
    WriteFileBytes(target, "keep me");
    std::filesystem::create_symlink(target, link);
    for (const TFileMode mode : {TFileMode::fmCreate, TFileMode::fmOpenWrite}) {
        EXPECT_THROW(TFileStream(link, mode, TLinks::NoFollow), EStreamError);
    }
    EXPECT_THROW(WriteFileBytes(link, "x", TLinks::NoFollow), EFCreateError);
    // Creation must be refused before anything is truncated, or the target would be empty by now.
    EXPECT_EQ(ReadFileBytes(target), "keep me");
    // A name the user chose may be a link.
    WriteFileBytes(link, "through the link");
    EXPECT_EQ(ReadFileBytes(target), "through the link");

    const std::string pipe = Path("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // No reader has the pipe open, so an ordinary blocking open for writing would wait here
    // forever.
    EXPECT_THROW(TFileStream(pipe, TFileMode::fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(pipe, TFileMode::fmOpenWrite), EFOpenError);
}

TEST_F(StreamFiles, MemoryStreamBehavesLikeAFileAndRoundTripsThroughOne) {
    TMemoryStream memory;
    memory.WriteBuffer("abcdef", 6);
    memory.SetPosition(2);
    char three[3];
    EXPECT_EQ(memory.Read(three, 3), 3);
    EXPECT_EQ(std::string(three, 3), "cde");
    // Reading three bytes from 2 leaves the position at 5 of 6, so one byte remains; after that
    // Read returns 0 and ReadBuffer throws.
    EXPECT_EQ(memory.Read(three, 3), 1);
    EXPECT_EQ(memory.Read(three, 3), 0);
    EXPECT_THROW(memory.ReadBuffer(three, 1), EReadError);

    // Moves to 8, two past the end. The write then fills the gap with zero bytes, making nine in
    // all.
    memory.Seek(2, TSeekOrigin::soEnd);
    memory.WriteBuffer("z", 1);
    EXPECT_EQ(memory.Data(), std::string("abcdef\0\0z", 9));
    memory.SetSize(3);
    EXPECT_EQ(memory.Position(), 3);

    // The position is at the end here, yet the whole content must be saved.
    memory.SaveToFile(Path("memory.bin"));
    TMemoryStream loaded;
    loaded.LoadFromFile(Path("memory.bin"));
    EXPECT_EQ(loaded.Data(), "abc");
    EXPECT_EQ(loaded.Position(), 0);
    EXPECT_THROW(loaded.LoadFromFile(Path("missing")), EFOpenError);
    // A failed load leaves the earlier content in place.
    EXPECT_EQ(loaded.Data(), "abc");
}

} // namespace
} // namespace platform
