/* A drag source of the test's own: drops files on an X11 window through the XDND protocol,
 * the way a file manager does.  Usage: xdnd-drop <window-id> <x> <y> <uri>...
 * (x, y relative to the window).  Exits 0 once the target reports the drop finished. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static Display *dpy;
static Atom a_aware, a_enter, a_position, a_status, a_drop, a_finished, a_leave, a_selection, a_copy, a_uri_list,
    a_type_list;

/* Every XDND message here carries the source window in l[0], so the target knows whom to answer;
   the meaning of l[1] to l[4] depends on the type. */
static void send_client(Window target, Window source, Atom type, long d1, long d2, long d3, long d4) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.display = dpy;
  ev.xclient.window = target;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)source;
  ev.xclient.data.l[1] = d1;
  ev.xclient.data.l[2] = d2;
  ev.xclient.data.l[3] = d3;
  ev.xclient.data.l[4] = d4;
  XSendEvent(dpy, target, False, NoEventMask, &ev);
  XFlush(dpy);
}

/* The window under the point that carries XdndAware (the client window of the frame). */
static Window aware_window(Window w) {
  /* Depth-first search from w itself downwards: the first window with a non-empty property wins,
     and None means that the whole subtree has none. */
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *data = NULL;
  if (XGetWindowProperty(dpy, w, a_aware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
      data) {
    /* Xlib allocates the buffer even for an empty property, so it is freed before n is looked at. */
    XFree(data);
    if (n > 0) return w;
  }
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return None;
  Window found = None;
  for (unsigned int i = 0; i < count && found == None; i++) found = aware_window(children[i]);
  if (children) XFree(children);
  return found;
}

/* Returns 1 with the next event, or 0 when about the given number of seconds passes without one. */
static int wait_event(XEvent *ev, int seconds) {
  time_t end = time(NULL) + seconds;
  while (time(NULL) <= end) {
    /* The Xlib queue is checked before select: events already read from the socket would not make
       it readable again. */
    if (XPending(dpy)) {
      XNextEvent(dpy, ev);
      return 1;
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(dpy), &fds);
    /* Set anew each round because select may change it; a tenth of a second bounds each sleep. */
    struct timeval tv = {0, 100000};
    select(ConnectionNumber(dpy) + 1, &fds, NULL, NULL, &tv);
  }
  return 0;
}

/* Runs the handshake: enter and position go out, an accepting status triggers the drop, the target
   fetches the URI list through the selection, then reports finished. Exit code 2 means bad usage
   or no display, 1 means no target, a refusal or a timeout. */
int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: xdnd-drop <window-id> <x> <y> <uri>...\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xdnd-drop: no display\n");
    return 2;
  }
  a_aware = XInternAtom(dpy, "XdndAware", False);
  a_enter = XInternAtom(dpy, "XdndEnter", False);
  a_position = XInternAtom(dpy, "XdndPosition", False);
  a_status = XInternAtom(dpy, "XdndStatus", False);
  a_drop = XInternAtom(dpy, "XdndDrop", False);
  a_finished = XInternAtom(dpy, "XdndFinished", False);
  a_leave = XInternAtom(dpy, "XdndLeave", False);
  a_selection = XInternAtom(dpy, "XdndSelection", False);
  a_copy = XInternAtom(dpy, "XdndActionCopy", False);
  a_uri_list = XInternAtom(dpy, "text/uri-list", False);
  a_type_list = XInternAtom(dpy, "XdndTypeList", False);

  /* Base 0 takes the window id in decimal or, with 0x, in hexadecimal. */
  Window given = (Window)strtoul(argv[1], NULL, 0);
  int x = atoi(argv[2]), y = atoi(argv[3]);
  char list[65536] = "";
  for (int i = 4; i < argc; i++) {
    strncat(list, argv[i], sizeof list - strlen(list) - 3);
    strcat(list, "\r\n");
  }

  Window target = aware_window(given);
  if (target == None) {
    fprintf(stderr, "xdnd-drop: window 0x%lx has no XdndAware child\n", given);
    return 1;
  }
  int rx, ry;
  Window child;
  /* XdndPosition wants root coordinates, while x and y are relative to the given window, not to
     the XdndAware child found in it. */
  XTranslateCoordinates(dpy, given, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);

  /* Never mapped: the window only identifies the source and owns the selection. */
  Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  XChangeProperty(dpy, source, a_type_list, XA_ATOM, 32, PropModeReplace, (unsigned char *)&a_uri_list, 1);
  /* Ownership comes before the first message, since the target may ask for the data as soon as it
     knows of the drag. */
  XSetSelectionOwner(dpy, a_selection, source, CurrentTime);

  /* The top byte is protocol version 5; the clear lowest bit says that the offered types are in
     the message itself. */
  send_client(target, source, a_enter, 5L << 24, (long)a_uri_list, 0, 0);
  /* x goes in the upper 16 bits and y in the lower: (300, 200) becomes 0x012C00C8. The mask keeps
     the sign bits of a negative y out of x. */
  send_client(target, source, a_position, 0, ((long)rx << 16) | (ry & 0xffff), CurrentTime, (long)a_copy);

  int accepted = 0, finished = 0, dropped = 0;
  XEvent ev;
  while (!finished && wait_event(&ev, 10)) {
    if (ev.type == ClientMessage && ev.xclient.message_type == a_status) {
      accepted = ev.xclient.data.l[1] & 1;
      /* A target may send several status messages; only the first one decides, so the drop goes
         out once. */
      if (!dropped) {
        if (!accepted) {
          send_client(target, source, a_leave, 0, 0, 0, 0);
          fprintf(stderr, "xdnd-drop: the target refused the drop\n");
          return 1;
        }
        dropped = 1;
        send_client(target, source, a_drop, 0, CurrentTime, 0, 0);
      }
    } else if (ev.type == SelectionRequest) {
      XSelectionRequestEvent *req = &ev.xselectionrequest;
      XEvent reply;
      memset(&reply, 0, sizeof reply);
      reply.xselection.type = SelectionNotify;
      reply.xselection.display = dpy;
      reply.xselection.requestor = req->requestor;
      reply.xselection.selection = req->selection;
      reply.xselection.target = req->target;
      reply.xselection.time = req->time;
      /* None tells the requestor that the conversion was refused, which is the answer for types
         other than the URI list. */
      reply.xselection.property = None;
      if (req->target == a_uri_list) {
        /* Older requestors may give no property; the convention is then to use the target atom as
           its name. */
        Atom prop = req->property != None ? req->property : req->target;
        XChangeProperty(dpy, req->requestor, prop, a_uri_list, 8, PropModeReplace, (unsigned char *)list,
                        (int)strlen(list));
        reply.xselection.property = prop;
      }
      /* Sent after the property is written, because the requestor reads it on this notice. */
      XSendEvent(dpy, req->requestor, False, NoEventMask, &reply);
      XFlush(dpy);
    } else if (ev.type == ClientMessage && ev.xclient.message_type == a_finished) {
      finished = 1;
    }
  }
  if (!finished) {
    fprintf(stderr, "xdnd-drop: no XdndFinished (accepted %d, dropped %d)\n", accepted, dropped);
    return 1;
  }
  XCloseDisplay(dpy);
  return 0;
}
