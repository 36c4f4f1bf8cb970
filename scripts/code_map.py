#!/usr/bin/env python3
# Writes CODE-MAP.md: one line per file of the repository, taken from the purpose
# comment each file starts with, and under a folder's heading the folder's note from
# FOLDER_NOTES below. Run from the repository root after adding files.
import os, subprocess
files = subprocess.run(['git','ls-files'],capture_output=True,text=True).stdout.split()
groups = {}
def purpose(path):
    try:
        with open(path, encoding='latin-1') as f:
            lines=f.read().splitlines()
    except Exception: return ''
    text=[]
    for l in lines:
        s=l.strip()
        if s.startswith('//'):
            text.append(s[2:].strip())
        elif s.startswith('#!'): continue
        elif s.startswith('"""') or s.startswith('#'):
            if s.startswith('"""'):
                t=s.strip('"').strip()
                if t: return t
                continue
            if s.startswith('# ') and (path.endswith(('.sh','.py','.txt','run')) or path.startswith('examples/recipes/')):
                text.append(s[2:].strip()); 
            else: break
        elif text: break
        elif s=='' : continue
        else: break
        if text and text[-1].endswith('.'): break
    t=' '.join(text)
    return t
out=['# Code map','','One line per file: what it is for. Headers list their operations with a sentence each.','']
# What a reader needs to know about a folder before its files: chiefly the modules that
# sit on the folder's floor rather than with their subsystem, and why.
FOLDER_NOTES = {
    'kit/console': 'Two modules here belong to other subsystems and sit on this floor because '
                   'the console\'s More: prompt and the display files above use them: the line '
                   'editor (`line_input`, the caller\'s input) and the flagged file names '
                   '(`file_flags`, the caller\'s file transfers: the F answer at More:).',
    'kit/run': 'Three modules here belong to other subsystems and sit on this floor because '
               'they need the display and run floors: the answer translation (`translation`, '
               'part of answering a prompt), external commands (`external_command`, the '
               'process side is kit/platform/command_processor) and the file security list '
               'with the logoff\'s file moves (`file_checks`, file access).',
}
order=['app','kit','kit/run','kit/serial','kit/console','kit/input','kit/sysop','kit/display','kit/errors','kit/files','kit/state','kit/util','kit/platform','tools','door','tests','fuzz','bench','scripts']
def key(f):
    d=os.path.dirname(f)
    if d in order: return (order.index(d),f)
    for i,o in enumerate(order):
        if f.startswith(o+'/'): return (i,f)
    return (len(order),f)
cur=None
for f in sorted(files,key=key):
    if f.endswith('.md') or f.startswith('.') or f in ('CMakeLists.txt','CMakePresets.json'): continue
    if f.startswith(('fuzz/seeds/','fuzz/regressions/')): continue   # inputs, not code
    d=os.path.dirname(f)
    if d!=cur:
        out.append(''); out.append('## '+(d or '.')); out.append(''); cur=d
        if d in FOLDER_NOTES: out.append(FOLDER_NOTES[d]); out.append('')
    p=purpose(f)
    if f.endswith('.cpp') and os.path.exists(f[:-4]+'.h') and not f.endswith('_test.cpp'):
        continue  # described with its header
    name=os.path.basename(f)
    if f.endswith('.h') and os.path.exists(f[:-2]+'.cpp'): name=name[:-2]+'.{h,cpp}'
    if f=='door/QUINPICK.CNF': p='The door\'s configuration: line 2 is the BBS name callers return to.'
    if f=='door/QUINPICK.SCR': p='The menu background screen: a framed title and menu box in @X colours, the menu\'s text positions left clear.'
    if f=='door/KESCHAT': p='Shown to the caller when the sysop starts a chat (F10).'
    if f=='door/KESDUMP': p='Shown to the caller when the sysop disconnects them (F8).'
    out.append(f'- `{name}`: {p}' if p else f'- `{name}`')
open('CODE-MAP.md','w').write('\n'.join(out).replace('\n\n\n','\n\n')+'\n')
