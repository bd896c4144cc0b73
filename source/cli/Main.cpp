// halvane: the command-line renderer. Restores vocal takes from files with the same restoration,
// voicing and finish as the plug-in, and writes the renditions as 24-bit WAV files (32-bit float
// when a rendition's peaks go past full scale).

#include "cli/Spectrogram.h"
#include "processor/TakeFile.h"
#include "processor/TakeWriter.h"
#include "restore/ModelLookup.h"
#include "signal/Resample.h"
#include "voicing/RenderTake.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <malloc.h>
#include <optional>
#include <unistd.h>
#include <utility>

namespace
{
// Turns the command line into one Options value, finds and loads a single restoration model, then
// takes the input files one after another through reading, resampling, rendering and writing.
// Errors in the arguments or the set-up go through fail, which ends the process with status 2
// before a take is rendered. An error in one file is only counted: the remaining files still run,
// and the exit status becomes 1. Paths of written files go to standard output, while messages and
// progress go to standard error, so a script can read the list of results without filtering it.
const char* const usage = "usage: halvane restore INPUT... [-o DIR] [--mic on|off] [--finish 0..1] [--distance CM]\n"
                          "                      [--mic-model hv87|u67|c800g] [--rate HZ] [--model FILE.onnx] [--max-seconds S]\n"
                          "                      [--spectrogram] [--stages LIST]\n"
                          "\n"
                          "Restores each vocal take and writes, beside it or into DIR, at the input's rate (or HZ):\n"
                          "  NAME.restored.wav  NAME.voiced.wav  NAME.finished.wav  NAME.voiced-finished.wav\n"
                          "and NAME.halvane.wav, the take as heard with the given mic and finish settings.\n"
                          "--spectrogram also draws NAME.spectrogram.png: the input above the take as heard.\n"
                          "--stages runs only the listed stages after the model (reverb,follow,gate,tone,booth,movement,\n"
                          "blocks,pauses,band or none), to measure what each one does; all of them run by default.\n"
                          "Defaults: --mic on --finish 0.5 --distance 15 --mic-model hv87 --max-seconds 180.\n";

// The settings of one run, shared by all its inputs. An empty rate keeps each file's own rate, an
// empty outDir writes beside each input, and an empty model starts the search for an installed
// one. The defaults are repeated in the usage text, so the two must change together.
struct Options
{
    juce::StringArray inputs;
    std::optional<juce::File> outDir;
    bool mic = true;
    double finish = 0.5;
    double distance = 15.0;
    int micIndex = 0;
    std::optional<double> rate;
    std::optional<juce::File> model;
    double maxSeconds = 180.0;
    bool spectrogram = false;
    hv::PipelineStages stages;
};

// Leaves through std::exit, so destructors of the callers' local objects do not run. Being
// noreturn, it lets callers go on as if their check had passed, with no return value to invent.
[[noreturn]] void fail (const juce::String& message)
{
    std::fprintf (stderr, "halvane: %s\n", message.toRawUTF8());
    std::exit (2);
}

double numberArgument (const juce::String& option, const juce::String& text, double lo, double hi)
{
    // The characters are checked first because getDoubleValue reads a leading number and ignores
    // what follows: "48k" would quietly become 48. The check also turns away words such as "nan"
    // and "inf".
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
        fail (option + " needs a number, not \"" + text + "\"");
    const double value = trimmed.getDoubleValue();
    // Both limits are allowed, so --finish accepts exactly 0 and 1. The test is written as a
    // negated "inside the range" because every comparison with NaN is false, which makes NaN fail
    // here as well.
    if (! (value >= lo && value <= hi))
        fail (option + " must be between " + juce::String (lo) + " and " + juce::String (hi));
    return value;
}

// Expects the arguments without the program name, so that args[0] is the command. Options and
// inputs may be mixed in any order; a repeated option replaces its earlier value, while inputs add
// up. It returns only when at least one input was given.
Options parse (const juce::StringArray& args)
{
    if (args.isEmpty() || args[0] != "restore")
        fail (juce::String ("unknown command\n") + usage);

    Options o;
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Takes the argument after the option and moves the loop's own index past it, so that it
        // is not read again as an input. With "restore -o out a.wav", i goes from 1 to 2 here and
        // the loop continues at 3 with a.wav. Call it once per option, since each call consumes
        // another argument.
        auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                fail (a + " needs a value");
            return args[++i];
        };

