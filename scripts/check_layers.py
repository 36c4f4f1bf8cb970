#!/usr/bin/env python3
# Checks the floors of the kit: a file includes only headers of its own floor or
# lower ones, and no code above kit/platform includes a host header or calls the
# host (the environment, processes, signals, files and streams, the clock).
#
# Every include is resolved to the file it names the way the compiler finds it: a
# quoted name first beside the including file, then on the include path; a name in
# angle brackets on the include path only. So "../console/local_screen.h" and
# <kit/run/caller_log.h> are ranked by the floor of the file they reach, not by how
# they are spelled. A name found on no include path is a header of the compiler or
# the host; above kit/platform only the pure standard headers in PURE_HEADERS are
# allowed. The include path is the source root, plus the in-tree -I and -iquote
# folders of compile_commands.json when --compile-commands names one.
#
# A door (app/, examples/) sees the kit only through its face, kit/door.h, the top kit
# floor: a door's file that includes any other header of the kit is refused.
#
# Prints every breach and exits 1 when there is one. With --self-test it plants
# breaches in a scratch tree and checks that each is found on its line.
import json, os, re, shlex, sys, tempfile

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
    ['kit'],   # the door author's face: kit/door.h and its source
    ['app', 'examples'],
]
RANK = {folder: i for i, floor in enumerate(FLOORS) for folder in floor}
HOST_FLOOR = 'kit/platform'
# The doors' folders, and the one kit header they may include.
DOOR_FOLDERS = ('app', 'examples')
DOOR_FACE = 'kit/door.h'

# Standard headers that hold no host service: types, algorithms, containers, text.
# Anything else that is not a file of the tree (<unistd.h>, <cstdio>, <cstdlib>,
# <csignal>, <ctime>, <fstream>, <curses.h> ...) reaches the host and belongs in
# kit/platform. A header proven pure may be added here.
PURE_HEADERS = {
    'algorithm', 'array', 'bit', 'bitset', 'cassert', 'cctype', 'cfloat', 'charconv',
    'cinttypes', 'climits', 'cmath', 'compare', 'concepts', 'cstdarg', 'cstddef', 'cstdint',
    'cstring', 'functional', 'initializer_list', 'iterator', 'limits', 'memory', 'new',
    'numeric', 'optional', 'ranges', 'span', 'string', 'string_view', 'tuple', 'type_traits',
    'utility', 'variant', 'vector',
}

# Calls into the host, with or without std:: or :: in front. A call through a member
# (port.read(...), ops->write(...)) or another namespace (kit::open) is not one.
HOST_CALLS = [
    # the environment
    'getenv', 'secure_getenv', 'setenv', 'unsetenv', 'putenv', 'clearenv',
    # processes and signals
    'system', 'popen', 'pclose', 'fork', 'vfork', 'execl', 'execle', 'execlp', 'execv',
    'execve', 'execvp', 'posix_spawn', 'posix_spawnp', 'waitpid', 'kill', 'raise', 'signal',
    'sigaction', 'sigprocmask', 'abort', 'exit', '_exit', '_Exit', 'quick_exit', 'atexit',
    'setjmp', 'longjmp',
    # files and streams
    'fopen', 'freopen', 'fdopen', 'fclose', 'fflush', 'tmpfile', 'tmpnam', 'remove', 'rename',
    'unlink', 'open', 'close', 'read', 'write', 'printf', 'fprintf', 'puts', 'fputs', 'perror',
    # the clock and the locale
    'time', 'clock', 'clock_gettime', 'gettimeofday', 'localtime', 'gmtime', 'mktime', 'sleep',
    'usleep', 'nanosleep', 'setlocale',
]
HOST_CALL = re.compile(r'(?<![\w.>:])(?:(?:std)?::)?(' + '|'.join(HOST_CALLS) + r')\s*\(')

INCLUDE = re.compile(r'^[ \t]*#[ \t]*(?:include|include_next|import)\b[ \t]*(.*)$', re.M)
INCLUDE_NAME = re.compile(r'"([^"\n]+)"|<([^>\n]+)>')

# Breaches that stay for now, each with why. The key is the file and the header or
# call as the breach names it; an allowance that no longer matches a breach is
# reported, so the list does not outlive its reasons.
ALLOWED = {
}


def folder_of(rel):
    parts = rel.split('/')
    if parts[0] == 'kit' and len(parts) > 2:
        return 'kit/' + parts[1]
    if parts[0] == 'kit' and len(parts) == 2:
        return 'kit'
    if parts[0] in ('app', 'examples') and len(parts) > 1:
        return parts[0]
    return None


