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
 *
 * With PIXEL_WATCH_FRAMES=1 in the environment, the summary is followed by the timeline: a line
 * "click <epoch ms>" (wall clock at the click, to line it up with a page's own clock), then one
 * line per changed reading, "frame <region> <ms> <x>,<y>,<w>,<h> <pixels>": the time, the box of
 * the pixels that differ from the reading before (relative to the region) and how many differ,
 * then "damage <ms> <x>,<y>,<w>,<h>" for every rectangle the X server drew on the screen (its
 * DAMAGE extension: what a program repainted, also where the pixels came out the same, so a
 * slow frame shows how much was painted), and last "readings <count>", how many times all
 * regions were read. PIXEL_WATCH_DUMP=<dir> also writes every changed reading there as
 * <region>-<ms>.ppm.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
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
    int stride;   /* bytes per line of a reading */
    double first, last;
};

/* One changed reading, for the timeline. */
struct frame {
    int region;
    double t;
    int x0, y0, x1, y1;
    long pixels;
};
#define MAX_FRAMES 4096
static struct frame frames[MAX_FRAMES];
static int frame_count;

/* One rectangle the X server drew, for the timeline. */
struct damage {
    double t;
    short x, y;
    unsigned short w, h;
};
#define MAX_DAMAGE 16384
static struct damage damages[MAX_DAMAGE];
static int damage_count;

/* Takes the damage reports that have arrived; `t0` is the click. */
static void drain_damage(Display* d, int damage_event, double t0, double (*now)(void)) {
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != damage_event + XDamageNotify || damage_count == MAX_DAMAGE) continue;
        const XDamageNotifyEvent* de = (const XDamageNotifyEvent*)&e;
        damages[damage_count++] = (struct damage){now() - t0, de->area.x, de->area.y, de->area.width, de->area.height};
    }
}

/* Records how `now` differs from `before`: the box of differing pixels and their number. */
static void note_frame(const struct region* r, int k, double t, const char* before, const char* now) {
    if (frame_count == MAX_FRAMES) return;
    struct frame f = {k, t, r->w, r->h, -1, -1, 0};
    for (int y = 0; y < r->h; y++) {
        const unsigned* a = (const unsigned*)(before + (size_t)y * r->stride);
        const unsigned* b = (const unsigned*)(now + (size_t)y * r->stride);
        if ((size_t)(y + 1) * r->stride > r->bytes) break;
        if (memcmp(a, b, (size_t)r->w * 4) == 0) continue;
        for (int x = 0; x < r->w; x++) {
            if ((a[x] & 0xffffff) == (b[x] & 0xffffff)) continue;
            f.pixels++;
            if (x < f.x0) f.x0 = x;
            if (x > f.x1) f.x1 = x;
            if (y < f.y0) f.y0 = y;
            if (y > f.y1) f.y1 = y;
        }
    }
    frames[frame_count++] = f;
}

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
    r->stride = img->bytes_per_line;
    XDestroyImage(img);
    return 1;
}

/* Writes a reading as a PPM file <dir>/<region>-<ms>.ppm, to look at what changed. */
static void dump_reading(const char* dir, const struct region* r, int k, double t, const char* data) {
    char name[4096];
    snprintf(name, sizeof name, "%s/%d-%07.1f.ppm", dir, k, t);
    FILE* f = fopen(name, "wb");
    if (!f) return;
    fprintf(f, "P6 %d %d 255\n", r->w, r->h);
    for (int y = 0; y < r->h && (size_t)(y + 1) * r->stride <= r->bytes; y++)
        for (int x = 0; x < r->w; x++) {
            const unsigned char* px = (const unsigned char*)data + (size_t)y * r->stride + (size_t)x * 4;
            unsigned char rgb[3] = {px[2], px[1], px[0]};
            fwrite(rgb, 1, 3, f);
        }
    fclose(f);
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

    const char* dump = getenv("PIXEL_WATCH_DUMP");
    const char* frames_env = getenv("PIXEL_WATCH_FRAMES");
    int timeline = frames_env && strcmp(frames_env, "1") == 0;
    long readings = 0;
    double click_epoch = 0;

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

    int damage_event = 0, damage_error = 0;
    int damaging = timeline && XDamageQueryExtension(d, &damage_event, &damage_error);
    if (damaging) {
        XDamageCreate(d, root, XDamageReportRawRectangles);
        XSync(d, False);
        drain_damage(d, damage_event, now_ms(), now_ms);
        damage_count = 0; /* what was drawn before the click */
    }

    pid_t child = -1;
    double t0;
    if (strcmp(command[0], "click") == 0) {
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
        t0 = now_ms();
        struct timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        click_epoch = wall.tv_sec * 1e3 + wall.tv_nsec / 1e6;
    } else {
        t0 = now_ms();
        struct timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        click_epoch = wall.tv_sec * 1e3 + wall.tv_nsec / 1e6;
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
                if (timeline) note_frame(r, k, t - t0, r->previous, reading);
                if (dump) dump_reading(dump, r, k, t - t0, reading);
                memcpy(r->previous, reading, r->bytes);
                changed_now = 1;
            }
        }
        readings++;
        if (damaging) drain_damage(d, damage_event, t0, now_ms);
        if (changed_now) last_change = t;
        int all_seen = 1;
        for (int k = 0; k < n; k++) all_seen &= regions[k].first >= 0;
        if (all_seen && t - last_change >= quiet) break;
        if (t - t0 >= timeout) break;
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    for (int k = 0; k < n; k++) printf("%.2f %.2f\n", regions[k].first, regions[k].last);
    if (timeline) {
        printf("click %.3f\n", click_epoch);
        for (int f = 0; f < frame_count; f++) {
            const struct frame* fr = &frames[f];
            printf("frame %d %.2f %d,%d,%d,%d %ld\n", fr->region, fr->t, fr->x0, fr->y0, fr->x1 - fr->x0 + 1, fr->y1 - fr->y0 + 1, fr->pixels);
        }
        for (int k = 0; k < damage_count; k++) {
            const struct damage* dm = &damages[k];
            printf("damage %.2f %d,%d,%d,%d\n", dm->t, dm->x, dm->y, dm->w, dm->h);
        }
        printf("readings %ld\n", readings);
    }
    XCloseDisplay(d);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
