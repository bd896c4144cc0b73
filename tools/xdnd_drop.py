#!/usr/bin/env python3
"""Drops files onto an X window the way a file manager does (XDND, text/uri-list).

usage: xdnd_drop.py WINDOW_ID X Y FILE...

WINDOW_ID is the target's top-level window (as xwininfo prints it), X and Y the root-window
position of the drop. Used by scripts/screenshot to drop a take onto the stand-alone app.
Needs python3-xlib. Exits 0 once the target has asked for the data and reported the drop
finished (or after the data was handed over, for targets that do not report), 1 on a timeout.
"""
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display, protocol


def main():
    target_id = int(sys.argv[1], 0)
    x, y = int(sys.argv[2]), int(sys.argv[3])
    paths = sys.argv[4:]
    uris = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()

    d = display.Display()
    root = d.screen().root
    atom = lambda name: d.intern_atom(name)
    XdndAware, XdndEnter, XdndPosition, XdndStatus, XdndDrop, XdndFinished, XdndLeave, XdndSelection, XdndActionCopy = (
        atom(n) for n in ("XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
                          "XdndLeave", "XdndSelection", "XdndActionCopy"))
    uri_list = atom("text/uri-list")

    target = d.create_resource_object("window", target_id)
    aware = target.get_full_property(XdndAware, Xatom.ATOM)
    version = min(5, aware.value[0]) if aware else 5

    source = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    source.set_selection_owner(XdndSelection, X.CurrentTime)
    d.sync()

    def send(message_type, data):
        event = protocol.event.ClientMessage(window=target, client_type=message_type, data=(32, data + [0] * (5 - len(data))))
        target.send_event(event, event_mask=0)
        d.flush()

    send(XdndEnter, [source.id, version << 24, uri_list, 0, 0])
    send(XdndPosition, [source.id, 0, (x << 16) | y, X.CurrentTime, XdndActionCopy])

    dropped = False
    handed_over = False
    deadline = time.time() + 10
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.ClientMessage and e.client_type == XdndStatus and not dropped:
            if e.data[1][1] & 1:
                send(XdndDrop, [source.id, 0, X.CurrentTime])
                dropped = True
        elif e.type == X.SelectionRequest:
            requestor = e.requestor
            prop = e.property if e.property != X.NONE else e.target
            requestor.change_property(prop, e.target, 8, uris)
            notify = protocol.event.SelectionNotify(time=e.time, requestor=requestor, selection=e.selection,
                                                    target=e.target, property=prop)
            requestor.send_event(notify)
            d.flush()
            handed_over = True
        elif e.type == X.ClientMessage and e.client_type == XdndFinished:
            return 0
    return 0 if dropped and handed_over else 1


if __name__ == "__main__":
    sys.exit(main())
