// Starts a program and prints the milliseconds until the X server maps its first top-level
// window whose title contains the given text, then how much memory the program holds once idle.
//   first_window <title-part> <idle-seconds> <program> [args...]
// It watches the root window for map events, so nothing polls and no extra process competes
// with the program while it starts. Prints "<ms> <VmRSS KiB>" and stops the program.
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int title_matches(xcb_connection_t* c, xcb_window_t w, const char* part)
{
    xcb_intern_atom_reply_t* net = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_NAME"), nullptr);
    int found = 0;
    xcb_atom_t names[2] = {net ? net->atom : xcb_atom_t(XCB_ATOM_NONE), xcb_atom_t(XCB_ATOM_WM_NAME)};
    for (int i = 0; i < 2 && !found; ++i) {
        if (names[i] == XCB_ATOM_NONE)
            continue;
        xcb_get_property_reply_t* p =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, names[i], XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        if (p) {
            const int len = xcb_get_property_value_length(p);
            found = memmem(xcb_get_property_value(p), size_t(len), part, strlen(part)) != nullptr;
            free(p);
        }
    }
    free(net);
    return found;
}

static long rss_kib(pid_t pid)
{
    char path[64], line[256];
    long kib = -1;
    snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kib) == 1)
            break;
    fclose(f);
    return kib;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: first_window <title-part> <idle-seconds> <program> [args...]\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "first_window: no X display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const double start = now_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    double shown = -1;
    xcb_generic_event_t* e;
    while (shown < 0 && (e = xcb_wait_for_event(c))) {
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const xcb_window_t w = (reinterpret_cast<xcb_map_notify_event_t*>(e))->window;
            const double at = now_ms();
            if (title_matches(c, w, argv[1]))
                shown = at - start;
        }
        free(e);
    }
    usleep(useconds_t(std::atof(argv[2]) * 1e6));
    const long rss = rss_kib(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    if (shown < 0)
        return 1;
    printf("%.1f %ld\n", shown, rss);
    return 0;
}
