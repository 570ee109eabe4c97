/*
 * Runs a batch. convertBatch starts worker threads; each takes the next input index from a shared
 * atomic counter and builds a command that re-runs this executable on that one file. runConversion
 * starts that command as a child process whose stdout and stderr share one pipe, and registers it
 * with cancellation until it is reaped. A shared mutex lets only one thread at a time print a
 * child's output and update the progress bar, and a shared atomic counts failures to choose the
 * exit code.
 */
#include "render/Batch.h"

#include "hosting/Cancellation.h"
#include "hosting/PluginHost.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

namespace kelvo::render
{
namespace
{
    // What a conversion process of a batch said and how it ended.
    struct ChildRun
    {
        // True only when the child exited normally with status 0.
        bool ok = false;
        // Stdout and stderr together, in the order they were read from the pipe.
        std::string output;
    };

    // Runs one conversion as a process of its own, its output and errors
    // collected together. It is ended if this process is stopped (and ends
    // itself if this process dies).
    ChildRun runConversion (const juce::StringArray& command)
    {
        // argv points into these strings' buffers, so `words` must outlive the spawn and must not
        // change once argv is built.
        std::vector<std::string> words;
        words.reserve ((size_t) command.size());
        for (const auto& word : command)
            words.push_back (word.toStdString());
        std::vector<char*> argv;
        argv.reserve (words.size() + 1);
        for (auto& word : words)
            argv.push_back (word.data());
        // posix_spawn needs argv to end with a null pointer.
        argv.push_back (nullptr);

        int pipe[2] {};
        // O_CLOEXEC keeps children spawned at the same time by other workers from inheriting this
        // pipe; a stray copy of the write end would hold off end-of-file here until that other
        // child exits. dup2 in the child gives fds 1 and 2 without the flag.
        if (::pipe2 (pipe, O_CLOEXEC) != 0)
            return { false, std::string ("kelvo-midi-render: cannot start a conversion: ") + std::strerror (errno) };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Stdin comes from /dev/null, so children never read the terminal.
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
        // The child starts with no signals blocked and default handlers for the three stop
        // signals.
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &stops);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t pid = 0;
        // argv[0] is a full path, so no PATH search is needed. environ carries
        // KELVO_RENDER_PARENT, set by convertBatch.
        const int spawned = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        ::close (pipe[1]);
        if (spawned != 0)
        {
            ::close (pipe[0]);
            return { false,
                     "kelvo-midi-render: cannot start a conversion (" + words[0] + "): " + std::strerror (spawned) };
        }
        // The child is registered between spawn and reaping, so cancellation can reach it.
        const int slot = cancellation::rememberChild (pid);

        ChildRun run;
        char chunk[4096];
        for (;;)
        {
            // Reads until end-of-file or an error, retrying when a signal interrupts the read.
            const auto got = ::read (pipe[0], chunk, sizeof (chunk));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            run.output.append (chunk, (size_t) got);
        }
        ::close (pipe[0]);
        int status = 0;
        // Waits for the child, retrying on EINTR so it is still reaped.
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {}
        cancellation::forgetChild (slot);

        run.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        // A failure with no output gets a message of its own; for example, exit status 3 gives
        // "the conversion failed (exit status 3) and said nothing".
        if (! run.ok && juce::String (run.output).trim().isEmpty())
            run.output = WIFSIGNALED (status) ? "kelvo-midi-render: the conversion was stopped by signal "
                                                    + std::to_string (WTERMSIG (status))
                                              : "kelvo-midi-render: the conversion failed (exit status "
                                                    + std::to_string (WEXITSTATUS (status)) + ") and said nothing";
        return run;
    }
}

int convertBatch (const Arguments& args)
{
    const auto folder = args.options.output;
    // Creates the output folder, and the PNG folder when one was given; an empty File (no
    // --png-dir) is skipped.
    for (const auto& wanted : { folder, args.pngFolder })
        if (wanted != juce::File() && ! wanted.isDirectory() && ! wanted.createDirectory())
            throw RenderError ("cannot make the folder '" + wanted.getFullPathName().toStdString() + "'");

    const auto self = hosting::ownExecutable().getFullPathName();
    // Each conversion dies with this process (see main).
    ::setenv ("KELVO_RENDER_PARENT", std::to_string (::getpid()).c_str(), 1);
    // For example, 3 inputs with no -j on 8 cores gives min(3, 8) = 3 workers; with no inputs it
    // gives 1.
    const int jobs = std::max (
        1, std::min ((int) args.inputs.size(), args.jobs > 0 ? args.jobs : (int) std::thread::hardware_concurrency()));
    std::atomic<size_t> nextJob { 0 };
    std::atomic<int> failures { 0 };
    size_t finished = 0;
    std::mutex printing;
    ProgressBar bar (! args.quiet && isatty (STDERR_FILENO) == 1);

    auto work = [&]
    {
        // nextJob++ is an atomic fetch-and-add, so each index goes to exactly one worker. A worker
        // stops once the index passes the last input.
        for (size_t i = nextJob++; i < args.inputs.size(); i = nextJob++)
        {
            const auto& input = args.inputs[i];
            // Child command: this program, the input, then -o OUTDIR/<name>.mid, followed by the
            // flags in passOn.
            juce::StringArray command {
                self, input.getFullPathName(), "-o",
                folder.getChildFile (input.getFileNameWithoutExtension() + ".mid").getFullPathName()
            };
            command.addArray (args.passOn);
            if (args.pngFolder != juce::File())
                command.addArray (
                    { "--png",
                      args.pngFolder.getChildFile (input.getFileNameWithoutExtension() + ".png").getFullPathName() });
            // Runs outside the lock, so conversions overlap; only printing is serialised.
            const auto run = runConversion (command);
            if (! run.ok)
                ++failures;

            const std::lock_guard<std::mutex> lock (printing);
            // Clears the bar's line before the child's output is printed.
            bar.finish();
            ++finished;
            // Failures go to stderr and are printed even with quiet; successes go to stdout unless
            // quiet.
            auto& stream = run.ok ? std::cout : std::cerr;
            if (! run.ok || ! args.quiet)
                stream << input.getFileName() << ": " << juce::String (run.output).trimEnd() << "\n" << std::flush;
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

    // Both reports run after every worker has joined, so the counts are final.
    if (failures > 0)
        std::cerr << "kelvo-midi-render: " << failures.load() << " of " << args.inputs.size() << " files failed\n";
    else if (! args.quiet)
        std::cout << args.inputs.size() << " files converted into " << folder.getFullPathName() << "\n";
    // 2 if any file failed, else 0.
    return failures > 0 ? 2 : 0;
}
}
