// Typing latency, start-up and idle memory of the app from outside, on an X display
// (Xvfb -br), next to xterm and a bare Qt window measured in the same run. Keys are
// pressed with XTest and the window's pixels polled with XShm until they change.
//
// Where a keystroke's time goes in the app (SORREL_TRACE_KEYS=1 prints it per key): the
// first letter into an empty input makes the suggestion list appear, and the rebuild
// that shows it (0.3-1.2 ms) is followed by a frame that paints and flushes the whole
// right pane, 960 x 800, since the list pushes the history up (1.0-1.7 ms). The input
// line paints its own 908 x 22 in a frame before both, 0.3-0.6 ms after the press.
//
// Runs alternate the programs and repeat; figures and ratios are printed, timing never
// makes it fail. Options: --app PATH --bare PATH --rounds N --keys N --floods 0,1,20
// --startups N --only typing|startup.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleepMs(double ms)
{
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

Display *dpy = nullptr;

struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
};

// A region of one window read through shared memory.
class Grabber
{
public:
    Grabber(Window window, Rect rect) : m_window(window), m_rect(rect)
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(dpy, window, &attributes);
        m_image = XShmCreateImage(dpy, attributes.visual, attributes.depth, ZPixmap, nullptr,
                                  &m_shm, rect.w, rect.h);
        m_shm.shmid =
            shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * rect.h, IPC_CREAT | 0600);
        m_shm.shmaddr = m_image->data = static_cast<char *>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        XShmAttach(dpy, &m_shm);
        XSync(dpy, False);
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
    }
    ~Grabber()
    {
        XShmDetach(dpy, &m_shm);
        XDestroyImage(m_image);
        shmdt(m_shm.shmaddr);
    }
    size_t pixels() const { return size_t(m_rect.w) * m_rect.h; }
    bool grab(std::vector<uint32_t> &into)
    {
        into.resize(pixels());
        if (!XShmGetImage(dpy, m_window, m_image, m_rect.x, m_rect.y, AllPlanes))
            return false;
        for (int y = 0; y < m_rect.h; ++y)
            std::memcpy(into.data() + size_t(y) * m_rect.w,
                        m_image->data + size_t(y) * m_image->bytes_per_line, size_t(m_rect.w) * 4);
        return true;
    }

private:
    Window m_window;
    Rect m_rect;
    XImage *m_image = nullptr;
    XShmSegmentInfo m_shm = {};
};

// Errors from a window that went away between two calls are expected here.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

struct Child
{
    pid_t pid = -1;
    Window window = 0;
};

pid_t spawn(const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0); // its shells and their children go with it
        std::vector<char *> argv;
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(Child &child)
{
    if (child.pid <= 0)
        return;
    kill(-child.pid, SIGTERM);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = waitpid(child.pid, nullptr, WNOHANG) == child.pid;
        if (!gone)
            sleepMs(10);
    }
    if (!gone) {
        kill(-child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
    }
    kill(-child.pid, SIGKILL); // what it left behind in its group
    child.pid = -1;
    XSync(dpy, False);
}

std::set<Window> topLevels()
{
    std::set<Window> out;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            out.insert(children[i]);
        XFree(children);
    }
    return out;
}

// The largest new viewable top-level window of at least 300 x 200.
Window findWindow(const std::set<Window> &before)
{
    Window best = 0;
    long bestArea = 0;
    for (Window window : topLevels()) {
        if (before.count(window))
            continue;
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, window, &a) || a.map_state != IsViewable)
            continue;
        if (a.width >= 300 && a.height >= 200 && long(a.width) * a.height > bestArea) {
            best = window;
            bestArea = long(a.width) * a.height;
        }
    }
    return best;
}

Rect windowRect(Window window)
{
    XWindowAttributes a;
    XGetWindowAttributes(dpy, window, &a);
    return {0, 0, a.width, a.height};
}

bool uniform(const std::vector<uint32_t> &px)
{
    return std::all_of(px.begin(), px.end(), [&](uint32_t p) { return p == px.front(); });
}

long changed(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b,
             const std::vector<char> &mask)
{
    long n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i] && !mask[i];
    return n;
}

// Waits until the region has not changed for `quietMs`; leaves the last grab in `cur`.
void settle(Grabber &g, std::vector<uint32_t> &cur, const std::vector<char> &mask, double quietMs,
            double maxMs)
{
    std::vector<uint32_t> next;
    const double start = now();
    double last = start;
    g.grab(cur);
    while (now() - start < maxMs / 1000) {
        sleepMs(4);
        g.grab(next);
        if (changed(next, cur, mask) > 0) {
            cur.swap(next);
            last = now();
        } else if (now() - last >= quietMs / 1000) {
            return;
        }
    }
}

void key(KeySym sym)
{
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XFlush(dpy);
}

