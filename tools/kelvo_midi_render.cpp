// Turns a recording into a MIDI file with the very module a DAW loads.
//   kelvo-midi-render INPUT -o OUTPUT.mid [--block N] [--set ID=VALUE ...]
//                     [--plugin BUNDLE] [--print-notes] [--quiet]
//   kelvo-midi-render INPUT... -o OUTDIR/ [-j N] [same options]
//   kelvo-midi-render --version | --help

#include "Cancellation.h"
#include "MidiRender.h"
#include "TranscribeFile.h"
#include "OutputFiles.h"
#include "PianoRoll.h"
#include "PluginHost.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace
{
// --help writes this to stdout and exits with 0.
void printUsage (std::ostream& out)
{
    out << "usage: kelvo-midi-render INPUT -o OUTPUT.mid [--block N] [--set ID=VALUE ...]\n"
           "                         [--plugin BUNDLE] [--print-notes] [--quiet]\n"
           "       kelvo-midi-render INPUT... -o OUTDIR/ [-j N] [the same options]\n"
           "  INPUT           a mono or stereo WAV, AIFF, FLAC, Ogg Vorbis or MP3 file\n"
           "  -o OUTPUT.mid   the Standard MIDI File to write\n"
           "  -o OUTDIR/      a folder: each INPUT becomes OUTDIR/<its name>.mid\n"
           "  -j N            convert N files at once (default: the number of cores)\n"
           "  --block N       host block size in samples (default 512; --live only)\n"
           "  --set ID=VALUE  set a parameter, e.g. --set octave=-1 --set pitchbend_range=0\n"
           "  --plugin BUNDLE the Kelvo MIDI.vst3 or .lv2 to load (default: the installed VST3)\n"
           "  --print-notes   list every note found\n"
           "  --csv NOTES.csv also write the notes as CSV (onset, offset, note, frequency)\n"
           "  --png ROLL.png  also draw a piano roll of the result (--png-dir DIR/ in a batch)\n"
           "  --live          what a DAW receives, as it arrives (the default)\n"
           "  --notes         a file for editing: the recording transcribed offline, one note per\n"
           "                  held pitch where it sounds, velocity from its attack, no bend\n"
           "  --bpm N         state a tempo of N beats a minute in the file (a DAW shows bars); times unchanged\n"
           "  --bends         with --notes: each note's pitch curve as pitch bend (for expressive export)\n"
           "  --no-controllers  with --notes: kept for old scripts (such files carry no controllers)\n"
           "  --quiet         print nothing but errors\n"
           "  --version       print the tool's and the plug-in's versions\n"
           "  --              what follows is input files, even if it starts with '-'\n";
}

// The tool's version and the version of the plug-in it would load.
void printVersion (const juce::File& plugin)
{
    // Prints one of three outcomes: no default bundle (an empty File), a path that describes
    // nothing, or the first description's name, version and vendor.
    std::cout << "kelvo-midi-render " << KELVO_TOOL_VERSION << "\n";
    const auto descriptions = kelvo::hosting::describeBundle (plugin);
    if (plugin == juce::File())
        std::cout << "plug-in: " << kelvo::hosting::noDefaultBundleMessage() << "\n";
    else if (descriptions.isEmpty())
        std::cout << "plug-in: none found at " << plugin.getFullPathName() << "\n";
    else
        std::cout << "plug-in: " << descriptions[0]->name << " " << descriptions[0]->version << " ("
                  << descriptions[0]->manufacturerName << ") at " << plugin.getFullPathName() << "\n";
}

bool isValidUtf8 (const char* text)
{
    // Checks every byte up to the terminator.
    return juce::CharPointer_UTF8::isValidString (text, (int) std::strlen (text));
}

// A name as it can be shown: bytes that are not printable ASCII as \xNN.
std::string escaped (const char* text)
{
    // For example, a tab byte is shown as \x09. code holds the backslash, the x, two hex digits
    // and the terminator.
    std::string shown;
    for (const auto* c = reinterpret_cast<const unsigned char*> (text); *c != 0; ++c)
    {
        if (*c >= 0x20 && *c < 0x7f)
        {
            shown += (char) *c;
            continue;
        }
        char code[5];
        std::snprintf (code, sizeof (code), "\\x%02x", *c);
        shown += code;
    }
    return shown;
}

// Holds what parse() found. options drives a single conversion, and passOn rebuilds the options
// for each child process of a batch.
struct Arguments
{
    kelvo::render::Options options;
    std::vector<juce::File> inputs;
    juce::String outputText;    // as given: a trailing '/' asks for a folder
    juce::StringArray passOn;   // the options each conversion of a batch gets
    juce::File pngFolder;       // --png-dir: a piano roll per file of a batch
    int jobs = 0;               // 0: the number of cores
    bool toFolder = false;
    bool forEditing = false;   // --notes: one note per held pitch, no bend
    bool blockGiven = false;
    bool keepControllers = true;
    bool printNotes = false;
    bool quiet = false;
};

// Walks argv once, then checks how the options combine. Any conflict throws RenderError. --help
// exits at once, and --version exits once the loop ends.
Arguments parse (int argc, char* argv[])
{
    Arguments args;
    // Set before the loop, so --plugin overrides it and --version reports whichever bundle wins.
    args.options.plugin = kelvo::hosting::defaultBundle();
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    bool haveInput = false, haveOutput = false, wantVersion = false, onlyInputs = false;
    // Records options already seen, for once() and for the --live/--notes conflict.
    std::set<juce::String> given;

    for (int i = 1; i < argc; ++i)
    {
        // Arguments are UTF-8 (paths such as café.wav), not Latin-1; a name
        // that is not cannot be carried through to an output's name.
        if (! isValidUtf8 (argv[i]))
            throw kelvo::render::RenderError ("'" + escaped (argv[i]) + "' is not valid UTF-8; rename the file (for example with convmv)");
        const auto arg = juce::String::fromUTF8 (argv[i]);
        // An option that takes one value says so when it is given twice,
        // rather than silently taking the last.
        const auto once = [&] (const juce::String& name)
        {
            if (! given.insert (name).second)
                throw kelvo::render::RenderError (name.toStdString() + " is given twice");
        };
        // Consumes the following argument by advancing i, and rejects a missing, non-UTF-8 or
        // empty value.
        auto next = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                throw kelvo::render::RenderError (arg.toStdString() + " needs a value");
            if (! isValidUtf8 (argv[i + 1]))
                throw kelvo::render::RenderError ("'" + escaped (argv[i + 1]) + "' is not valid UTF-8; use another name");
            auto value = juce::String::fromUTF8 (argv[++i]);
            if (value.isEmpty())
                throw kelvo::render::RenderError (arg.toStdString() + " needs a value, not an empty one");
            return value;
        };

        // A lone "-" counts as an input name, and after "--" every argument does. An empty
        // argument does not start with '-', so it lands here and is rejected.
        if (onlyInputs || arg == "-" || ! arg.startsWith ("-"))
        {
            if (arg.isEmpty())
                throw kelvo::render::RenderError ("an input file name is empty");
            args.inputs.push_back (cwd.getChildFile (arg));
            haveInput = true;
        }
        else if (arg == "--")
            onlyInputs = true;
        else if (arg == "-o" || arg == "--output")
        {
            // -o and --output share one key, so mixing them still counts as giving it twice.
            once ("-o");
            args.outputText = next();
            args.options.output = cwd.getChildFile (args.outputText);
            haveOutput = true;
        }
        else if (arg == "--csv")
        {
            once (arg);
            args.options.csv = cwd.getChildFile (next());
        }
        else if (arg == "--notes" || arg == "--live")
        {
            // Only the other mode conflicts. Repeating the same mode is allowed.
            if (given.count (arg == "--notes" ? "--live" : "--notes") != 0)
                throw kelvo::render::RenderError ("--live and --notes: choose one");
            given.insert (arg);
            args.forEditing = arg == "--notes";
            args.passOn.add (arg);
        }
        else if (arg == "--bpm")
        {
            once (arg);
            const auto text = next();
            char* end = nullptr;
            // strtod must consume the whole text, so "120x" fails. The negated range test also
            // rejects NaN.
            const double bpm = std::strtod (text.toRawUTF8(), &end);
            if (text.isEmpty() || end == nullptr || *end != 0 || ! (bpm >= 20.0 && bpm <= 400.0))
                throw kelvo::render::RenderError ("--bpm takes a tempo from 20 to 400 beats a minute, not '" + text.toStdString() + "'");
            args.options.bpm = bpm;
            args.passOn.addArray ({ "--bpm", text });
        }
        else if (arg == "--bends")
        {
            args.options.noteBends = true;
            args.passOn.add (arg);
        }
        else if (arg == "--no-controllers")
        {
            args.keepControllers = false;
            args.passOn.add (arg);
        }
        else if (arg == "--png")
        {
            once (arg);
            args.options.png = cwd.getChildFile (next());
        }
        else if (arg == "--png-dir")
        {
            once (arg);
            args.pngFolder = cwd.getChildFile (next());
        }
        else if (arg == "-j" || arg == "--jobs")
        {
            once ("-j");
            const auto text = next();
            // Accepts digits only, from 1 to 4 of them. "0" fails the value check and "10000"
            // fails the length check.
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 4 || text.getIntValue() < 1)
                throw kelvo::render::RenderError ("-j takes a number of files to convert at once (1 or more)");
            args.jobs = text.getIntValue();
        }
        else if (arg == "--block")
        {
            once (arg);
            const auto text = next();
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 8)
                throw kelvo::render::RenderError ("--block takes a whole number of samples");
            args.options.blockSize = text.getIntValue();
            args.blockGiven = true;
            args.passOn.addArray ({ "--block", text });
        }
        else if (arg == "--set")
        {
            // --set may repeat. Each setting is parsed now, so bad text fails before any
            // conversion starts.
            const auto text = next();
            args.options.settings.push_back (kelvo::parseSettingText (text));
            args.passOn.addArray ({ "--set", text });
        }
        else if (arg == "--plugin")
        {
            once (arg);
            args.options.plugin = cwd.getChildFile (next());
        }
        else if (arg == "--print-notes")
        {
            args.printNotes = true;
            args.passOn.add (arg);
        }
        else if (arg == "--quiet")
        {
            args.quiet = true;
            args.passOn.add (arg);
        }
        else if (arg == "-h" || arg == "--help")
        {
            printUsage (std::cout);
            std::exit (0);
        }
        else if (arg == "--version")
            wantVersion = true;
        else
            throw kelvo::render::RenderError ("unknown option " + arg.toStdString());
    }

    // Handled after the loop, so it reports the bundle from --plugin wherever that appears, and it
    // wins over a missing input or output.
    if (wantVersion)
    {
        printVersion (args.options.plugin);
        std::exit (0);
    }
    if (! haveInput || ! haveOutput)
        throw kelvo::render::RenderError ("need an input file and -o OUTPUT.mid");
    if (args.options.plugin == juce::File())
        throw kelvo::render::RenderError (kelvo::hosting::noDefaultBundleMessage().toStdString());
    // Every conversion of a batch loads the very bundle this one found.
    args.passOn.addArray ({ "--plugin", args.options.plugin.getFullPathName() });

    // "-o out/" asks for a folder even if it does not exist yet, and "-o out" does too when out is
    // already a directory.
    args.toFolder = args.outputText.endsWith ("/") || args.options.output.isDirectory();
    if (! args.keepControllers && ! args.forEditing)
        throw kelvo::render::RenderError ("--no-controllers goes with --notes");
    // The live file is what a host with this block size receives; the file
    // for editing is placed by the analysis alone, one chunk per block.
    if (args.options.noteBends && ! args.forEditing)
        throw kelvo::render::RenderError ("--bends goes with --notes (the live file always bends)");
    if (args.blockGiven && args.forEditing)
        throw kelvo::render::RenderError ("--block goes with --live; --notes places notes by the analysis, not the host's blocks");
    // Tied to --notes, in line with the comment on the --bends check.
    args.options.blockPerChunk = args.forEditing;
    if (args.toFolder && (args.options.csv != juce::File() || args.options.png != juce::File()))
        throw kelvo::render::RenderError ("--csv and --png name one file each; with -o OUTDIR/ use --png-dir DIR/");
    if (! args.toFolder && args.pngFolder != juce::File())
        throw kelvo::render::RenderError ("--png-dir goes with -o OUTDIR/; for one file use --png ROLL.png");
    if (args.inputs.size() > 1 && ! args.toFolder)
        throw kelvo::render::RenderError ("several inputs need a folder to write to: -o OUTDIR/");
    // For example, a/song.wav and b/song.flac would both write song.mid, so the clash is rejected
    // before any work starts.
    if (args.toFolder)
    {
        // Each input becomes OUTDIR/<name>.mid; two inputs must not claim one file.
        std::map<juce::String, juce::File> claimed;
        for (const auto& input : args.inputs)
        {
            const auto name = input.getFileNameWithoutExtension() + ".mid";
            if (const auto it = claimed.find (name); it != claimed.end())
                throw kelvo::render::RenderError ("'" + it->second.getFullPathName().toStdString() + "' and '"
                                                  + input.getFullPathName().toStdString() + "' would both write " + name.toStdString());
            claimed[name] = input;
        }
    }
    // A batch ignores this and walks args.inputs itself.
    args.options.input = args.inputs.front();
    return args;
}

