// Closes a window the way a window manager's close button does: waits up to
// WAIT seconds for a window titled TITLE, leaves it HOLD seconds, then sends
// it WM_DELETE_WINDOW; exits 0 if it found one. Start it before the app: it
// makes the protocol atoms, which a bare X server (no window manager) lacks
// and an app only looks up when it starts, and holds its connection so the
// server keeps them.
//   usage: kelvo-close-window TITLE WAIT HOLD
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

// Counts the windows titled `title`; sends each WM_DELETE_WINDOW unless protocols is 0.
int findOrClose (Display* display, Window window, const char* title, Atom protocols, Atom deleteWindow)
{
    int found = 0;
    // The title's bytes, whatever their declared encoding (JUCE writes UTF-8).
    XTextProperty name {};
    if (XGetWMName (display, window, &name) != 0 && name.value != nullptr)
    {
        const bool matches = name.nitems == std::strlen (title) && std::memcmp (name.value, title, name.nitems) == 0;
        found += matches ? 1 : 0;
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
            found += findOrClose (display, children[i], title, protocols, deleteWindow);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}
}

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: kelvo-close-window TITLE WAIT HOLD\n");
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
    const int found = findOrClose (display, DefaultRootWindow (display), argv[1], protocols, deleteWindow);
    XSync (display, False);
    XCloseDisplay (display);
    return found > 0 ? 0 : 1;
}
