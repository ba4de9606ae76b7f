// Every input of fuzz/corpus/<target>/ through its target's entry function:
// the inputs that once found faults, and a few seeds, stay found.
#include "fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Turns the files of each target's corpus folder into one parameterised test per file, which reads
// the bytes and expects the target's entry function to return 0. CorpusFiles supplies both the
// parameters and the list for the check that no target lacks inputs. The two share pointers into
// the target table, so FuzzGetTargets must return the same table on each call.
struct CorpusFile {
    const FuzzTarget *target;
    std::filesystem::path path;
};

std::vector<CorpusFile> CorpusFiles()
{
    std::vector<CorpusFile> files;
    size_t count = 0;
    const FuzzTarget *targets = FuzzGetTargets(&count);
    for (size_t i = 0; i < count; i++) {
        std::filesystem::path folder = std::filesystem::path(QK_SOURCE_DIR) / "fuzz" / "corpus" / targets[i].name;
        std::vector<std::filesystem::path> found;
        // A missing folder adds no files here; EveryTargetHasACorpus then reports that target by
        // name.
        if (std::filesystem::is_directory(folder))
            for (const auto &entry : std::filesystem::directory_iterator(folder))
                if (entry.is_regular_file()) found.push_back(entry.path());
        // Directory order is unspecified, so sorting keeps the test order the same between runs.
        std::sort(found.begin(), found.end());
        for (const auto &p : found) files.push_back({&targets[i], p});
    }
    return files;
}

void PrintTo(const CorpusFile &file, std::ostream *out) { *out << file.target->name << " " << file.path.filename().string(); }

class FuzzCorpus : public testing::TestWithParam<CorpusFile> {};

TEST_P(FuzzCorpus, RunsClean)
{
    // An input that found a fault in a module mended elsewhere waits, named
    // "pending-...", until that mend is here.
    if (GetParam().path.filename().string().rfind("pending-", 0) == 0)
        GTEST_SKIP() << "awaits the mend of the fault it found";
    std::ifstream in(GetParam().path, std::ios::binary);
    // The extra parentheses stop this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(GetParam().target->entry(bytes.data(), bytes.size()), 0);
}

TEST(FuzzCorpus, EveryTargetHasACorpus)
{
    size_t count = 0;
    const FuzzTarget *targets = FuzzGetTargets(&count);
    std::vector<CorpusFile> files = CorpusFiles();
    for (size_t i = 0; i < count; i++)
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const CorpusFile &f) { return f.target == &targets[i]; }))
            << targets[i].name;
}

std::string NameOf(const testing::TestParamInfo<CorpusFile> &info)
{
    std::string name = std::string(info.param.target->name) + "_" + info.param.path.filename().string();
    // Test names may hold only letters, digits and underscores. Files of one target that differ
    // only in punctuation, such as a-b and a_b, would get the same name, which gtest refuses.
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzCorpus, testing::ValuesIn(CorpusFiles()), NameOf);

}  // namespace
