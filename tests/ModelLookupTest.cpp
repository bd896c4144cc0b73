/*
 * Checks which path the restorer model is loaded from and which folder is the user's. SetUp lays
 * out paths in a temporary tree without creating them; the tests then create files or folders with
 * put() and ask the library through find(), or read the user folder directly. The environment
 * variables set in SetUp steer the library into that tree, so they must be in place before a
 * lookup.
 */
#include "restore/ModelLookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
enum class Place
{
    none,
    file,
    folder
};

// With Place::none the parent folder is still created, so a lookup meets an existing but empty
// folder.
void put (const fs::path& path, Place what)
{
    fs::create_directories (path.parent_path());
    if (what == Place::file)
        std::ofstream (path) << "model";
    else if (what == Place::folder)
        fs::create_directories (path);
}

/** A bundle and a user folder in a fresh temporary tree, with HOME and XDG_DATA_HOME pointing there. */
class ModelLookup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart; tests within one process
        // share the name, hence the removal first.
        root = fs::temp_directory_path() / ("halvane-lookup-" + std::to_string (::getpid()));
        fs::remove_all (root);
        // This path is only handed over as text and no test creates the file, so the bundle has to
        // be worked out from the path alone.
        binary = root / "Halvane Studio.vst3/Contents/x86_64-linux/Halvane Studio.so";
        bundled = root / "Halvane Studio.vst3/Contents/Resources/smule_small.onnx";
        user = root / "data/Halvane Studio/smule_small.onnx";
        ::setenv ("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv ("HOME", (root / "home").c_str(), 1);
    }
    void TearDown() override { fs::remove_all (root); }

    // Turns a thrown exception into text, so a found path and a failure can be compared with the
    // same EXPECT_EQ.
    std::string find() const
    {
        try
        {
            return hv::findRestorerModel (binary.string());
        }
        catch (const std::exception& e)
        {
            return std::string ("error: ") + e.what();
        }
    }

    fs::path root, binary, bundled, user;
};
} // namespace

TEST_F (ModelLookup, BundleFirstThenTheUsersFolder)
{
    const struct
    {
        Place inBundle, inUserFolder;
        const char* expected; // "bundle", "user" or the error
    } cases[] = {
        { Place::file, Place::file, "bundle" },
        { Place::none, Place::file, "user" },
        { Place::folder, Place::file, "user" },
        { Place::folder, Place::folder, "error: restorer model not found" },
        { Place::none, Place::none, "error: restorer model not found" },
        { Place::file, Place::none, "bundle" },
    };

    for (const auto& c : cases)
    {
        // Without this, the bundled file from the first row would still be there in the second,
        // which expects "user".
        fs::remove_all (root);
        put (bundled, c.inBundle);
        put (user, c.inUserFolder);
        const std::string expected = c.expected;
        const auto want = expected == "bundle" ? bundled.string() : expected == "user" ? user.string() : expected;
        EXPECT_EQ (find(), want) << (int) c.inBundle << " " << (int) c.inUserFolder;
    }
}

// A failed lookup must not be remembered: the same call succeeds once the file exists.
TEST_F (ModelLookup, AModelPlacedLaterIsFound)
{
    EXPECT_EQ (find(), "error: restorer model not found");
    put (user, Place::file);
    EXPECT_EQ (find(), user.string());
}

TEST_F (ModelLookup, UserFolderFollowsXdgDataHomeOrDefaultsUnderHome)
{
    EXPECT_EQ (hv::userModelFolder(), (root / "data/Halvane Studio").string());
    ::setenv ("XDG_DATA_HOME", "relative/path", 1); // not absolute: ignored, as the XDG rules say
    EXPECT_EQ (hv::userModelFolder(), (root / "home/.local/share/Halvane Studio").string());
    ::unsetenv ("XDG_DATA_HOME");
    EXPECT_EQ (hv::userModelFolder(), (root / "home/.local/share/Halvane Studio").string());
}
