"""Adds a unit to the systemd stand-in on $DBUS_SYSTEM_BUS_ADDRESS:

    control.py NAME STATE START_STEPS STOP_STEPS START_USEC STOP_USEC

with the steps separated by commas (empty for none).
"""

import sys

import dbus


def steps(text):
    return dbus.Array([s for s in text.split(',') if s], signature='s')


def main(name, state, start_steps, stop_steps, start_usec, stop_usec):
    manager = dbus.SystemBus().get_object('org.freedesktop.systemd1', '/org/freedesktop/systemd1')
    manager.AddUnit(name, state, steps(start_steps), steps(stop_steps), dbus.UInt64(int(start_usec)),
                    dbus.UInt64(int(stop_usec)), dbus_interface='org.oskelt.Test')


if __name__ == '__main__':
    main(*sys.argv[1:])
