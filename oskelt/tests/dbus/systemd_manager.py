"""A stand-in for systemd's manager on a test bus (a python-dbusmock template).

Units are added by the tests through org.oskelt.Test.AddUnit on the manager's
object and follow a script: every status read (ActiveState, then Job) sees
one step, and the Job read moves on to the next step; the last step stays.
A start or stop request queues a job and replaces the script with the unit's
start or stop steps.  Steps are "state" or "state+job" (the job still
queued).  TakeCalls answers the manager calls received since the last time.
"""

import dbus
import dbusmock

BUS_NAME = 'org.freedesktop.systemd1'
MAIN_OBJ = '/org/freedesktop/systemd1'
MAIN_IFACE = 'org.freedesktop.systemd1.Manager'
SYSTEM_BUS = True

UNIT_IFACE = 'org.freedesktop.systemd1.Unit'
SERVICE_IFACE = 'org.freedesktop.systemd1.Service'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
CONTROL_IFACE = 'org.oskelt.Test'
NO_SUCH_UNIT = 'org.freedesktop.systemd1.NoSuchUnit'
JOB_PATH = '/org/freedesktop/systemd1/job/7'

UNITS = {}
CALLS = []


def unit_path(name):
    escaped = ''.join(c if c.isalnum() else '_%02x' % ord(c) for c in name)
    return '/org/freedesktop/systemd1/unit/' + escaped


def parse_steps(steps):
    return [(str(s).split('+')[0], str(s).endswith('+job')) for s in steps]


class Unit:
    def __init__(self, state, start_steps, stop_steps, start_usec, stop_usec):
        self.steps = [(state, False)]
        self.start_steps = parse_steps(start_steps)
        self.stop_steps = parse_steps(stop_steps)
        self.timeouts = {'TimeoutStartUSec': start_usec, 'TimeoutStopUSec': stop_usec}

    def queue(self, steps):
        self.steps = list(steps) or list(self.steps[-1:])

    def job(self):
        queued = self.steps[0][1]
        if len(self.steps) > 1:
            self.steps.pop(0)
        return dbus.Struct((dbus.UInt32(7 if queued else 0), dbus.ObjectPath(JOB_PATH if queued else '/')),
                           signature='uo', variant_level=1)


def find(name):
    if str(name) not in UNITS:
        raise dbus.exceptions.DBusException('Unit %s not found.' % name, name=NO_SUCH_UNIT)
    return UNITS[str(name)]


def unit_get(obj, interface, prop):
    unit = UNITS_BY_PATH[obj.path]
    if interface == UNIT_IFACE and prop == 'ActiveState':
        return dbus.String(unit.steps[0][0], variant_level=1)
    if interface == UNIT_IFACE and prop == 'Job':
        return unit.job()
    if interface == SERVICE_IFACE and prop in unit.timeouts:
        return dbus.UInt64(unit.timeouts[prop], variant_level=1)
    raise dbus.exceptions.DBusException('no property %s.%s' % (interface, prop),
                                        name='org.freedesktop.DBus.Error.UnknownProperty')


UNITS_BY_PATH = {}


def add_unit(mock, name, state, start_steps, stop_steps, start_usec, stop_usec):
    name = str(name)
    path = unit_path(name)
    unit = Unit(str(state), start_steps, stop_steps, int(start_usec), int(stop_usec))
    UNITS[name] = unit
    UNITS_BY_PATH[path] = unit
    if path not in dbusmock.get_objects():
        mock.AddObject(path, UNIT_IFACE, {}, [])
        dbusmock.get_object(path).AddMethod(PROPS_IFACE, 'Get', 'ss', 'v', unit_get)


def take_calls(_mock):
    calls = list(CALLS)
    CALLS.clear()
    return dbus.Array(calls, signature='s')


def load_unit(_mock, name):
    CALLS.append('LoadUnit %s' % name)
    find(name)
    return dbus.ObjectPath(unit_path(str(name)))


def get_unit(_mock, name):
    CALLS.append('GetUnit %s' % name)
    find(name)
    return dbus.ObjectPath(unit_path(str(name)))


def start_unit(_mock, name, mode):
    CALLS.append('StartUnit %s %s' % (name, mode))
    unit = find(name)
    unit.queue(unit.start_steps)
    return dbus.ObjectPath(JOB_PATH)


def stop_unit(_mock, name, mode):
    CALLS.append('StopUnit %s %s' % (name, mode))
    unit = find(name)
    unit.queue(unit.stop_steps)
    return dbus.ObjectPath(JOB_PATH)


def load(mock, _parameters):
    mock.AddMethod(MAIN_IFACE, 'LoadUnit', 's', 'o', load_unit)
    mock.AddMethod(MAIN_IFACE, 'GetUnit', 's', 'o', get_unit)
    mock.AddMethod(MAIN_IFACE, 'StartUnit', 'ss', 'o', start_unit)
    mock.AddMethod(MAIN_IFACE, 'StopUnit', 'ss', 'o', stop_unit)
    mock.AddMethod(CONTROL_IFACE, 'AddUnit', 'ssasastt', '', add_unit)
    mock.AddMethod(CONTROL_IFACE, 'TakeCalls', '', 'as', take_calls)
