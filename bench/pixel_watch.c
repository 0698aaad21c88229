/*
 * Times what a click changes on the screen, for bench/real-window.mjs.
 *
 *   pixel-watch QUIET_MS TIMEOUT_MS X,Y,W,H [X,Y,W,H ...] -- click
 *   pixel-watch QUIET_MS TIMEOUT_MS X,Y,W,H [X,Y,W,H ...] -- COMMAND [ARGS...]
 *
 * Takes each screen region as it is, clicks the left button where the pointer stands (the XTest
 * request that `xdotool click 1` sends, made here so that the clock starts at the click and not
 * at a process start) or runs COMMAND, and reads the regions back from the X server as fast as
 * it can. For each region it prints one line "<first> <last>": milliseconds from the click (or
 * from just before COMMAND started) to the first reading that
 * differs from the region before the click, and to the last reading that differed from the one
 * before it (the region settled once nothing changed for QUIET_MS, or TIMEOUT_MS passed).
 * -1 -1 for a region that never changed. Readings are whole-region copies (XGetImage on the
 * root window), so a change is the first frame the X server shows, whoever drew it.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_REGIONS 8

struct region {
    int x, y, w, h;
    char* before;   /* the region before the click */
    char* previous; /* the last reading */
    size_t size;  /* buffer size */
    size_t bytes; /* bytes of one reading */
    double first, last;
};

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* One reading of a region into `out`; 0 on failure. */
static int grab(Display* d, Window root, struct region* r, char* out) {
    XImage* img = XGetImage(d, root, r->x, r->y, (unsigned)r->w, (unsigned)r->h, AllPlanes, ZPixmap);
    if (!img) return 0;
    size_t size = (size_t)img->bytes_per_line * (size_t)img->height;
    if (size > r->size) size = r->size;
    memcpy(out, img->data, size);
    r->bytes = size;
    XDestroyImage(img);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: pixel-watch QUIET_MS TIMEOUT_MS X,Y,W,H... -- COMMAND...\n");
        return 2;
    }
    double quiet = atof(argv[1]), timeout = atof(argv[2]);
    struct region regions[MAX_REGIONS];
    int n = 0, i = 3;
    for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
        if (n == MAX_REGIONS) return 2;
        struct region* r = &regions[n++];
        if (sscanf(argv[i], "%d,%d,%d,%d", &r->x, &r->y, &r->w, &r->h) != 4 || r->w <= 0 || r->h <= 0) return 2;
        r->size = (size_t)r->w * (size_t)r->h * 4 + 64;
        r->before = calloc(1, r->size);
        r->previous = calloc(1, r->size);
        r->first = r->last = -1;
    }
    if (i >= argc - 1 || n == 0) return 2;
    char** command = &argv[i + 1];

    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "pixel-watch: no display\n");
        return 1;
    }
    Window root = DefaultRootWindow(d);
    size_t largest = 0;
    for (int k = 0; k < n; k++) {
        if (!grab(d, root, &regions[k], regions[k].before)) return 1;
        memcpy(regions[k].previous, regions[k].before, regions[k].size);
        if (regions[k].size > largest) largest = regions[k].size;
    }
    char* reading = malloc(largest);

    pid_t child = -1;
    double t0;
    if (strcmp(command[0], "click") == 0) {
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
        t0 = now_ms();
    } else {
        t0 = now_ms();
        child = fork();
        if (child == 0) {
            execvp(command[0], command);
            _exit(127);
        }
    }
    double last_change = t0;
    for (;;) {
        double t = now_ms();
        int changed_now = 0;
        for (int k = 0; k < n; k++) {
            struct region* r = &regions[k];
            if (!grab(d, root, r, reading)) continue;
            if (r->first < 0 && memcmp(reading, r->before, r->bytes) != 0) r->first = t - t0;
            if (memcmp(reading, r->previous, r->bytes) != 0) {
                if (r->first >= 0) r->last = t - t0;
                memcpy(r->previous, reading, r->bytes);
                changed_now = 1;
            }
        }
        if (changed_now) last_change = t;
        int all_seen = 1;
        for (int k = 0; k < n; k++) all_seen &= regions[k].first >= 0;
        if (all_seen && t - last_change >= quiet) break;
        if (t - t0 >= timeout) break;
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    for (int k = 0; k < n; k++) printf("%.2f %.2f\n", regions[k].first, regions[k].last);
    XCloseDisplay(d);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
