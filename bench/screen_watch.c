/* screen_watch: watches an X screen through XShm and tells what a playing clip shows on it.
 *
 * The benches' clips are grey with a box in the middle, magenta for the first 10 s of every 20 s
 * and cyan for the next 10 s: colours that no window of either program uses. So the clip's picture
 * is on the screen once enough box pixels show, and an exact 10 s seek always turns the box to the
 * other colour.
 *
 * Every --interval ms (default 20) it grabs the root window and counts magenta, cyan and black
 * (exactly 0,0,0) pixels. A mapped window that has not drawn yet is black over the white root
 * (start Xvfb with -wr). It prints on stdout, with epoch seconds:
 *   READY <t>                  the first grab is done: start the program now
 *   MAPPED <t>                 the first grab that differs from the empty root
 *   BLACK <t> <pixels>         the first grab before any picture with at least --black-pixels black
 *   STATE <t> <magenta|cyan|none> <pixels>   whenever the box's colour on the screen changes
 *   BLACKMAX <pixels>          with the first picture: the most black pixels seen before it
 * With --dump FOLDER every grab that differs from the one before, up to the first picture, is also
 * written there as grab-<n>.ppm (to look at what a start shows).
 * until --timeout s have passed or its standard input closes.
 *
 * Build: cc -O2 -o screen_watch screen_watch.c -lX11 -lXext
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void sleepUntil(double when)
{
    double left = when - now();
    if (left <= 0)
        return;
    struct timespec ts = {(time_t)left, (long)((left - (double)(time_t)left) * 1e9)};
    nanosleep(&ts, NULL);
}

static void dump(const char *folder, int index, const XImage *image, int width, int height)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/grab-%03d.ppm", folder, index);
    FILE *file = fopen(path, "wb");
    if (!file)
        return;
    fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y) {
        const unsigned int *row = (const unsigned int *)(image->data + (size_t)y * image->bytes_per_line);
        for (int x = 0; x < width; ++x) {
            const unsigned char rgb[3] = {(unsigned char)(row[x] >> 16), (unsigned char)(row[x] >> 8),
                                          (unsigned char)row[x]};
            fwrite(rgb, 1, 3, file);
        }
    }
    fclose(file);
}

static int near(int value, int wanted, int tolerance)
{
    return abs(value - wanted) <= tolerance;
}

int main(int argc, char **argv)
{
    double intervalMs = 20, timeout = 60;
    const char *dumpFolder = NULL;
    long markerPixels = 5000, blackPixels = 200000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--interval"))
            intervalMs = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--timeout"))
            timeout = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--marker-pixels"))
            markerPixels = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--dump"))
            dumpFolder = argv[i + 1];
        else if (!strcmp(argv[i], "--black-pixels"))
            blackPixels = atol(argv[i + 1]);
        else {
            fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    Display *display = XOpenDisplay(NULL);
    if (!display || !XShmQueryExtension(display)) {
        fprintf(stderr, "no X display with the MIT-SHM extension\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XShmSegmentInfo shm;
    XImage *image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                    ZPixmap, NULL, &shm, width, height);
    if (!image || image->bits_per_pixel != 32) {
        fprintf(stderr, "needs a 24-bit screen with 32-bit pixels\n");
        return 2;
    }
    shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, NULL); /* freed once both sides detach */

    /* Standard input closing (the bench ending) ends the watch too. */
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    const double started = now();
    double next = started;
    unsigned long emptyRoot = 0, lastHash = 0;
    int dumped = 0;
    long blackMax = 0;
    int first = 1, mapped = 0, black = 0, pictured = 0;
    const char *state = "none";
    while (now() - started < timeout) {
        char buffer[64];
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got == 0)
            break;
        sleepUntil(next);
        next += intervalMs / 1000.0;
        const double grabbed = now();
        if (!XShmGetImage(display, root, image, 0, 0, AllPlanes))
            break;
        long magentas = 0, cyans = 0, blacks = 0;
        unsigned long hash = 1469598103934665603UL;
        for (int y = 0; y < height; ++y) {
            const unsigned int *row = (const unsigned int *)(image->data + (size_t)y * image->bytes_per_line);
            for (int x = 0; x < width; ++x) {
                const unsigned int p = row[x] & 0xffffff;
                const int r = (int)(p >> 16), g = (int)((p >> 8) & 0xff), b = (int)(p & 0xff);
                if (p == 0)
                    ++blacks;
                else if (near(b, 255, 48)) {
                    if (near(r, 255, 48) && near(g, 0, 48))
                        ++magentas;
                    else if (near(r, 0, 48) && near(g, 255, 48))
                        ++cyans;
                }
                if ((x & 15) == 0)
                    hash = (hash ^ p) * 1099511628211UL;
            }
        }
        if (dumpFolder && !pictured && hash != lastHash)
            dump(dumpFolder, dumped++, image, width, height);
        lastHash = hash;
        if (first) {
            emptyRoot = hash;
            first = 0;
            printf("READY %.3f\n", grabbed);
            fflush(stdout);
            continue;
        }
        if (!mapped && hash != emptyRoot) {
            mapped = 1;
            printf("MAPPED %.3f\n", grabbed);
        }
        const char *seen = magentas >= markerPixels ? "magenta" : cyans >= markerPixels ? "cyan" : "none";
        if (!pictured) {
            if (strcmp(seen, "none") != 0) {
                pictured = 1;
                printf("BLACKMAX %ld\n", blackMax);
            } else {
                if (blacks > blackMax)
                    blackMax = blacks;
                if (!black && blacks >= blackPixels) {
                    black = 1;
                    printf("BLACK %.3f %ld\n", grabbed, blacks);
                }
            }
        }
        if (strcmp(seen, state) != 0) {
            state = seen;
            printf("STATE %.3f %s %ld\n", grabbed, seen, seen[0] == 'm' ? magentas : seen[0] == 'c' ? cyans : 0L);
        }
        fflush(stdout);
    }
    fflush(stdout);
    XShmDetach(display, &shm);
    shmdt(shm.shmaddr);
    XCloseDisplay(display);
    return 0;
}