        if (a == "-o" || a == "--output")
            o.outDir = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (a == "--mic")
        {
            const auto v = value();
            if (v != "on" && v != "off")
                fail ("--mic is on or off");
            o.mic = v == "on";
        }
        else if (a == "--finish")
            o.finish = numberArgument (a, value(), 0.0, 1.0);
        else if (a == "--distance")
            o.distance = numberArgument (a, value(), 2.0, 30.0);
        else if (a == "--mic-model")
        {
            const auto v = value().toLowerCase();
            const juce::StringArray names { "hv87", "u67", "c800g" };
            // The position in this list is the index handed on to hv::Voicing, so the order of the
            // names must agree with the numbering there. An unknown name gives -1.
            o.micIndex = names.indexOf (v);
            if (o.micIndex < 0)
                fail ("--mic-model is hv87, u67 or c800g");
        }
        else if (a == "--rate")
            o.rate = numberArgument (a, value(), 8000.0, 384000.0);
        else if (a == "--model")
            o.model = juce::File::getCurrentWorkingDirectory().getChildFile (value());
        else if (a == "--max-seconds")
            o.maxSeconds = numberArgument (a, value(), 1.0, 3600.0);
        else if (a == "--spectrogram")
            o.spectrogram = true;
        else if (a == "--stages")
        {
            // For measuring what each stage after the model adds: only the named ones run.
            const auto names = juce::StringArray::fromTokens (value(), ",", "");
            const juce::StringArray known { "reverb",   "follow", "gate",   "tone", "booth",
                                            "movement", "blocks", "pauses", "band", "none" };
            for (const auto& n : names)
                if (! known.contains (n.trim()))
                    fail ("--stages takes a comma-separated list of reverb, follow, gate, tone, booth, movement, blocks, "
                          "pauses, band (or none)");
            auto has = [&] (const char* n) { return names.contains (n); };
            // The values are matched by position, so their order must follow that of
            // hv::PipelineStages. The word "none" is not asked for here: given alone, it leaves
            // all nine false.
            o.stages = { has ("reverb"),   has ("follow"), has ("gate"),   has ("tone"), has ("booth"),
                         has ("movement"), has ("blocks"), has ("pauses"), has ("band") };
        }
        else if (a == "-h" || a == "--help")
        {
            std::fputs (usage, stdout);
            std::exit (0);
        }
        else if (a.startsWith ("-"))
            fail ("unknown option " + a + "\n" + usage);
        else
            o.inputs.add (a);
    }
    if (o.inputs.isEmpty())
        fail (juce::String ("no input files\n") + usage);
    return o;
}

/** Progress on standard error: a bar on a terminal, whole percentages on a pipe or log. */
class ProgressReport
{
public:
    explicit ProgressReport (juce::String label) : name (std::move (label)), terminal (isatty (STDERR_FILENO) != 0) {}

    // Cuts the fraction down to a whole percentage and prints only when that changes, so frequent
    // calls do not flood a log. The starting value of -1 lets 0% through. For example, 0.456 shows
    // 45% and fills 45 * 30 / 100 = 13 of the 30 cells.
    void show (float fraction)
    {
        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0f));
        if (percent == lastPercent)
            return;
        lastPercent = percent;

        if (terminal)
        {
            const int filled = percent * 30 / 100;
            // The carriage return draws each bar over the previous one. The line keeps its length,
            // 30 cells and a padded percentage, so no old characters are left behind.
            std::fprintf (stderr, "\r%s [%s%s] %3d%%", name.toRawUTF8(), juce::String::repeatedString ("#", filled).toRawUTF8(),
                          juce::String::repeatedString (".", 30 - filled).toRawUTF8(), percent);
        }
        else
            std::fprintf (stderr, "%s: %d%%\n", name.toRawUTF8(), percent);
        std::fflush (stderr);
    }

    // Ends the bar's line, so that the next message does not start beside it. On a pipe each
    // percentage already ended its own line.
    void done()
    {
        if (terminal)
            std::fputs ("\n", stderr);
    }

private:
    juce::String name;
    bool terminal;
    int lastPercent = -1;
};

