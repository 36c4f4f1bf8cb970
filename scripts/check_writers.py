#!/usr/bin/env python3
# Checks that every shared value of kit/state is written only where its comment says.
#
# A record of kit/state is a struct with one instance declared `extern T name;` in the
# same header. Each of its fields names its writers in a parenthesis that opens with
# "written by" and lists source files by name, "(written by drop_file, ansi_detect and
# sysop_keys)"; a field without one takes the list of the sentence "Written by ... ." in
# the comment just above its struct. A name is a file's stem (door_run: any door_run.cpp
# or door_run.h) or its path without the extension (app/lottery).
#
# A write is an assignment to name.field (compound ones, ++ and -- included, through any
# member or index below it), a mutating member call on it (assign, append, clear, erase,
# set_length ...), its address taken, a non-const reference bound to it, or a call that
# hands it (or the whole record) to a kit function whose first parameter is a non-const
# reference. A pointer handed on without & (an array's name, .data()) is not seen. The
# sources looked at are kit/, app/, examples/ and tools/; tests set state on purpose.
#
# Prints every write outside its field's files, and every field without writers or with a
# writer that names no file, and exits 1 when there is one. With --self-test it plants
# breaches in a scratch tree and checks that each is found on its line.
import os, re, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import blank  # noqa: E402  (comments and literals turned into spaces)

STATE_DIR = 'kit/state'
SOURCE_DIRS = ['kit', 'app', 'examples', 'tools']
SOURCE_EXTS = ('.cpp', '.h')

EXTERN = re.compile(r'^extern\s+(\w+)\s+(\w+)\s*;', re.M)
FIELD = re.compile(r'^\s+[\w:<>, ]+?[\s*&]+(\w+)\s*(?:\[[^\]]*\])?\s*;\s*(?://\s?(.*))?$')
COMMENT_ONLY = re.compile(r'^\s*//\s?(.*)$')
FIELD_WRITERS = re.compile(r'\(written by ([^)]*)\)', re.I)
STRUCT_WRITERS = re.compile(r'\bWritten by ([^.]*)\.')
WRITER_SPLIT = re.compile(r'\s*(?:,|\band\b)\s*')

MUTATORS = ('assign', 'append', 'clear', 'erase', 'set_length', 'insert', 'push_back', 'pop_back',
            'resize', 'fill', 'swap', 'reset', 'emplace_back')
BELOW = r'(?:\s*(?:\.\s*\w+|\[[^\];]*\]))*'   # the members and indexes under the field
ASSIGN_OP = r'\s*(?:[-+*/%&|^]|<<|>>)?=(?!=)|\s*(?:\+\+|--)'
# A declaration whose first parameter is a non-const reference: void upper_case(ShortString<N>& s)
IN_OUT_FUNCTION = re.compile(r'\b(\w+)\s*\(\s*(?!const\b)[\w:]+(?:<[^<>()]*>)?\s*&\s*\w*\s*[,)]')


def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


def sources(root):
    for top in SOURCE_DIRS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCE_EXTS):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, '/'), path


def writer_names(text):
    return [w.strip() for w in WRITER_SPLIT.split(text) if w.strip()]


def records(root, rels):
    # {instance: (header, {field: (line, [writer names])})} for every record of kit/state,
    # and the problems of its comments.
    found, problems = {}, []
    state = os.path.join(root, STATE_DIR)
    for name in sorted(os.listdir(state)) if os.path.isdir(state) else []:
        if not name.endswith('.h'):
            continue
        rel = f'{STATE_DIR}/{name}'
        lines = read(os.path.join(state, name)).split('\n')
        text = '\n'.join(lines)
        for type_name, instance in EXTERN.findall(text):
            start = next((i for i, l in enumerate(lines) if re.match(rf'\s*struct\s+{type_name}\s*\{{', l)), None)
            if start is None:
                continue
            above = []
            k = start - 1
            while k >= 0 and COMMENT_ONLY.match(lines[k]):
                above.insert(0, COMMENT_ONLY.match(lines[k]).group(1))
                k -= 1
            struct_writers = STRUCT_WRITERS.search(' '.join(above))
            fields, last = {}, None
            for i in range(start + 1, len(lines)):
                if lines[i].startswith('}'):
                    break
                m = FIELD.match(lines[i])
                if m:
                    last = m.group(1)
                    fields[last] = [i + 1, m.group(2) or '']
                elif last and COMMENT_ONLY.match(lines[i]):
                    fields[last][1] += ' ' + COMMENT_ONLY.match(lines[i]).group(1)
                else:
                    last = None
            table = {}
            for field, (line, comment) in fields.items():
                m = FIELD_WRITERS.search(comment)
                names = writer_names(m.group(1)) if m else (
                    writer_names(struct_writers.group(1)) if struct_writers else [])
                if not names:
                    problems.append(f'{rel}:{line}: {instance}.{field} names no writer')
                for w in names:
                    if not files_of(w, rels):
                        problems.append(f'{rel}:{line}: {instance}.{field}: writer "{w}" is no source file')
                table[field] = (line, names)
            found[instance] = (rel, table)
    return found, problems


