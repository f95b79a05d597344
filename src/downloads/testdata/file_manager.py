'''A file manager stand-in for the reveal tests: takes ShowItems and logs it.'''

BUS_NAME = 'org.freedesktop.FileManager1'
MAIN_OBJ = '/org/freedesktop/FileManager1'
MAIN_IFACE = 'org.freedesktop.FileManager1'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [('ShowItems', 'ass', '', ''), ('ShowFolders', 'ass', '', '')])