/** Restores one file; returns false (after saying why) when it could not. */
bool restoreFile (const juce::File& input, const Options& o, hv::Restorer& restorer, const juce::Array<juce::File>& allInputs)
{
    const auto name = input.getFileNameWithoutExtension();
    auto take = readTakeFile (input, o.maxSeconds);
    if (take.error.isNotEmpty())
    {
        std::fprintf (stderr, "halvane: %s\n", take.error.toRawUTF8());
        return false;
    }
    if (take.truncated)
        std::fprintf (stderr,
                      "halvane: %s is longer than %g s; only its first %g s are restored (--max-seconds raises the limit)\n",
                      input.getFileName().toRawUTF8(), o.maxSeconds, o.maxSeconds);

    if (take.replaced > 0)
        std::fprintf (stderr, "halvane: %s holds %zu NaN or infinite sample%s; restored with silence in their place\n",
                      input.getFileName().toRawUTF8(), take.replaced, take.replaced == 1 ? "" : "s");

    // From here on this is the only rate that counts: the render, the WAV files and the
    // spectrogram all use it. A 44.1 kHz file with --rate 48000 is resampled before the
    // restoration and written at 48 kHz.
    const double rate = o.rate.value_or (take.rate);
    // The file's own samples are let go once they are at the working rate.
    auto source = hv::resample (std::exchange (take.mono, {}), take.rate, rate);

    ProgressReport progress (name);
    // Only the picture needs the input again; otherwise it is let go before the take set is built.
    const auto set = hv::renderTake (
        restorer, o.spectrogram ? source : std::exchange (source, {}), rate,
        [&] {
            return hv::Voicing { o.micIndex, o.distance };
        },
        [&] (float p)
        {
            progress.show (p);
            return true;
        },
        o.stages);
    progress.done();

    const auto dir = o.outDir.value_or (input.getParentDirectory());
    // All five are written whatever the settings; only the last depends on --mic and --finish. The
    // spectrogram below picks the take as heard as outputs[4], so keep its place when adding an
    // entry.
    const std::pair<const char*, std::vector<float>> outputs[] = {
        { ".restored.wav", set.restored },
        { ".voiced.wav", set.voiced },
        { ".finished.wav", set.finished },
        { ".voiced-finished.wav", set.voicedFinished },
        { ".halvane.wav", hv::asHeard (set, o.mic, o.finish) },
    };

    bool ok = true;
    for (const auto& [suffix, samples] : outputs)
    {
        const auto file = dir.getChildFile (name + suffix);
        // Protects inputs still waiting their turn as well as those already read. With "restore
        // a.wav a.restored.wav", rendering a.wav would otherwise replace the second input before
        // it is read. The other renditions are still written, but the file counts as failed.
        if (allInputs.contains (file))
        {
            std::fprintf (stderr, "halvane: not writing %s: it is one of the inputs\n", file.getFullPathName().toRawUTF8());
            ok = false;
            continue;
        }
        const auto format = writeTakeWav (file, samples.data(), samples.size(), rate);
        if (format == TakeWavFormat::failed)
        {
            std::fprintf (stderr, "halvane: cannot write %s\n", file.getFullPathName().toRawUTF8());
            ok = false;
            continue;
        }
        if (format == TakeWavFormat::float32)
            std::fprintf (stderr, "halvane: %s is a 32-bit float WAV: its peaks go past full scale, which 24-bit would clip\n",
                          file.getFileName().toRawUTF8());
        std::printf ("%s\n", file.getFullPathName().toRawUTF8());
    }

    if (o.spectrogram)
    {
        const auto file = dir.getChildFile (name + ".spectrogram.png");
        // The input check comes first, so the picture is not drawn over an input. The source still
        // holds its samples here because the render was given a copy when a spectrogram was asked
        // for.
        if (allInputs.contains (file) || ! hv::writeSpectrogram (file, source, outputs[4].second, rate, input.getFileName()))
        {
            std::fprintf (stderr, "halvane: cannot write %s\n", file.getFullPathName().toRawUTF8());
            ok = false;
        }
        else
            std::printf ("%s\n", file.getFullPathName().toRawUTF8());
    }
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    // The finish chain's spectral stages still allocate and free spectra of tens of megabytes
    // per segment; glibc maps and unmaps each one, and the page faults cost about 6 s of a
    // 3-minute take. Keeping freed blocks in the heap avoids that here. (A plug-in does not
    // change its host's allocator; there the stages must reuse their buffers instead.)
    mallopt (M_MMAP_THRESHOLD, 256 << 20);
    // Lets free keep up to 512 MiB at the top of the heap instead of returning it to the system,
    // which would bring the page faults back with the next segment.
    mallopt (M_TRIM_THRESHOLD, 512 << 20);
    // Threads share at most two arenas. With more, each could hold on to its own store of freed
    // blocks and the memory in use would grow.
    mallopt (M_ARENA_MAX, 2);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    const auto options = parse (args);

    // An existing folder counts as success. Checking before the model is loaded reports a bad path
    // at once.
    if (options.outDir && ! options.outDir->createDirectory())
        fail ("cannot create " + options.outDir->getFullPathName());

    std::string modelPath;
    try
    {
        // A path given with --model skips the search, so a wrong one shows up only when the model
        // is loaded below.
        modelPath = options.model
                        ? options.model->getFullPathName().toStdString()
                        : hv::findRestorerModel (
                            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString());
    }
    catch (const std::exception& e)
    {
        fail (juce::String (e.what()) + " (looked beside the program and in " + hv::userModelFolder() + "; --model chooses one)");
    }
    std::fprintf (stderr, "halvane: restoration model %s\n", modelPath.c_str());

    // Declared outside the try block because every file uses this one instance, which means the
    // model is loaded only once.
    std::unique_ptr<hv::Restorer> restorer;
    try
    {
        restorer = std::make_unique<hv::Restorer> (modelPath);
    }
    catch (const std::exception& e)
    {
        fail (juce::String ("cannot load the restoration model: ") + e.what());
    }

    // The whole list is resolved before the first render, since restoreFile compares each output
    // with all the inputs, including later ones.
    juce::Array<juce::File> inputs;
    for (const auto& path : options.inputs)
        inputs.add (juce::File::getCurrentWorkingDirectory().getChildFile (path));

    int failures = 0;
    for (const auto& input : inputs)
    {
        // Keeps an exception within its own file; renditions already written stay on disk.
        try
        {
            if (! restoreFile (input, options, *restorer, inputs))
                ++failures;
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "halvane: %s: %s\n", input.getFileName().toRawUTF8(), e.what());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