void typeText(const std::string &text)
{
    for (char c : text) {
        key(c == '\n' ? XK_Return : XStringToKeysym(std::string(1, c).c_str()));
        sleepMs(15);
    }
}

void click(Window window, int x, int y)
{
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rx, ry, 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XFlush(dpy);
}

long rssKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

struct Startup
{
    double mapped = -1, content = -1;
    long rss = -1;
};

// exec -> window mapped -> first non-uniform pixels; then the idle RSS once it is quiet.
Startup measureStartup(const std::vector<std::string> &command, Child *keep = nullptr)
{
    Startup out;
    const auto before = topLevels();
    const double t0 = now();
    Child child{spawn(command)};
    while (now() - t0 < 20 && !child.window) {
        child.window = findWindow(before);
        if (!child.window)
            sleepMs(1);
    }
    if (child.window) {
        out.mapped = now() - t0;
        Grabber g(child.window, windowRect(child.window));
        std::vector<uint32_t> px;
        while (now() - t0 < 20) {
            if (g.grab(px) && !uniform(px)) {
                out.content = now() - t0;
                break;
            }
            sleepMs(1);
        }
        std::vector<uint32_t> cur;
        settle(g, cur, std::vector<char>(g.pixels()), 700, 5000);
        out.rss = rssKiB(child.pid);
    }
    if (keep && child.window)
        *keep = child;
    else
        stop(child);
    return out;
}

