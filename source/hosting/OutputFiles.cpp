/*
 * Checks that no output is the input or another output, then writes a set of outputs so that a
 * failure leaves the existing files as they were. commit() resolves each output to where its bytes
 * go, fills a Temporary beside each regular-file destination, writes devices and FIFOs in place,
 * and only then renames each temporary over its destination. A Temporary hands its path to the
 * cancellation module while it exists. Its destructor unlinks the file unless moveTo succeeded, so
 * an exception thrown in commit removes every temporary not yet moved.
 */
#include "hosting/OutputFiles.h"

#include "hosting/Cancellation.h"
#include "hosting/MidiRender.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::render
{
namespace
{
    // Single quotes around the full path for error messages; nothing inside is escaped.
    std::string quoted (const juce::File& file) { return "'" + file.getFullPathName().toStdString() + "'"; }

    // True when stat succeeds; stat follows symbolic links, so info describes a link's target.
    bool statOf (const juce::File& file, struct stat& info)
    {
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0;
    }

    // Where the bytes go: a symbolic link's final target, so the link stays
    // a link and its target gets the data. A file not there yet is named by
    // its folder's real path, so two spellings of one new file compare equal.
    juce::File destinationOf (const juce::File& output)
    {
        // realpath resolves every link and relative segment but fails for a path that does not
        // exist, which yields an empty File here; its malloc'd result is released with std::free.
        const auto real = [] (const juce::File& file) -> juce::File
        {
            if (char* resolved = ::realpath (file.getFullPathName().toRawUTF8(), nullptr))
            {
                juce::File target (juce::String::fromUTF8 (resolved));
                std::free (resolved);
                return target;
            }
            return {};
        };
        if (auto target = real (output); target != juce::File())
            return target;
        // A dangling link still names the file to create.
        const auto named = output.isSymbolicLink() ? output.getLinkedTarget() : output;
        // When the file is new, only its folder is resolved and the name is joined to it; if even
        // the folder cannot be resolved, the unresolved name is returned as is.
        const auto folder = real (named.getParentDirectory());
        return folder != juce::File() ? folder.getChildFile (named.getFileName()) : named;
    }

    // When both files exist, device and inode are compared, which also catches hard links;
    // otherwise the resolved destinations are compared, so two names of one new file through a
    // linked folder still match.
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        struct stat sa
        {
        }, sb {};
        if (statOf (a, sa) && statOf (b, sb))
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        return destinationOf (a) == destinationOf (b);
    }

    // Loops because write may take fewer bytes than asked. EINTR retries. A zero return makes no
    // progress and is reported as EIO, so the loop cannot spin.
    void writeAll (int fd, const juce::MemoryBlock& bytes, const juce::File& output)
    {
        const auto* data = static_cast<const char*> (bytes.getData());
        std::size_t done = 0;
        while (done < bytes.getSize())
        {
            const auto written = ::write (fd, data + done, bytes.getSize() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw RenderError ("cannot write " + quoted (output) + ": "
                                   + std::strerror (written < 0 ? errno : EIO));
            done += (std::size_t) written;
        }
    }

    // Owns one descriptor. The destructor closes it without checking, while close() checks the
    // result and leaves -1 behind so the destructor does nothing more.
    class Descriptor
    {
    public:
        explicit Descriptor (int f)
            : fd (f)
        {}
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;

        // Closing can report a failed write (a full disk on some file systems).
        void close (const juce::File& output)
        {
            // std::exchange stores -1 before the call, so the descriptor is never closed twice
            // even when this throws; EINTR is not treated as a failure.
            const int result = ::close (std::exchange (fd, -1));
            if (result != 0 && errno != EINTR)
                throw RenderError ("cannot write " + quoted (output) + ": " + std::strerror (errno));
        }
        int get() const { return fd; }

    private:
        int fd;
    };

    // A temporary beside its destination with a short name of its own (the
    // destination's name may already be as long as a name can be); removed
    // unless it was moved into place.
    class Temporary
    {
    public:
        // mkostemp replaces the six X's with a unique suffix and creates the file exclusively; it
        // needs a writable NUL-terminated buffer, hence the vector copy.
        Temporary (const juce::File& destination, const juce::File& output)
        {
            auto pattern =
                destination.getParentDirectory().getChildFile (".kelvo-XXXXXX").getFullPathName().toStdString();
            std::vector<char> name (pattern.begin(), pattern.end());
            name.push_back (0);
            const int fd = ::mkostemp (name.data(), O_CLOEXEC);
            if (fd < 0)
                throw RenderError ("cannot write " + quoted (output) + ": " + std::strerror (errno));
            path.assign (name.data());
            slot = cancellation::rememberTemporary (path.c_str());
            descriptor = std::make_unique<Descriptor> (fd);
            // mkostemp makes it private; an output gets the usual permissions.
            const mode_t mask = ::umask (0);
            ::umask (mask);
            ::fchmod (fd, 0666 & ~mask);
        }
        ~Temporary()
        {
            // Removes a temporary that was never renamed, including when writing or a later step
            // threw.
            if (! moved)
                ::unlink (path.c_str());
            cancellation::forgetTemporary (slot);
        }
        Temporary (const Temporary&) = delete;
        Temporary& operator= (const Temporary&) = delete;

        void write (const juce::MemoryBlock& bytes, const juce::File& output)
        {
            writeAll (descriptor->get(), bytes, output);
            // fsync makes the data durable before the rename makes it visible; EINVAL, from a file
            // that cannot be synced, is not an error.
            if (::fsync (descriptor->get()) != 0 && errno != EINVAL)
                throw RenderError ("cannot write " + quoted (output) + ": " + std::strerror (errno));
            descriptor->close (output);
        }

        void moveTo (const juce::File& destination, const juce::File& output)
        {
            // The temporary lives in the destination's folder, so rename stays within one file
            // system and swaps the file in one step.
            if (::rename (path.c_str(), destination.getFullPathName().toRawUTF8()) != 0)
                throw RenderError ("cannot write " + quoted (output) + ": " + std::strerror (errno));
            moved = true;
        }

    private:
        std::string path;
        std::unique_ptr<Descriptor> descriptor;
        int slot = -1;
        bool moved = false;
    };
}

// Empty Files are skipped. Each output is compared with the input and with every earlier output,
// so each pair is checked once; when both outputs were given the same name, the message names it
// only once.
void checkOutputs (const juce::File& input, const std::vector<juce::File>& outputs)
{
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        if (outputs[i] == juce::File())
            continue;
        if (sameFile (input, outputs[i]))
            throw RenderError ("refusing to write over the input " + quoted (input) + " (" + quoted (outputs[i])
                               + " is the same file)");
        for (size_t j = 0; j < i; ++j)
            if (outputs[j] != juce::File() && sameFile (outputs[i], outputs[j]))
                throw RenderError ("two outputs would be the same file: " + quoted (outputs[j])
                                   + (outputs[i] == outputs[j] ? std::string() : " and " + quoted (outputs[i])));
    }
}

