#!/usr/bin/env python3
# Checks the floors of the kit: a file includes only headers of its own floor or
# lower ones, and no code above kit/platform includes a host system header or
# calls getenv. Prints every breach and exits 1 when there is one. With
# --self-test it plants breaches in a scratch tree and checks that each is found.
import os, re, sys, tempfile

# Lowest floor first; folders on one floor may include each other.
FLOORS = [
    ['kit/platform'],
    ['kit/util'],
    ['kit/state'],
    ['kit/files'],
    ['kit/errors'],
    ['kit/serial'],
    ['kit/console'],
    ['kit/display'],
    ['kit/sysop'],
    ['kit/input'],
    ['kit/run'],
    ['app', 'examples'],
]
RANK = {folder: i for i, floor in enumerate(FLOORS) for folder in floor}
# Host headers that only the platform layer may include.
HOST_HEADERS = re.compile(
    r'#\s*include\s*<(unistd|poll|fcntl|signal|termios|pthread|dirent|dlfcn|netdb|pty|utmp|'
    r'curses|ncurses|ncursesw/[^>]*|libtelnet|zlib|sys/[^>]*|netinet/[^>]*|arpa/[^>]*)\.h>')
INCLUDE = re.compile(r'#\s*include\s*"((?:kit/[a-z_]+|app|examples)/)[^"]*"')
GETENV = re.compile(r'\b(getenv|secure_getenv|setenv|unsetenv|putenv)\s*\(')


def folder_of(rel):
    parts = rel.split('/')
    if parts[0] == 'kit' and len(parts) > 2:
        return 'kit/' + parts[1]
    if parts[0] in ('app', 'examples'):
        return parts[0]
    return None


def check(root):
    breaches = []
    for top in ('kit', 'app', 'examples'):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                own = folder_of(rel)
                if own not in RANK:
                    breaches.append(f'{rel}: folder {own} is on no floor')
                    continue
                with open(path, encoding='latin-1') as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.search(line)
                        if m:
                            target = m.group(1).rstrip('/')
                            if target not in RANK:
                                breaches.append(f'{rel}:{number}: includes {target}, which is on no floor')
                            elif RANK[target] > RANK[own]:
                                breaches.append(f'{rel}:{number}: {own} includes the higher floor {target}')
                        if own != 'kit/platform':
                            if HOST_HEADERS.search(line):
                                breaches.append(f'{rel}:{number}: host header above kit/platform: {line.strip()}')
                            code = line.split('//', 1)[0]
                            if GETENV.search(code):
                                breaches.append(f'{rel}:{number}: environment call above kit/platform: {line.strip()}')
    return breaches


def self_test():
    plants = {
        'kit/files/planted.cpp': '#include "kit/console/console_io.h"\n',
        'kit/serial/planted.cpp': '#include "kit/run/caller_log.h"\n',
        'kit/console/planted.cpp': '#include <unistd.h>\n',
        'kit/run/planted.cpp': 'const char* v = std::getenv("X");\n',
        'kit/newfloor/planted.cpp': '\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in plants.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w') as f:
                f.write(text)
        os.makedirs(os.path.join(root, 'kit/platform'), exist_ok=True)
        with open(os.path.join(root, 'kit/platform/fine.cpp'), 'w') as f:
            f.write('#include <unistd.h>\n#include "kit/platform/idle.h"\nauto v = getenv("X");\n')
        with open(os.path.join(root, 'kit/run/fine.cpp'), 'w') as f:
            f.write('#include "kit/console/console_io.h"\n// getenv( in a comment is fine\n')
        found = check(root)
    missed = [rel for rel in plants if not any(b.startswith(rel) for b in found)]
    wrong = [b for b in found if 'fine.cpp' in b]
    for rel in missed:
        print(f'self-test: the breach planted in {rel} was not found')
    for b in wrong:
        print(f'self-test: a file without a breach was reported: {b}')
    return 1 if missed or wrong else 0


def main():
    if '--self-test' in sys.argv[1:]:
        return self_test()
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    breaches = check(root)
    for b in breaches:
        print(b)
    return 1 if breaches else 0


if __name__ == '__main__':
    sys.exit(main())
