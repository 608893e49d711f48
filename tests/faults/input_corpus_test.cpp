// Replays the inputs the page-scan and queue-file fuzzers keep (fuzz/corpus/page_scan and
// fuzz/corpus/queue_file, found crashes included) through the fuzzers' own checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/input_checks.h"
#include "tests/support/files.h"

namespace {

void ReplayCorpus(const std::string& name,
                  std::string (*problem)(const uint8_t* data, size_t size)) {
    const auto dir = std::filesystem::path(QB_SOURCE_DIR) / "fuzz" / "corpus" / name;
    size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = qbtest::ReadFileBytes(entry.path());
        EXPECT_EQ(problem(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << entry.path().filename();
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no kept inputs in " << dir;
}

TEST(InputCorpus, PageScan) {
    ReplayCorpus("page_scan", &qbfuzz::PageScanProblem);
}

TEST(InputCorpus, QueueFile) {
    ReplayCorpus("queue_file", &qbfuzz::QueueFileProblem);
}

} // namespace