def files_of(writer, rels):
    return {r for r in rels if os.path.splitext(r)[0] == writer or
            os.path.splitext(os.path.basename(r))[0] == writer}


def in_out_functions(texts):
    names = set()
    for rel, text in texts.items():
        if rel.endswith('.h'):
            names.update(IN_OUT_FUNCTION.findall(text))
    return names


def writes(code, instance, field, in_out):
    # The line numbers at which code writes instance.field.
    target = rf'(?<![\w.>:]){instance}\s*\.\s*{field}\b'
    patterns = [
        target + BELOW + rf'(?:{ASSIGN_OP})',
        r'(?:\+\+|--)\s*' + target,
        target + BELOW + rf'\s*\.\s*(?:{"|".join(MUTATORS)})\s*\(',
        r'(?:[(,={;]|\breturn)\s*&\s*' + target,   # the address, not a && or a bitwise and
        r'(?<!const)(?<![\w:])\s+[\w:<>]+\s*&\s*\w+\s*=\s*' + target,
        r'(?<!const )\bauto\s*&\s*\w+\s*=\s*' + target,
    ]
    if in_out:
        calls = rf'\b(?:{"|".join(sorted(in_out))})\s*\(\s*'
        patterns.append(calls + target + BELOW + r'\s*[,)]')
        # The whole record handed over (set_field_word(pcbsys, ...)) writes each of its fields.
        patterns.append(calls + rf'(?<![\w.>:]){instance}\s*[,)]')
    lines = set()
    for p in patterns:
        for m in re.finditer(p, code):
            lines.add(code.count('\n', 0, m.start() + len(m.group(0)) - len(m.group(0).lstrip())) + 1)
    return lines


def check(root):
    texts = {rel: read(path) for rel, path in sources(root)}
    table, problems = records(root, set(texts))
    codes = {rel: blank(text, keep_strings=False) for rel, text in texts.items()}
    in_out = in_out_functions(codes)
    breaches = []
    for instance, (header, fields) in sorted(table.items()):
        for field, (line, names) in sorted(fields.items()):
            allowed = set().union(*[files_of(w, set(texts)) for w in names]) if names else set()
            for rel, code in sorted(codes.items()):
                if rel in allowed or rel.startswith(STATE_DIR + '/') or instance not in code:
                    continue
                for n in sorted(writes(code, instance, field, in_out)):
                    who = ', '.join(names) if names else 'nobody'
                    breaches.append(f'{rel}:{n}: writes {instance}.{field}, which {header}:{line} '
                                    f'gives to {who}')
    return problems + breaches