void OutputSet::add (const juce::File& output, juce::MemoryBlock bytes)
{
    pending.push_back ({ output, std::move (bytes) });
}

void OutputSet::commit()
{
    // A null temporary marks a device or FIFO written in place.
    struct Planned
    {
        const Pending* item;
        juce::File destination;
        std::unique_ptr<Temporary> temporary;   // null: written in place
    };
    std::vector<Planned> plan;

    // First pass: check every item and fill every temporary. No destination changes yet, so a
    // throw here leaves all outputs untouched, and destroying the plan removes the temporaries.
    for (const auto& item : pending)
    {
        const auto destination = destinationOf (item.output);
        struct stat info
        {};
        if (statOf (destination, info) && S_ISDIR (info.st_mode))
            throw RenderError ("cannot write " + quoted (item.output) + ": it is a directory");
        // stat follows links, so this sees the type of the link's target.
        if (statOf (destination, info) && ! S_ISREG (info.st_mode))
        {
            // A device or FIFO: replacing it with a file would break the system's.
            plan.push_back ({ &item, destination, nullptr });
            continue;
        }
        // Checked here to give a specific message before a temporary is created.
        if (! destination.getParentDirectory().isDirectory())
            throw RenderError ("cannot write " + quoted (item.output) + ": no such directory");
        plan.push_back ({ &item, destination, std::make_unique<Temporary> (destination, item.output) });
        plan.back().temporary->write (item.bytes, item.output);
    }

    // Second pass: devices and FIFOs, opened without O_CREAT or O_TRUNC so the existing node is
    // written to, not replaced.
    for (const auto& step : plan)
        if (step.temporary == nullptr)
        {
            Descriptor fd (::open (step.destination.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC));
            if (fd.get() < 0)
                throw RenderError ("cannot write " + quoted (step.destination) + ": " + std::strerror (errno));
            writeAll (fd.get(), step.item->bytes, step.destination);
            fd.close (step.destination);
        }

    // Renames run only after every temporary and every device write has succeeded; a rename
    // already done stays done if a later one throws.
    for (auto& step : plan)
        if (step.temporary != nullptr)
            step.temporary->moveTo (step.destination, step.item->output);
    // Cleared only on success; after a throw the items remain pending.
    pending.clear();
}

void writeSafely (const juce::MemoryBlock& bytes, const juce::File& output)
{
    OutputSet one;
    // add takes its block by value, so the caller's bytes are copied into the set.
    one.add (output, bytes);
    one.commit();
}
}