// Keystroke -> at least 4 changed pixels in `rect`, BackSpace between samples. Pixels that
// change on their own (a blinking caret) are learned first and left out.
std::vector<double> measureTyping(Window window, Rect rect, int keys, std::mt19937 &random)
{
    XRaiseWindow(dpy, window);
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    XSync(dpy, False);
    sleepMs(200);
    Grabber g(window, rect);
    std::vector<uint32_t> base, cur;
    std::vector<char> mask(g.pixels());
    g.grab(base);
    for (const double t0 = now(); now() - t0 < 1.2;) {
        sleepMs(4);
        g.grab(cur);
        for (size_t i = 0; i < cur.size(); ++i)
            mask[i] |= cur[i] != base[i];
    }
    std::vector<double> out;
    for (int i = 0; i < keys; ++i) {
        sleepMs(20 + random() % 100);
        settle(g, base, mask, 60, 1500);
        const double start = now();
        key(XK_a);
        bool seen = false;
        while (now() - start < 2) {
            g.grab(cur);
            if (changed(cur, base, mask) >= 4) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (seen)
            out.push_back((now() - start) * 1000);
        settle(g, cur, mask, 60, 1500);
        key(XK_BackSpace);
        settle(g, cur, mask, 60, 1500);
    }
    return out;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[size_t(q * (v.size() - 1) + 0.5)];
}

double median(std::vector<double> v)
{
    return quantile(std::move(v), 0.5);
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Options
{
    std::string app = "sorrel";
    std::string bare = "bench_bare_window";
    int rounds = 3;
    int keys = 40;
    int startups = 3;
    std::vector<int> floods = {0, 1, 20};
    bool typing = true, startup = true;
};

// The app's new-instance button (the sidebar's header, expanded) and its input strip, in
// a window of kWindowSize (src/ui/window/window_setup.h; this program links no Qt).
constexpr int kAddX = 211, kAddY = 25;
const Rect kAppInput{240, 740, 960, 60};

std::vector<double> typeInApp(const Options &o, int floods, std::mt19937 &random)
{
    Child app;
    measureStartup({o.app}, &app);
    if (!app.window)
        return {};
    XSetInputFocus(dpy, app.window, RevertToParent, CurrentTime);
    // Each flood gets an instance of its own; keys then go to one more, idle instance.
    for (int i = 0; i <= floods && floods > 0; ++i) {
        click(app.window, kAddX, kAddY);
        sleepMs(250);
        if (i < floods)
            typeText("yes\n");
        sleepMs(100);
    }
    auto out = measureTyping(app.window, kAppInput, o.keys, random);
    stop(app);
    return out;
}

std::vector<double> typeInXterm(const Options &o, int floods, std::mt19937 &random)
{
    std::vector<Child> flooding;
    for (int i = 0; i < floods; ++i) {
        const std::string at =
            "+" + std::to_string(560 + (i % 4) * 340) + "+" + std::to_string(20 + (i / 4) * 220);
        flooding.push_back(
            {spawn({"xterm", "-fn", "fixed", "-geometry", "50x12" + at, "-e", "yes"})});
    }
    Child xterm;
    measureStartup(
        {"xterm", "-fn", "fixed", "-geometry", "80x24+0+0", "-e", "bash", "--norc", "--noprofile"},
        &xterm);
    std::vector<double> out;
    if (xterm.window)
        out = measureTyping(xterm.window, windowRect(xterm.window), o.keys, random);
    stop(xterm);
    for (auto &child : flooding)
        stop(child);
    return out;
}

void printRow(const char *name, const std::vector<double> &ms, int expected)
{
    std::printf("  %-22s n=%3zu/%-3d p50 %6.2f  p90 %6.2f  p99 %6.2f  max %7.2f ms\n", name,
                ms.size(), expected, quantile(ms, 0.5), quantile(ms, 0.9), quantile(ms, 0.99),
                quantile(ms, 1.0));
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--app")
            o.app = value;
        else if (flag == "--bare")
            o.bare = value;
        else if (flag == "--rounds")
            o.rounds = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--keys")
            o.keys = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--startups")
            o.startups = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--only")
            o.typing = value == "typing", o.startup = value == "startup";
        else if (flag == "--floods") {
            o.floods.clear();
            for (size_t at = 0; at < value.size();) {
                o.floods.push_back(std::atoi(value.c_str() + at));
                const size_t comma = value.find(',', at);
                at = comma == std::string::npos ? value.size() : comma + 1;
            }
        }
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    dpy = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!dpy || !XShmQueryExtension(dpy) ||
        !XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "bench_typing: needs an X display with MIT-SHM and XTEST\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    std::signal(SIGPIPE, SIG_IGN);
    std::mt19937 random(12345);
    std::printf("load average at start: %s\n", loadAverage().c_str());

    // Typing: each round alternates xterm and the app at every flood count.
    std::map<int, std::vector<double>> app, xterm;
    std::map<int, std::vector<double>> ratios; // app p50 / xterm p50, per round
    for (int round = 0; round < o.rounds && o.typing; ++round) {
        for (int floods : o.floods) {
            const auto x = typeInXterm(o, floods, random);
            const auto a = typeInApp(o, floods, random);
            std::printf("round %d, %2d flooding: xterm p50 %.2f ms, app p50 %.2f ms (load %s)\n",
                        round + 1, floods, quantile(x, 0.5), quantile(a, 0.5),
                        loadAverage().c_str());
            std::fflush(stdout);
            xterm[floods].insert(xterm[floods].end(), x.begin(), x.end());
            app[floods].insert(app[floods].end(), a.begin(), a.end());
            if (!x.empty() && !a.empty())
                ratios[floods].push_back(quantile(a, 0.5) / quantile(x, 0.5));
        }
    }
    if (o.typing) {
        std::printf("\nkeystroke -> changed pixels, all rounds (target: app p50 <= 1.2x xterm, "
                    "p99 <= 10 ms idle, <= 16 ms with 20 flooding)\n");
        for (int floods : o.floods) {
            const int expected = o.rounds * o.keys;
            const std::string suffix = floods ? ", " + std::to_string(floods) + " flooding" : "";
            printRow(("xterm" + suffix).c_str(), xterm[floods], expected);
            printRow(("app" + suffix).c_str(), app[floods], expected);
            const auto &r = ratios[floods];
            if (!r.empty())
                std::printf("  %-22s app/xterm p50: median %.2f (min %.2f, max %.2f)\n", "",
                            median(r), *std::min_element(r.begin(), r.end()),
                            *std::max_element(r.begin(), r.end()));
        }
    }

    // Start-up and idle memory: the app and the bare window, alternating.
    if (o.startup) {
        std::vector<double> appStart, bareStart, startRatios, appRss, bareRss;
        for (int i = 0; i < o.startups * o.rounds; ++i) {
            const Startup a = measureStartup({o.app});
            const Startup b = measureStartup({o.bare});
            if (a.content < 0 || b.content < 0)
                continue;
            appStart.push_back(a.content), bareStart.push_back(b.content);
            startRatios.push_back(a.content / b.content);
            appRss.push_back(a.rss / 1024.0), bareRss.push_back(b.rss / 1024.0);
        }
        std::printf("\nstart-up exec -> first content (target: app <= 1.15x bare)\n");
        std::printf("  app   median %.3f s (min %.3f, max %.3f), n=%zu\n", median(appStart),
                    quantile(appStart, 0), quantile(appStart, 1), appStart.size());
        std::printf("  bare  median %.3f s (min %.3f, max %.3f)\n", median(bareStart),
                    quantile(bareStart, 0), quantile(bareStart, 1));
        std::printf("  app/bare: median %.2f (min %.2f, max %.2f)\n", median(startRatios),
                    quantile(startRatios, 0), quantile(startRatios, 1));
        std::printf("idle RSS (target: app <= bare + 10 MB)\n");
        std::printf("  app %.1f MB, bare %.1f MB, difference %.1f MB (medians)\n", median(appRss),
                    median(bareRss), median(appRss) - median(bareRss));
    }
    std::printf("load average at end: %s\n", loadAverage().c_str());
    XCloseDisplay(dpy);
    return 0;
}
