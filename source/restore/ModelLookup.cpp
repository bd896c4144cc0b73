/*
 * Tests the bundled path, then the user's, by file status alone; the model's contents are not read
 * here.
 */
#include "ModelLookup.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace hv
{
namespace
{
bool isFile (const std::string& path)
{
    // The struct keyword is needed because the function stat hides the type's name.
    struct stat info
    {
    };
    return ! path.empty() && access (path.c_str(), F_OK) == 0 && stat (path.c_str(), &info) == 0 && ! S_ISDIR (info.st_mode);
}

std::string parentOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return {};
    // "/tool" gives "/", since an empty result would mean no parent.
    return slash == 0 ? std::string ("/") : path.substr (0, slash);
}
} // namespace

std::string userModelFolder()
{
    // A relative or empty value falls through to HOME.
    if (const char* data = std::getenv ("XDG_DATA_HOME"); data != nullptr && *data == '/')
        return std::string (data) + "/Halvane Studio";
    const char* home = std::getenv ("HOME");
    return std::string (home != nullptr ? home : "") + "/.local/share/Halvane Studio";
}

std::string findRestorerModel (const std::string& executablePath)
{
    // "/opt/app/bin/tool" gives "/opt/app"; "bin/tool" gives an empty string, so bundled stays
    // empty and isFile rejects it.
    const auto contents = parentOf (parentOf (executablePath));
    const auto bundled = contents.empty() ? std::string() : contents + "/Resources/" + restorerModelName;
    if (isFile (bundled))
        return bundled;

    const auto user = userModelFolder() + "/" + restorerModelName;
    if (isFile (user))
        return user;

    throw std::runtime_error ("restorer model not found");
}
} // namespace hv
