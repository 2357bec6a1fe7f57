#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>

#include "store/OutputFile.h"

namespace {

namespace fs = std::filesystem;
using zarn::FolderOfFile;

class TempFolder {
public:
    TempFolder()
    {
        char name[] = "/tmp/zarn-output-XXXXXX";
        m_path = ::mkdtemp(name) ? name : "";
    }
    ~TempFolder() { fs::remove_all(m_path); }
    fs::path operator/(const char* name) const { return m_path / name; }

private:
    fs::path m_path;
};

// The folder that is synced must be the one that holds the new entry.
TEST(FolderOfFile, FollowsLinksToWhereTheEntryIs)
{
    TempFolder tmp;
    fs::create_directory(tmp / "d1");
    fs::create_directory(tmp / "d2");
    fs::create_directory_symlink(tmp / "d2", tmp / "d1" / "dirlink");
    std::ofstream(tmp / "d2" / "real.bin").put('x');
    fs::create_symlink(tmp / "d2" / "real.bin", tmp / "d1" / "link");
    const std::string d2 = fs::canonical(tmp / "d2").string();

    EXPECT_EQ(FolderOfFile((tmp / "d1" / "link").c_str()), d2);
    EXPECT_EQ(FolderOfFile((tmp / "d1" / "dirlink" / "real.bin").c_str()), d2);
    EXPECT_EQ(FolderOfFile((tmp / "d2" / "real.bin").c_str()), d2);
}

TEST(FolderOfFile, FallsBackToThePathsOwnFolder)
{
    EXPECT_EQ(FolderOfFile("/no/such/folder/file"), "/no/such/folder");
    EXPECT_EQ(FolderOfFile("no-such-file-here"), ".");
    EXPECT_EQ(FolderOfFile("/no-such-file-in-root"), "/");
}

} // namespace