def blank(text, keep_strings):
    # The text with comments (and, unless keep_strings, string and character
    # literals) turned into spaces, newlines kept so that line numbers hold.
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^()\\\s]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i + m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(text[i:j] if keep_strings else re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            # A quote right after a digit is a digit separator (1'000), not a literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(text[i:j] if keep_strings else c + ' ' * (j - i - 2) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def include_dirs_from(compile_commands, root):
    # The in-tree folders the build puts on the include path, in the order given.
    with open(compile_commands) as f:
        entries = json.load(f)
    real_root = os.path.realpath(root)
    dirs = []
    floors = tuple(os.path.join(real_root, top) + os.sep for top in ('kit', 'app', 'examples'))
    for entry in entries:
        base = entry.get('directory', '.')
        # Only the kit's and the doors' own sources: the tests and tools have folders of
        # their own on the path that a floor's file never sees.
        if not os.path.realpath(os.path.join(base, entry.get('file', ''))).startswith(floors):
            continue
        words = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
        k = 0
        while k < len(words):
            word, value = words[k], None
            for flag in ('-iquote', '-I'):
                if word == flag and k + 1 < len(words):
                    value = words[k + 1]
                    k += 1
                elif word.startswith(flag) and len(word) > len(flag):
                    value = word[len(flag):]
            k += 1
            if value is None:
                continue
            path = os.path.realpath(os.path.join(base, value))
            if (path == real_root or path.startswith(real_root + os.sep)) and path not in dirs:
                dirs.append(path)
    return dirs


def resolve(name, quoted, including_dir, include_dirs):
    # The file the compiler opens for this include, or None when the name is found
    # only among the compiler's and the host's own headers.
    candidates = ([including_dir] if quoted else []) + include_dirs
    for d in candidates:
        path = os.path.join(d, name)
        if os.path.isfile(path):
            return os.path.realpath(path)
    return None


def check_file(path, rel, own, root, include_dirs):
    breaches = []  # (line number, subject, message)
    with open(path, encoding='latin-1') as f:
        text = f.read()
    real_root = os.path.realpath(root)
    above_host = own != HOST_FLOOR
    for m in INCLUDE.finditer(blank(text, keep_strings=True)):
        number = text.count('\n', 0, m.start()) + 1
        spelled = m.group(1).strip()
        nm = INCLUDE_NAME.match(spelled)
        if not nm:
            breaches.append((number, spelled, f'an include the check cannot resolve: {spelled}'))
            continue
        quoted = nm.group(1) is not None
        name = nm.group(1) if quoted else nm.group(2)
        found = resolve(name, quoted, os.path.dirname(path), include_dirs)
        if found is None:
            if above_host and name not in PURE_HEADERS:
                subject = f'<{name}>'
                breaches.append((number, subject, f'host header above {HOST_FLOOR}: {spelled}'))
            continue
        if not found.startswith(real_root + os.sep):
            breaches.append((number, spelled, f'includes {spelled}, a file outside the tree ({found})'))
            continue
        target_rel = os.path.relpath(found, real_root).replace(os.sep, '/')
        target = folder_of(target_rel)
        if target not in RANK:
            breaches.append((number, spelled, f'includes {target_rel}, which is on no floor'))
        elif RANK[target] > RANK[own]:
            breaches.append((number, spelled, f'{own} includes {target_rel} of the higher floor {target}'
                                              + ('' if spelled.strip('"<>') == target_rel else f' (as {spelled})')))
        elif own in DOOR_FOLDERS and target_rel.startswith('kit/') and target_rel != DOOR_FACE:
            breaches.append((number, spelled, f'a door reaches below {DOOR_FACE}: {own} includes {target_rel}'
                                              + ('' if spelled.strip('"<>') == target_rel else f' (as {spelled})')))
    if above_host:
        code = blank(text, keep_strings=False)
        lines = text.split('\n')
        for m in HOST_CALL.finditer(code):
            number = code.count('\n', 0, m.start()) + 1
            breaches.append((number, m.group(1) + '()',
                             f'host call above {HOST_FLOOR}: {m.group(1)} in {lines[number - 1].strip()}'))
    return breaches


def check(root, include_dirs=None, allowed=None):
    # Every breach under root as "file:line: message", and the allowances that
    # matched none.
    include_dirs = include_dirs or [os.path.realpath(root)]
    allowed = dict(allowed or {})
    used = set()
    breaches = []
    for top in ('kit', 'app', 'examples'):
        for dirpath, dirnames, files in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(files):
                if not name.endswith(('.h', '.hpp', '.cpp', '.cc', '.inc')):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, '/')
                own = folder_of(rel)
                if own not in RANK:
                    breaches.append(f'{rel}: folder {own} is on no floor')
                    continue
                for number, subject, message in check_file(path, rel, own, root, include_dirs):
                    if (rel, subject) in allowed:
                        used.add((rel, subject))
                        continue
                    breaches.append(f'{rel}:{number}: {message}')
    stale = [f'{rel}: allowed {subject} no longer breaks a floor; take it off the list'
             for rel, subject in allowed if (rel, subject) not in used]
    return breaches, stale


