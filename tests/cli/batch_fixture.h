// The command-line tests' fixture: a working folder and a destination folder of their own,
// queue files in the window's format, the lines the program prints for finished entries, and an
// environment that names no proxy unless the test does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/tls_fixture.h"

namespace qbtest {

// A host name that cannot exist: its first label is longer than 63 characters, so the lookup
// fails before any query leaves the machine.
inline const std::string UnknownHost(70, 'q');

using TEnvironment = std::map<std::string, std::optional<std::string>>;

// The test's own environment must not choose a proxy or a trust store for the program: each
// test sets the ones it means.
inline TEnvironment NetworkEnvironment(const TEnvironment& wanted = {}) {
    TEnvironment environment;
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        environment[name] = std::nullopt;
    }
    for (const auto& [name, value] : wanted) environment[name] = value;
    return environment;
}

class BatchTest : public ::testing::Test {
protected:
    BatchTest()
        : Work(qbtest::MakeTempDir("qb-cli-work-")), Dest(qbtest::MakeTempDir("qb-cli-dest-")) {}
    ~BatchTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(Work, ignored);
        std::filesystem::remove_all(Dest, ignored);
    }

    // A queue file in the window's own format: every entry followed by CR LF.
    std::string QueueFile(const std::vector<std::string>& entries,
                          const std::string& name = "queue.txt") {
        std::ofstream out(Work / name, std::ios::binary);
        for (const std::string& entry : entries) out << entry << "\r\n";
        return (Work / name).string();
    }

    std::string Target(const std::string& name) const { return (Dest / name).string(); }

    std::string OkLine(const std::string& url, const std::string& name, size_t size) const {
        return "ok " + url + " -> " + Target(name) + " (" + std::to_string(size) + " bytes)";
    }

    // The size of NAME.part in the destination folder; -1 while there is none.
    int64_t PartSize(const std::string& name) const {
        std::error_code error;
        const auto size = std::filesystem::file_size(Dest / (name + ".part"), error);
        return error ? -1 : static_cast<int64_t>(size);
    }

    std::vector<std::string> DestFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dest)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The options of a run that downloads into `dest` (by default Dest) and ends by itself.
    std::vector<std::string> Batch(std::vector<std::string> options,
                                   const std::filesystem::path& dest = {}) const {
        options.insert(options.begin(), {"--dest", (dest.empty() ? Dest : dest).string()});
        options.insert(options.end(), {"--download", "--quit"});
        return options;
    }

    std::filesystem::path Work;
    std::filesystem::path Dest;
};

// A batch whose https servers hold certificates made once for the suite by its own test CA.
class CertifiedBatchTest : public BatchTest {
protected:
    static void SetUpTestSuite() { Certificates = new TTestCertificates; }
    static void TearDownTestSuite() {
        delete Certificates;
        Certificates = nullptr;
    }

    std::string CaFile() const { return Certificates->CaFile().string(); }

    inline static TTestCertificates* Certificates = nullptr;
};

} // namespace qbtest