std::string noteName (int number)
{
    // Uses sharps, shows the octave, and counts middle C as octave 4, so note 60 is "C4".
    return juce::MidiMessage::getMidiNoteName (number, true, true, 4).toStdString();
}

// Drawn on stderr when it is a terminal, once a render has run for half a
// second (short files finish before that and print no bar).
class ProgressBar
{
public:
    // The 500 ms wait before drawing counts from construction.
    explicit ProgressBar (bool enabled)
        : shown (enabled),
          started (juce::Time::getMillisecondCounterHiRes())
    {}
    ~ProgressBar() { finish(); }

    // Clears the bar's line, so what is printed next starts on a clean line.
    void finish()
    {
        // The 60 spaces cover the 40-column bar, its brackets and the percentage. Clearing shown
        // also makes later update() calls draw nothing.
        if (drawn)
            std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;
        drawn = false;
        shown = false;
    }

    void update (double fraction)
    {
        // The percentage truncates, and the bar redraws only when it changes. For example, 0.456
        // gives 45%, which fills 18 of the 40 columns.
        const int percent = (int) (fraction * 100.0);
        if (! shown || percent == lastPercent || juce::Time::getMillisecondCounterHiRes() - started < 500.0)
            return;
        lastPercent = percent;
        drawn = true;
        const int filled = percent * 40 / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), ' ') << "] "
                  << percent << "%" << std::flush;
    }

