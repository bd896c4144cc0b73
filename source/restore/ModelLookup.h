#pragma once

#include <string>

namespace hv
{
/** File name of the restoration model, wherever it lives. */
inline constexpr const char* restorerModelName = "smule_small.onnx";

/** The user's own model folder: $XDG_DATA_HOME/Halvane Studio, or ~/.local/share/Halvane Studio. */
std::string userModelFolder();

/** Where the restoration model is taken from, for a binary at executablePath: first beside the
    bundle (two folders above the binary, then "Resources"), then the user's model folder.
    Folders named like the model are skipped. Throws std::runtime_error "restorer model not found"
    when neither place holds the file. */
std::string findRestorerModel (const std::string& executablePath);
} // namespace hv
