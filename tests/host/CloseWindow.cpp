// Closes a window the way a window manager's close button does: waits up to
// WAIT seconds for a window titled TITLE, leaves it HOLD seconds, then sends
// it WM_DELETE_WINDOW; exits 0 if it found one. Start it before the app: it
// makes the protocol atoms, which a bare X server (no window manager) lacks
// and an app only looks up when it starts, and holds its connection so the
// server keeps them; it prints "ready" once they exist. With COLOUR (RRGGBB) it first prints how many of the
// window's pixels have that colour ("pixels N"); with MIN as well it looks
// again every 100 ms, for up to WAIT seconds, until at least MIN have it.
//   usage: kelvo-close-window TITLE WAIT HOLD [COLOUR [MIN]]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
// Other clients' windows come and go while the tree is walked; a window gone
// between listing and reading is simply skipped (Xlib's default handler
// would end the program).
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// Counts the windows titled `title` (the last one found in `match`); sends
// each WM_DELETE_WINDOW unless protocols is 0.
int findOrClose (Display* display, Window window, const char* title, Atom protocols, Atom deleteWindow,
                 Window* match = nullptr)
{
    int found = 0;
    // The title's bytes, whatever their declared encoding (JUCE writes UTF-8).
    XTextProperty name {};
    if (XGetWMName (display, window, &name) != 0 && name.value != nullptr)
    {
        const bool matches = name.nitems == std::strlen (title) && std::memcmp (name.value, title, name.nitems) == 0;
        found += matches ? 1 : 0;
        if (matches && match != nullptr)
            *match = window;
        if (matches && protocols != 0)
        {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) deleteWindow;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent (display, window, False, NoEventMask, &event);
        }
        XFree (name.value);
    }

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
            found += findOrClose (display, children[i], title, protocols, deleteWindow, match);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}
}

int main (int argc, char** argv)
{
    if (argc < 4 || argc > 6)
    {
        std::fprintf (stderr, "usage: kelvo-close-window TITLE WAIT HOLD [COLOUR [MIN]]\n");
        return 2;
    }
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "kelvo-close-window: no X display\n");
        return 2;
    }
    XSetErrorHandler (ignoreXErrors);
    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    XInternAtom (display, "WM_TAKE_FOCUS", False);
    XSync (display, False);
    // The atoms exist now: the app may start.
    std::printf ("ready\n");
    std::fflush (stdout);

    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration<double> (std::atof (argv[2]));
    bool appeared = false;
    while (! appeared && steady_clock::now() < deadline)
    {
        appeared = findOrClose (display, DefaultRootWindow (display), argv[1], 0, 0) > 0;
        if (! appeared)
            std::this_thread::sleep_for (milliseconds (100));
    }
    if (! appeared)
    {
        std::fprintf (stderr, "kelvo-close-window: no window titled '%s'\n", argv[1]);
        XCloseDisplay (display);
        return 1;
    }

    std::this_thread::sleep_for (duration<double> (std::atof (argv[3])));

    if (argc >= 5)
    {
        Window window = 0;
        findOrClose (display, DefaultRootWindow (display), argv[1], 0, 0, &window);
        const unsigned long colour = std::strtoul (argv[4], nullptr, 16);
        const long wanted = argc == 6 ? std::atol (argv[5]) : 0;
        const auto giveUp = steady_clock::now() + duration<double> (std::atof (argv[2]));
        long count = 0;
        for (;;)
        {
            count = 0;
            XWindowAttributes attributes {};
            if (window != 0 && XGetWindowAttributes (display, window, &attributes) != 0)
                if (XImage* image = XGetImage (display, window, 0, 0, (unsigned) attributes.width,
                                               (unsigned) attributes.height, AllPlanes, ZPixmap))
                {
                    for (int y = 0; y < attributes.height; ++y)
                        for (int x = 0; x < attributes.width; ++x)
                            count += (XGetPixel (image, x, y) & 0xffffffUL) == colour ? 1 : 0;
                    XDestroyImage (image);
                }
            if (count >= wanted || steady_clock::now() > giveUp)
                break;
            std::this_thread::sleep_for (milliseconds (100));
        }
        std::printf ("pixels %ld\n", count);
        std::fflush (stdout);
    }
    const int found = findOrClose (display, DefaultRootWindow (display), argv[1], protocols, deleteWindow);
    XSync (display, False);
    XCloseDisplay (display);
    return found > 0 ? 0 : 1;
}
