'''A udisks2 stand-in for the eject tests: one USB stick (/dev/sdb1 at /media/u/STICK) and one
optical drive (/dev/sr0 at /media/u/CDROM). Parameters: "busy" (how many Unmount calls answer
DeviceBusy first), "power_off" (whether the stick's drive can be powered off), "fail_eject"
(the optical drive refuses Eject).'''

import dbus

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FS = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'

UNMOUNT = '''
if self.busy_left > 0:
    self.busy_left -= 1
    raise dbus.exceptions.DBusException('Error unmounting %s: target is busy' % self.device,
                                        name='org.freedesktop.UDisks2.Error.DeviceBusy')
'''


def ay(text):
    return dbus.ByteArray(text.encode() + b'\0')


def add_device(mock, name, number, mount_point, drive, busy):
    path = MAIN_OBJ + '/block_devices/' + name
    mock.AddObject(path, BLOCK, {
        'Device': dbus.ByteArray(('/dev/' + name).encode() + b'\0', variant_level=1),
        'DeviceNumber': dbus.UInt64(number, variant_level=1),
        'Drive': dbus.ObjectPath(drive, variant_level=1),
    }, [])
    obj = mockobject_of(path)
    obj.busy_left = busy
    obj.device = '/dev/' + name
    obj.AddProperties(FS, {'MountPoints': dbus.Array([ay(mount_point)], signature='ay', variant_level=1)})
    obj.AddMethods(FS, [('Unmount', 'a{sv}', '', UNMOUNT)])


def mockobject_of(path):
    from dbusmock import mockobject
    return mockobject.objects[path]


def load(mock, parameters):
    stick = MAIN_OBJ + '/drives/Stick'
    cd = MAIN_OBJ + '/drives/Optical'
    mock.AddObject(stick, DRIVE, {
        'CanPowerOff': dbus.Boolean(parameters.get('power_off', True), variant_level=1),
        'Ejectable': dbus.Boolean(False, variant_level=1),
    }, [('Eject', 'a{sv}', '', ''), ('PowerOff', 'a{sv}', '', '')])
    fail = ('raise dbus.exceptions.DBusException("Error ejecting /dev/sr0: tray locked", '
            'name="org.freedesktop.UDisks2.Error.Failed")') if parameters.get('fail_eject') else ''
    mock.AddObject(cd, DRIVE, {
        'CanPowerOff': dbus.Boolean(False, variant_level=1),
        'Ejectable': dbus.Boolean(True, variant_level=1),
    }, [('Eject', 'a{sv}', '', fail), ('PowerOff', 'a{sv}', '', '')])
    add_device(mock, 'sdb1', (8 << 8) | 17, '/media/u/STICK', stick, parameters.get('busy', 0))
    add_device(mock, 'sr0', (11 << 8) | 0, '/media/u/CDROM', cd, 0)
