#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
/** Runs the probe with HALVANE_TRACE set as given (or unset) and returns its standard error. */
std::string runProbe (const char* traceValue)
{
    std::string cmd = traceValue == nullptr ? "env -u HALVANE_TRACE " : std::string ("env HALVANE_TRACE='") + traceValue + "' ";
    cmd += "'" HALVANE_TRACE_PROBE "' 2>&1 >/dev/null";
    std::string out;
    if (FILE* pipe = popen (cmd.c_str(), "r"))
    {
        char chunk[256];
        while (fgets (chunk, sizeof chunk, pipe) != nullptr)
            out += chunk;
        EXPECT_EQ (pclose (pipe), 0);
    }
    return out;
}

std::string withoutAlsaNoise (const std::string& text)
{
    std::string kept, line;
    for (char c : text)
    {
        line += c;
        if (c == '\n')
        {
            if (line.rfind ("[halvane]", 0) == 0)
                kept += line;
            line.clear();
        }
    }
    return kept;
}
} // namespace

TEST (Trace, OffWhenUnsetOrEmpty)
{
    EXPECT_EQ (withoutAlsaNoise (runProbe (nullptr)), "");
    EXPECT_EQ (withoutAlsaNoise (runProbe ("")), "");
    EXPECT_EQ (runProbe (nullptr).find ("[halvane]"), std::string::npos);
}

TEST (Trace, EveryLineInTheHalvaneFormatWhenSet)
{
    const auto out = runProbe ("1");
    EXPECT_EQ (withoutAlsaNoise (out), "[halvane] armed: playing=1 timeline=0 state=0 buffer=8640000 spent=0\n"
                                       "[halvane] capture: start at 0 (free clock)\n");
    EXPECT_EQ (withoutAlsaNoise (runProbe ("no")), withoutAlsaNoise (out)) << "any non-empty value switches it on";
}
