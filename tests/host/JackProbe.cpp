// A JACK test client for the headless app. Its "out" port plays a raw mono
// float32 file (silence until SIGUSR1, then the file from the start of the
// next cycle, then silence); its "midi_in" port records MIDI with
// frame times counted from the first frame of the file. After the file and
// the tail it prints one line per message ("FRAME B0 B1 B2") and exits 0;
// the xruns the server reported meanwhile go to stderr ("xruns N").
//   usage: kelvo-jack-probe RAW_F32 TAIL_SECONDS [CLIENT_NAME (kelvo-probe)]
// It exits 1 with a message if JACK is not running or the file is unreadable.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
struct Message
{
    long long frame;
    int size;
    std::array<unsigned char, 3> bytes;
};

std::atomic<bool> go { false };
std::vector<float> file;
long long tailFrames = 0;
jack_port_t* out = nullptr;
jack_port_t* midiIn = nullptr;

// Audio thread state.
long long played = -1;   // frames of the file played so far; -1 before it starts
std::array<Message, 65536> messages;
std::atomic<int> messageCount { 0 };
std::atomic<bool> finished { false };
std::atomic<int> xruns { 0 };

int onXrun (void*)
{
    ++xruns;
    return 0;
}

extern "C" void onSignal (int) { go.store (true); }

int process (jack_nframes_t frames, void*)
{
    auto* audio = static_cast<float*> (jack_port_get_buffer (out, frames));
    auto* midi = jack_port_get_buffer (midiIn, frames);
    if (played < 0 && go.load())
        played = 0;
    const long long start = played;
    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        const long long at = played < 0 ? -1 : played + i;
        audio[i] = at >= 0 && at < (long long) file.size() ? file[(size_t) at] : 0.0f;
    }
    if (played >= 0)
    {
        const auto count = jack_midi_get_event_count (midi);
        for (uint32_t e = 0; e < count; ++e)
        {
            jack_midi_event_t event;
            const int n = messageCount.load();
            if (jack_midi_event_get (&event, midi, e) != 0 || n == (int) messages.size())
                continue;
            Message m { start + event.time, (int) std::min<size_t> (event.size, 3), {} };
            for (int b = 0; b < m.size; ++b)
                m.bytes[(size_t) b] = event.buffer[b];
            messages[(size_t) n] = m;
            messageCount.store (n + 1);
        }
        played += frames;
        if (played >= (long long) file.size() + tailFrames)
            finished.store (true);
    }
    return 0;
}
}

int main (int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::cerr << "usage: kelvo-jack-probe RAW_F32 TAIL_SECONDS [CLIENT_NAME]\n";
        return 2;
    }
    std::ifstream in (argv[1], std::ios::binary);
    float sample = 0.0f;
    while (in.read (reinterpret_cast<char*> (&sample), sizeof sample))
        file.push_back (sample);
    if (file.empty())
    {
        std::cerr << "kelvo-jack-probe: cannot read '" << argv[1] << "'\n";
        return 1;
    }
    std::signal (SIGUSR1, onSignal);

    jack_status_t status {};
    // A name of the caller's: JACK2 names a client's socket after the client
    // and the user, not the server, so two runs side by side (each on a
    // server of its own) must not open clients of the same name at once.
    auto* client = jack_client_open (argc == 4 ? argv[3] : "kelvo-probe", JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::cerr << "kelvo-jack-probe: no JACK server\n";
        return 1;
    }
    tailFrames = (long long) (std::atof (argv[2]) * jack_get_sample_rate (client));
    out = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    midiIn = jack_port_register (client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, process, nullptr);
    jack_set_xrun_callback (client, onXrun, nullptr);
    jack_activate (client);

    // Waits as long as it takes: the script that runs it sets the limit.
    while (! finished.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    jack_deactivate (client);
    jack_client_close (client);
    std::cerr << "xruns " << xruns.load() << "\n";

    for (int i = 0; i < messageCount.load(); ++i)
    {
        const auto& m = messages[(size_t) i];
        std::printf ("%lld", m.frame);
        for (int b = 0; b < m.size; ++b)
            std::printf (" %d", m.bytes[(size_t) b]);
        std::printf ("\n");
    }
    return 0;
}