# Each plant: the file, its text, the line the breach is on and a word its message holds.
PLANTS = [
    ('kit/files/planted.cpp', '#include "kit/console/console_io.h"\n', 1, 'higher floor kit/console'),
    ('kit/serial/planted.cpp', '// log\n#include "kit/run/caller_log.h"\n', 2, 'higher floor kit/run'),
    ('kit/serial/planted_relative.cpp', '#include "../console/local_screen.h"\n', 1, 'higher floor kit/console'),
    ('kit/console/planted_relative_deep.cpp', '#include "../../kit/run/caller_log.h"\n', 1, 'higher floor kit/run'),
    ('kit/files/planted_angle.cpp', '#include <kit/run/caller_log.h>\n', 1, 'higher floor kit/run'),
    ('kit/util/planted_no_floor.cpp', '#include "../../tests/support/helper.h"\n', 1, 'on no floor'),
    ('kit/util/planted_missing.cpp', '#include "kit/util/not_there.h"\n', 1, 'host header'),
    ('kit/util/planted_macro.cpp', '#include HEADER_NAME\n', 1, 'cannot resolve'),
    ('kit/console/planted_unistd.cpp', '#include <unistd.h>\n', 1, 'host header'),
    ('kit/console/planted_csignal.cpp', '#include <cstdint>\n#include <csignal>\n', 2, 'host header'),
    ('kit/console/planted_cstdio.cpp', '#include <cstdio>\n', 1, 'host header'),
    ('kit/console/planted_cstdlib.cpp', '  #  include <cstdlib>\n', 1, 'host header'),
    ('kit/console/planted_stdio_h.cpp', '#include <stdio.h>\n', 1, 'host header'),
    ('kit/run/planted.cpp', 'const char* v = std::getenv("X");\n', 1, 'getenv'),
    ('kit/console/planted_raise.cpp', 'void f() {\n    std::raise(2);\n}\n', 2, 'raise'),
    ('kit/console/planted_system.cpp', 'int f() { return std::system ("ls"); }\n', 1, 'system'),
    ('kit/console/planted_fopen.cpp', 'auto* f = std::fopen("X", "r");\n', 1, 'fopen'),
    ('kit/console/planted_global.cpp', 'void f() { ::exit(1); }\n', 1, 'exit'),
    ('kit/console/planted_bare.cpp', '/* a */ int t = time(nullptr);\n', 1, 'time'),
    ('kit/newfloor/planted.cpp', '\n', None, 'on no floor'),
    ('app/planted_below_face.cpp', '#include "kit/door.h"\n#include "kit/console/console_io.h"\n', 2,
     'below kit/door.h: app includes kit/console/console_io.h'),
    ('examples/demo/planted_below_face.cpp', '#include <kit/platform/idle.h>\n', 1,
     'below kit/door.h: examples includes kit/platform/idle.h'),
    ('examples/demo/planted_relative.cpp', '#include "../../kit/run/caller_log.h"\n', 1,
     'below kit/door.h: examples includes kit/run/caller_log.h (as'),
    ('kit/run/planted_face.cpp', '#include "kit/door.h"\n', 1, 'higher floor kit'),
]
# Headers the plants reach, and files without a breach that must stay quiet.
SCRATCH = {
    'kit/console/local_screen.h': '\n',
    'kit/console/console_io.h': '\n',
    'kit/run/caller_log.h': '\n',
    'kit/util/idle.h': '\n',
    'tests/support/helper.h': '\n',
    'kit/platform/idle.h': '\n',
    'kit/door.h': '#include "kit/run/caller_log.h"\n#include "kit/platform/idle.h"\n',
    'app/fine.cpp': '#include "kit/door.h"\n#include "app/fine.h"\n#include <cstdint>\n',
    'app/fine.h': '#include <kit/door.h>\n',
    'kit/platform/fine.cpp': '#include <unistd.h>\n#include <cstdlib>\n#include "kit/platform/idle.h"\n'
                             'auto v = std::getenv("X");\nvoid f() { std::raise(2); }\n',
    'kit/run/fine.cpp': '#include "kit/console/console_io.h"\n#include "../console/local_screen.h"\n'
                        '#include <kit/util/idle.h>\n#include <cstdint>\n#include <string_view>\n'
                        '// getenv( and std::system( in a comment are fine\n'
                        '/* #include <cstdio>\n   std::fopen("X") */\n'
                        'const char* s = "std::fopen(\\"X\\") and #include <cstdlib>";\n'
                        'const char* r = R"(std::raise(1))";\n'
                        'void g(Port& port, Ops* ops) { port.read(1); ops->write(2); kit::open(3); }\n'
                        'int n = 1\'000; void h() { time_left(n); }\n',
}


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for rel, text in [(p[0], p[1]) for p in PLANTS] + list(SCRATCH.items()):
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w') as f:
                f.write(text)
        found, _ = check(root)
        for rel, _, line, word in PLANTS:
            where = f'{rel}:{line}:' if line else f'{rel}:'
            if not any(b.startswith(where) and word in b for b in found):
                failures.append(f'the breach planted in {rel} ({word}, line {line}) was not found')
        failures += [f'a file without a breach was reported: {b}' for b in found if '/fine.' in b]
        # An allowance hides exactly its breach, and one that matches nothing is reported.
        allowed = {('kit/console/planted_cstdio.cpp', '<cstdio>'): 'test',
                   ('kit/console/planted_fopen.cpp', '<cstdio>'): 'test'}
        found, stale = check(root, allowed=allowed)
        if any(b.startswith('kit/console/planted_cstdio.cpp') for b in found):
            failures.append('an allowed breach was still reported')
        if not any(b.startswith('kit/console/planted_fopen.cpp') for b in found):
            failures.append('an allowance for one header hid a host call in the same file')
        if stale != ['kit/console/planted_fopen.cpp: allowed <cstdio> no longer breaks a floor; take it off the list']:
            failures.append(f'an allowance matching nothing was not reported as such: {stale}')
        # The include path from compile_commands.json: a folder on it makes <run/x.h> reach kit/run.
        with open(os.path.join(root, 'compile_commands.json'), 'w') as f:
            json.dump([{'directory': root, 'file': 'kit/files/a.cpp',
                        'command': f'c++ -I{root} -I {os.path.join(root, "kit")} -isystem /usr/include -c a.cpp'},
                       {'directory': root, 'file': 'tests/a_test.cpp',
                        'arguments': ['c++', '-I' + os.path.join(root, 'tests'), '-c', 'tests/a_test.cpp']}], f)
        dirs = include_dirs_from(os.path.join(root, 'compile_commands.json'), root)
        if os.path.join(os.path.realpath(root), 'tests') in dirs:
            failures.append('a test\'s include folder was put on the kit\'s include path')
        with open(os.path.join(root, 'kit/files/planted_short.cpp'), 'w') as f:
            f.write('#include <run/caller_log.h>\n')
        found, _ = check(root, include_dirs=dirs)
        if not any(b.startswith('kit/files/planted_short.cpp:1:') and 'higher floor kit/run' in b for b in found):
            failures.append('an upward include through a folder on the build\'s include path was not found')
    for failure in failures:
        print(f'self-test: {failure}')
    return 1 if failures else 0


def main():
    args = sys.argv[1:]
    if '--self-test' in args:
        return self_test()
    compile_commands = None
    if '--compile-commands' in args:
        k = args.index('--compile-commands')
        if k + 1 >= len(args):
            print('check_layers: --compile-commands needs the path of compile_commands.json')
            return 2
        compile_commands = args[k + 1]
        del args[k:k + 2]
    rest = [a for a in args if not a.startswith('--')]
    root = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    include_dirs = [os.path.realpath(root)]
    if compile_commands is not None:
        if not os.path.isfile(compile_commands):
            print(f'check_layers: {compile_commands} does not exist (configure the build first)')
            return 2
        include_dirs += [d for d in include_dirs_from(compile_commands, root) if d not in include_dirs]
    breaches, stale = check(root, include_dirs, ALLOWED)
    for b in breaches + stale:
        print(b)
    return 1 if breaches or stale else 0


if __name__ == '__main__':
    sys.exit(main())
