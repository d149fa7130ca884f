/* Drops files on an X window the way a file manager does (XDND version 5, text/uri-list), for tests of the
 * window's file drops. No Debian tool sends XDND drops.
 *
 *     xdnd_drop <window-id> <root-x> <root-y> <uri>...
 *
 * Exits 0 when the target finished the drop, 2 when it refused it, 1 on any other failure or after 10 seconds. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

/* Shared with send_to_target: each message goes from source to target over this connection. */
static Display* display;
static Window source;
static Window target;

/* Builds a 32-bit client message for the target. The first data field is always the source window,
   as XDND messages carry it; the four arguments fill the remaining fields. */
static void send_to_target(Atom type, long l1, long l2, long l3, long l4)
{
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)source;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    /* Sent with no event mask and no propagation, the message goes straight to the target window's
       owner. */
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: xdnd_drop <window-id> <root-x> <root-y> <uri>...\n");
        return 1;
    }
    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    /* Base 0 accepts the window id in hexadecimal with 0x as well as in decimal. */
    target = (Window)strtoul(argv[1], NULL, 0);
    long x = strtol(argv[2], NULL, 10), y = strtol(argv[3], NULL, 10);

    size_t length = 0;
    /* Each URI takes its length plus 2 for CR LF. Two 9-character URIs need 22 bytes, plus 1 for
       the terminator. */
    for (int i = 4; i < argc; ++i)
        length += strlen(argv[i]) + 2;
    /* calloc zeroes the buffer, so the first strcat appends to an empty string. */
    char* uri_list = calloc(length + 1, 1);
    for (int i = 4; i < argc; ++i) {
        strcat(uri_list, argv[i]);
        strcat(uri_list, "\r\n");
    }

    Atom aware = XInternAtom(display, "XdndAware", False);
    Atom enter = XInternAtom(display, "XdndEnter", False);
    Atom position = XInternAtom(display, "XdndPosition", False);
    Atom status = XInternAtom(display, "XdndStatus", False);
    Atom drop = XInternAtom(display, "XdndDrop", False);
    Atom leave = XInternAtom(display, "XdndLeave", False);
    Atom finished = XInternAtom(display, "XdndFinished", False);
    Atom selection = XInternAtom(display, "XdndSelection", False);
    Atom copy = XInternAtom(display, "XdndActionCopy", False);
    Atom uri_type = XInternAtom(display, "text/uri-list", False);

    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = NULL;
    /* The first long of XdndAware is the highest protocol version the target speaks; a window
       without it takes no drops. */
    if (XGetWindowProperty(display, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data) != Success
        || !data || items < 1) {
        fprintf(stderr, "the target does not accept drops\n");
        return 1;
    }
    long version = *(long*)data;
    XFree(data);
    /* The version is capped at 5, the one this tool speaks. */
    if (version > 5)
        version = 5;

    /* A 1×1 window that is never mapped serves as the drag source and owns the selection. */
    source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, source, PropertyChangeMask);
    /* Owning XdndSelection sends the target's request for the data to this window. */
    XSetSelectionOwner(display, selection, source, CurrentTime);
    /* The version goes in the top byte of the first field (5 gives 0x05000000), and text/uri-list
       is offered as the first type. */
    send_to_target(enter, version << 24, (long)uri_type, None, None);
    /* The root position packs x into the high 16 bits and y into the low 16: x 100, y 200 gives
       0x006400C8. The action asked for is copy. */
    send_to_target(position, 0, (x << 16) | (y & 0xFFFF), CurrentTime, (long)copy);

    time_t deadline = time(NULL) + 10;
    int fd = ConnectionNumber(display);
    for (;;) {
        /* select waits at most 100 ms at a time, so the deadline is checked even when no events
           arrive. */
        while (!XPending(display)) {
            if (time(NULL) >= deadline) {
                fprintf(stderr, "no answer from the target\n");
                return 1;
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            struct timeval wait = { 0, 100000 };
            select(fd + 1, &readable, NULL, NULL, &wait);
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == status) {
            /* Bit 0 of the status's second field says whether the target accepts the drop. On
               refusal, leaving tells the target the drag is over before exiting with 2. */
            if (event.xclient.data.l[1] & 1) {
                send_to_target(drop, 0, CurrentTime, 0, 0);
            } else {
                send_to_target(leave, 0, 0, 0, 0);
                return 2;
            }
        } else if (event.type == SelectionRequest) {
            XSelectionRequestEvent* request = &event.xselectionrequest;
            XEvent reply;
            memset(&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = request->requestor;
            reply.xselection.selection = request->selection;
            reply.xselection.target = request->target;
            reply.xselection.time = request->time;
            reply.xselection.property = None;
            /* Only text/uri-list is served. Any other target gets a reply with property None,
               which tells the requestor the conversion failed. */
            if (request->target == uri_type) {
                /* A request naming no property means the target atom is used as the property name,
                   as older clients expect. */
                Atom property = request->property != None ? request->property : request->target;
                XChangeProperty(display, request->requestor, property, uri_type, 8, PropModeReplace, (unsigned char*)uri_list,
                    (int)strlen(uri_list));
                reply.xselection.property = property;
            }
            XSendEvent(display, request->requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
            return 0;
        }
    }
}