private:
    bool shown;
    double started;
    bool drawn = false;
    int lastPercent = -1;
};
}

// What a conversion process of a batch said and how it ended.
struct ChildRun
{
    bool ok = false;
    std::string output;
};

// Runs one conversion as a process of its own, its output and errors
// collected together. It is ended if this process is stopped (and ends
// itself if this process dies).
ChildRun runConversion (const juce::StringArray& command)
{
    // words owns the strings, so the char pointers in argv stay valid through the spawn. argv ends
    // with a null pointer as exec requires.
    std::vector<std::string> words;
    words.reserve ((size_t) command.size());
    for (const auto& word : command)
        words.push_back (word.toStdString());
    std::vector<char*> argv;
    argv.reserve (words.size() + 1);
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    int pipe[2] {};
    // Close-on-exec keeps both ends out of other children spawned by other worker threads. The
    // child still gets the write end, because duplicates made by dup2 do not carry that flag.
    if (::pipe2 (pipe, O_CLOEXEC) != 0)
        return { false, std::string ("kelvo-midi-render: cannot start a conversion: ") + std::strerror (errno) };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // stdin comes from /dev/null, and stdout and stderr share the pipe, so their text arrives
    // interleaved.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, pipe[1], 2);
    // The child handles the stop signals itself, whatever this thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, stops;
    sigemptyset (&none);
    sigemptyset (&stops);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&stops, signal);
    // The child starts with an empty signal mask and default handling for SIGINT, SIGTERM and
    // SIGHUP.
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &stops);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // posix_spawn does not search PATH, so command[0] must be a usable path, such as the full path
    // convertBatch passes.
    const int spawned = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (pipe[1]);
    if (spawned != 0)
    {
        ::close (pipe[0]);
        return { false, "kelvo-midi-render: cannot start a conversion (" + words[0] + "): " + std::strerror (spawned) };
    }
    // Registers the pid so cancellation can end the child. The slot is what forgetChild() needs
    // afterwards.
    const int slot = kelvo::render::cancellation::rememberChild (pid);

    ChildRun run;
    char chunk[4096];
    // Reads until end-of-file or an error, retrying reads that a signal interrupted. End-of-file
    // comes only because this process closed its copy of the write end above.
    for (;;)
    {
        const auto got = ::read (pipe[0], chunk, sizeof (chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.output.append (chunk, (size_t) got);
    }
    ::close (pipe[0]);
    int status = 0;
    // Retries the wait when a signal interrupts it.
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    kelvo::render::cancellation::forgetChild (slot);

    // Only a normal exit with status 0 counts as success, and death by signal is a failure. A
    // failing child that printed nothing still gets a message.
    run.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    if (! run.ok && juce::String (run.output).trim().isEmpty())
        run.output = WIFSIGNALED (status) ? "kelvo-midi-render: the conversion was stopped by signal " + std::to_string (WTERMSIG (status))
                                          : "kelvo-midi-render: the conversion failed (exit status " + std::to_string (WEXITSTATUS (status)) + ") and said nothing";
    return run;
}

// A batch: every input is converted by a process of its own (this same
// program, one file each), up to `jobs` at a time. One bad file does not
// stop the others; the exit code says whether any failed.
int convertBatch (const Arguments& args)
{
    const auto folder = args.options.output;
    // Creates the output folder and any --png-dir folder before any child starts.
    for (const auto& wanted : { folder, args.pngFolder })
        if (wanted != juce::File() && ! wanted.isDirectory() && ! wanted.createDirectory())
            throw kelvo::render::RenderError ("cannot make the folder '" + wanted.getFullPathName().toStdString() + "'");

    const auto self = kelvo::hosting::ownExecutable().getFullPathName();
    // Each conversion dies with this process (see main).
    ::setenv ("KELVO_RENDER_PARENT", std::to_string (::getpid()).c_str(), 1);
    // For example, 3 inputs on 8 cores with no -j give 3 workers. The outer max keeps at least 1
    // when hardware_concurrency() returns 0.
    const int jobs = std::max (1, std::min ((int) args.inputs.size(), args.jobs > 0 ? args.jobs : (int) std::thread::hardware_concurrency()));
    std::atomic<size_t> nextJob { 0 };
    std::atomic<int> failures { 0 };
    size_t finished = 0;
    std::mutex printing;
    ProgressBar bar (! args.quiet && isatty (STDERR_FILENO) == 1);

    auto work = [&]
    {
        // Each worker takes the next index from the shared counter and stops once it runs past the
        // inputs, so each file is converted once.
        for (size_t i = nextJob++; i < args.inputs.size(); i = nextJob++)
        {
            const auto& input = args.inputs[i];
            // passOn already carries --plugin, so every child loads the bundle chosen here.
            juce::StringArray command { self, input.getFullPathName(), "-o",
                                        folder.getChildFile (input.getFileNameWithoutExtension() + ".mid").getFullPathName() };
            command.addArray (args.passOn);
            if (args.pngFolder != juce::File())
                command.addArray ({ "--png", args.pngFolder.getChildFile (input.getFileNameWithoutExtension() + ".png").getFullPathName() });
            const auto run = runConversion (command);
            if (! run.ok)
                ++failures;

            // The lock guards finished, the bar and the streams, so each file's report prints as
            // one block.
            const std::lock_guard<std::mutex> lock (printing);
            bar.finish();
            ++finished;
            // Failures always go to stderr, and successes go to stdout unless --quiet is given.
            auto& stream = run.ok ? std::cout : std::cerr;
            if (! run.ok || ! args.quiet)
                stream << input.getFileName() << ": " << juce::String (run.output).trimEnd() << "\n"
                       << std::flush;
            bar.update ((double) finished / (double) args.inputs.size());
        }
    };

    std::vector<std::thread> workers;
    workers.reserve ((size_t) jobs);
    for (int w = 0; w < jobs; ++w)
        workers.emplace_back (work);
    for (auto& worker : workers)
        worker.join();
    bar.finish();

    if (failures > 0)
        std::cerr << "kelvo-midi-render: " << failures.load() << " of " << args.inputs.size() << " files failed\n";
    else if (! args.quiet)
        std::cout << args.inputs.size() << " files converted into " << folder.getFullPathName() << "\n";
    // Exits with 2 when any file failed, even if the others succeeded.
    return failures > 0 ? 2 : 0;
}

int main (int argc, char* argv[])
{
    kelvo::hosting::silenceAlsaMessages();
    // In a batch child, the parent's pid comes from the variable convertBatch sets. It is then
    // removed so it does not pass further on.
    kelvo::render::cancellation::install();
    if (const char* parent = std::getenv ("KELVO_RENDER_PARENT"))
    {
        kelvo::render::cancellation::dieWithParent ((pid_t) std::atol (parent));
        ::unsetenv ("KELVO_RENDER_PARENT");
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    try
    {
        // May exit on its own for --help or --version. Otherwise a folder output goes to the batch
        // path.
        const auto args = parse (argc, argv);
        if (args.toFolder)
            return convertBatch (args);

        ProgressBar bar (! args.quiet && isatty (STDERR_FILENO) == 1);

        const auto showProgress = [&bar] (double f) { bar.update (f); };
        kelvo::render::TranscribedFile transcribed;
        // --notes transcribes the recording offline. --live renders it through the plug-in, and
        // transcribed stays default-constructed. heard reaches the piano roll only for --notes.
        if (args.forEditing)
            transcribed = kelvo::render::transcribeFile (args.options, showProgress);
        const auto result = args.forEditing ? std::move (transcribed.result) : kelvo::render::render (args.options, showProgress);
        const kelvo::render::HeardPitch heard { transcribed.track, transcribed.frameSeconds };
        bar.finish();
        const double bendRange = kelvo::render::bendRangeOf (args.options.settings);
        for (const auto& warning : result.warnings)
            std::cerr << "kelvo-midi-render: warning: " << warning << "\n";
        // The MIDI, the picture and the note list land together or not at all.
        kelvo::render::OutputSet outputs;
        // The MIDI file is built from the sample rate, the bend range as a whole number of
        // semitones, and the --bpm tempo.
        outputs.add (args.options.output, kelvo::render::midiFileBytes (result.midi, result.sampleRate, (int) bendRange, args.options.bpm));
        if (args.options.png != juce::File())
            outputs.add (args.options.png, kelvo::render::pianoRollPng (result, args.options.input.getFileName(), bendRange,
                                                                           args.forEditing ? &heard : nullptr));
        if (args.options.csv != juce::File())
        {
            const auto csv = kelvo::render::notesAsCsv (result.notes);
            outputs.add (args.options.csv, juce::MemoryBlock (csv.data(), csv.size()));
        }
        outputs.commit();

        // --quiet returns only after the files are committed.
        if (args.quiet)
            return 0;

        if (args.printNotes && ! result.notes.empty())
            std::cout << "   onset    length  note       velocity\n";
        if (args.printNotes)
            for (const auto& n : result.notes)
                std::cout << juce::String (n.onset, 3).paddedLeft (' ', 8) << " s  "
                          << juce::String (n.offset - n.onset, 3).paddedLeft (' ', 7) << " s  "
                          << juce::String (noteName (n.number)).paddedRight (' ', 4) << " (" << n.number << ")  velocity "
                          << n.velocity << "\n";

        std::cout << result.notes.size() << " notes";
        if (! result.notes.empty())
        {
            // Starts at the opposite extremes, so the first note sets both low and high.
            int low = 127, high = 0;
            for (const auto& n : result.notes)
                low = std::min (low, n.number), high = std::max (high, n.number);
            std::cout << ", range " << noteName (low) << " to " << noteName (high);
        }
        // Reports the input as mono when it has one channel and as stereo otherwise.
        std::cout << ", " << juce::String (result.duration, 2) << " s of " << (result.channels == 1 ? "mono" : "stereo")
                  << " audio at " << (int) result.sampleRate << " Hz, " << result.midi.getNumEvents() << " MIDI messages -> "
                  << args.options.output.getFullPathName() << "\n";
        return 0;
    }
    catch (const kelvo::render::RenderError& e)
    {
        std::cerr << "kelvo-midi-render: " << e.what() << " (--help for usage)\n";
        return 2;
    }
    catch (const kelvo::SettingError& e)
    {
        std::cerr << "kelvo-midi-render: " << e.what() << " (--help for usage)\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "kelvo-midi-render: " << e.what() << "\n";
        return 1;
    }
}