# A scratch tree: one record with field and struct writer lists, the writers' files, and
# files that write it from outside in each form a write takes.
SCRATCH = {
    'kit/state/things.h': (
        '// A planted record.\n'
        '#pragma once\n'
        '// The values. Written by owner and app/door.\n'
        'struct Things {\n'
        '    int count;                // how many (written by counter)\n'
        '    ShortString<8> text;      // a text, long enough that its comment\n'
        '                              // goes on (written by texter and owner)\n'
        '    int mode;                 // under the struct\'s writers\n'
        '    int orphan[2];            // nobody says (written by )\n'
        '    int ghost;                // (written by no_such_file)\n'
        '};\n'
        'extern Things things;\n'),
    'kit/util/helpers.h': 'void upper_case(ShortString<8>& s);\nvoid shown(const ShortString<8>& s);\n'
                         'template <class R>\nvoid set_it(R& r, int v);\n',
    'kit/a/counter.cpp': 'void f() { things.count = 1; ++things.count; }\n',
    'kit/b/texter.cpp': 'void f() { things.text = "x"; things.text.append("y"); }\n',
    'kit/c/owner.h': 'inline void f() { things.mode = 2; things.text.clear(); }\n',
    'app/door.cpp': 'void f() { things.mode = 3; }\n',
    'kit/d/fine.cpp': ('// things.count = 9 in a comment, a compare and reads\n'
                       'bool f() { const auto& c = things.count; shown(things.text); shown(things);\n'
                       '  return things.count == 1 || other_things.count >= c && things.mode & 1; }\n'
                       'void g() { const char* s = "things.mode = 1"; }\n'),
}
# (file, text, line, what the report names)
PLANTS = [
    ('kit/d/assign.cpp', 'void f() {\n  things.count = 5;\n}\n', 2, 'things.count'),
    ('kit/d/compound.cpp', 'void f() { things.count += 2; }\n', 1, 'things.count'),
    ('kit/d/postfix.cpp', 'void f() {\n\n  things.count--;\n}\n', 3, 'things.count'),
    ('kit/d/prefix.cpp', 'void f() { ++things.count; }\n', 1, 'things.count'),
    ('kit/d/index.cpp', 'void f() { things.orphan[1] = 0; }\n', 1, 'things.orphan'),
    ('kit/d/member_call.cpp', 'void f() {\n  things.text.set_length(0);\n}\n', 2, 'things.text'),
    ('kit/d/address.cpp', 'void f() { fill(&things.mode); }\n', 1, 'things.mode'),
    ('kit/d/reference.cpp', 'void f() {\n  int& m = things.mode;\n  m = 1;\n}\n', 2, 'things.mode'),
    ('kit/d/auto_ref.cpp', 'void f() { auto& t = things.text; }\n', 1, 'things.text'),
    ('kit/d/in_out.cpp', 'void f() {\n  upper_case(things.text);\n}\n', 2, 'things.text'),
    ('kit/d/spaced.cpp', 'void f() { things . count = 1; }\n', 1, 'things.count'),
    ('kit/d/whole.cpp', 'void f() {\n  set_it(things, 1);\n}\n', 2, 'things.count'),
    # The struct's own list binds a field without one: the owner may, the counter may not.
    ('kit/a/counter2.cpp', 'void f() { things.mode = 1; }\n', 1, 'things.mode'),
    ('examples/other/door.cpp', 'void f() { things.mode = 1; }\n', 1, 'things.mode'),
    # The comments themselves.
    ('kit/state/things.h', None, 9, 'things.orphan names no writer'),
    ('kit/state/things.h', None, 10, 'writer "no_such_file" is no source file'),
]


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for rel, text in list(SCRATCH.items()) + [(p[0], p[1]) for p in PLANTS if p[1] is not None]:
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w') as f:
                f.write(text)
        found = check(root)
        for rel, _, line, word in PLANTS:
            if not any(b.startswith(f'{rel}:{line}:') and word in b for b in found):
                failures.append(f'the breach planted in {rel} ({word}, line {line}) was not found')
        for ok in ['kit/d/fine.cpp', 'kit/a/counter.cpp:', 'kit/b/texter.cpp', 'kit/c/owner.h', 'app/door.cpp']:
            failures += [f'a write its comment allows was reported: {b}' for b in found if b.startswith(ok)]
        planted = {f'{p[0]}:{p[2]}:' for p in PLANTS}
        failures += [f'an unplanted breach was reported: {b}' for b in found
                     if not any(b.startswith(p) for p in planted)]
    for failure in failures:
        print(f'self-test: {failure}')
    return 1 if failures else 0


def main():
    args = sys.argv[1:]
    if '--self-test' in args:
        return self_test()
    rest = [a for a in args if not a.startswith('--')]
    root = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    found = check(root)
    for b in found:
        print(b)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
