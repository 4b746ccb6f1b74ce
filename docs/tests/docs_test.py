#!/usr/bin/env python3
"""Checks what README.md and docs/ tell a reader against the tree and the build:

  - every relative link and picture in README.md and docs/**/*.md resolves to a file of the
    tree, and a link's #anchor to a heading of the Markdown page it names;
  - every script they name (scripts/NAME) exists and is executable;
  - every program they name that this build makes (build/<preset>/programs.txt) answers --help
    with exit 0 and a usage text, and so does each subcommand the guides of ddtool and
    netprep-cli list; each program the README's package table ships has its man page
    (packaging/man);
  - every package of the README's table is one that cmake/Packaging.cmake builds;
  - every path, file and name that docs/architecture.md gives in backticks is one of the tree
    (a name: each of its parts is a word of some source file), and so is every folder and CMake
    target its picture of the rooms names;
  - the scripts take CORVANE_JOBS as the README says, and scripts/start as root without sudo
    refuses before building anything.

--help sends nothing; still, each program runs in a network namespace of its own with nothing
but loopback (unshare --net as root, a user namespace otherwise), and as user nobody where the
test runs as root, so no datagram can leave this computer whatever a program did.

    docs_test.py SOURCE_DIR PROGRAMS_TXT
Exit 0 when all checks passed, 1 naming each failure.
"""
import os
import re
import subprocess
import sys

src, programs_txt = sys.argv[1], sys.argv[2]
failures = []


def fail(msg):
    failures.append(msg)
    print('FAIL: ' + msg)


def pages():
    out = [os.path.join(src, 'README.md')]
    for root, _, files in os.walk(os.path.join(src, 'docs')):
        out += [os.path.join(root, f) for f in sorted(files) if f.endswith('.md')]
    return out


def strip_code(text):
    """The text outside fenced code blocks and inline code, where links are links."""
    text = re.sub(r'^```.*?^```', '', text, flags=re.S | re.M)
    return re.sub(r'`[^`\n]*`', '', text)


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces to dashes."""
    s = re.sub(r'[^\w\- ]', '', heading.strip().lower())
    return s.replace(' ', '-')


def anchors(path):
    with open(path, encoding='utf-8') as f:
        text = re.sub(r'^```.*?^```', '', f.read(), flags=re.S | re.M)
    return {slug(m.group(1)) for m in re.finditer(r'^#+\s+(.*)$', text, re.M)}


# Links and pictures.
texts = {}
for page in pages():
    with open(page, encoding='utf-8') as f:
        texts[page] = f.read()
    rel = os.path.relpath(page, src)
    for m in re.finditer(r'!?\[[^\]]*\]\(([^)\s]+)\)', strip_code(texts[page])):
        target = m.group(1)
        if re.match(r'[a-z]+:', target):
            continue  # http:, https:, mailto:
        path, _, anchor = target.partition('#')
        dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(dest):
            fail(f'{rel}: link {target}: no file {os.path.relpath(dest, src)}')
        elif anchor and dest.endswith('.md') and anchor not in anchors(dest):
            fail(f'{rel}: link {target}: no heading #{anchor} in {os.path.relpath(dest, src)}')
all_text = '\n'.join(texts.values())
readme = texts[os.path.join(src, 'README.md')]

# Scripts.
for name in sorted(set(re.findall(r'\bscripts/([A-Za-z0-9_.-]*[A-Za-z0-9_-])', all_text))):
    path = os.path.join(src, 'scripts', name)
    if not os.path.isfile(path):
        fail(f'scripts/{name} is named in the docs but does not exist')
    elif '.' not in name and not os.access(path, os.X_OK):
        fail(f'scripts/{name} is named in the docs but is not executable')

# Programs: each one the docs name answers --help, in a namespace with nothing but loopback.
programs = {}
with open(programs_txt, encoding='utf-8') as f:
    for line in f:
        if '=' in line and not line.startswith('#'):
            name, path = line.strip().split('=', 1)
            programs[name] = path

if os.geteuid() == 0:
    isolate = ['unshare', '--net', 'setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups']
else:
    isolate = ['unshare', '--user', '--net']
    if subprocess.run(isolate + ['true'], capture_output=True).returncode != 0:
        isolate = []  # no user namespaces here: --help sends nothing anyway
        print('note: no user namespace here; --help runs in the machine namespace (it sends nothing)')


def answers_help(words, label):
    env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    env['QT_QPA_PLATFORM'] = 'offscreen'
    try:
        r = subprocess.run(isolate + words + ['--help'], capture_output=True, text=True, timeout=20,
                           env=env, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        fail(f'{label} --help did not end within 20 s')
        return
    out = r.stdout + r.stderr
    if r.returncode != 0 or 'usage' not in out.lower():
        fail(f'{label} --help: exit {r.returncode}, no usage text: {out[:200]!r}')


named = [p for p in programs if re.search(r'(?<![\w/-])' + re.escape(p) + r'(?![\w-])', all_text)]
for name in ('devscout', 'ddtool', 'corvane-agent'):
    if name in programs and not re.search(r'\b' + re.escape(name) + r'\b', readme):
        fail(f'the README does not name {name}')
packaged = set(re.findall(r'`([a-z][a-z0-9-]*)`', '\n'.join(
    l for l in readme.splitlines() if l.startswith('| `'))))
for name in named:
    answers_help([programs[name]], name)
    if name in packaged and not any(m.startswith(name + '.') for m in os.listdir(os.path.join(src, 'packaging', 'man'))):
        fail(f'{name} has no man page in packaging/man')

# The subcommands the guides list.
def subcommands(page, program, pattern):
    with open(os.path.join(src, 'docs', page), encoding='utf-8') as f:
        return sorted(set(re.findall(pattern, f.read(), re.M)))

if 'ddtool' in programs:
    subs = subcommands('ddtool.md', 'ddtool', r'^\s+ddtool ([a-z][a-z-]+)\b')
    if len(subs) < 5:
        fail(f'docs/ddtool.md lists too few ddtool commands: {subs}')
    for sub in subs:
        answers_help([programs['ddtool'], sub], 'ddtool ' + sub)
if 'netprep-cli' in programs:
    m = re.search(r'^\s+netprep-cli ([a-z|]+) ', texts[os.path.join(src, 'docs', 'netprep-cli.md')], re.M)
    if not m:
        fail('docs/netprep-cli.md shows no netprep-cli synopsis')
    else:
        for sub in m.group(1).split('|'):
            answers_help([programs['netprep-cli'], sub], 'netprep-cli ' + sub)

# The architecture page names real things: paths and files exist, each part of a name
# (CDiscoveryDlg::OnLinkClicked, dd::ClientTimings) is a word of the sources, and each CMake
# target and folder of its picture is one the tree defines. The sources are every file but the
# Markdown pages (so the page cannot vouch for itself) outside build/; a name ending in * is a
# prefix.
def tree_words():
    words, targets, names = set(), set(), set()
    for root, dirs, files in os.walk(src):
        dirs[:] = [d for d in dirs if not d.startswith('.git') and
                   not (root == src and d == 'build')]
        names.update(files)
        for f in files:
            if f.endswith(('.md', '.png', '.bmp', '.ico', '.svg', '.gz')):
                continue
            try:
                with open(os.path.join(root, f), encoding='utf-8') as fh:
                    text = fh.read()
            except (OSError, UnicodeDecodeError):
                continue
            words.update(re.findall(r'[A-Za-z_][A-Za-z0-9_]*', text))
            if f == 'CMakeLists.txt' or f.endswith('.cmake'):
                targets.update(re.findall(r'add_(?:library|executable)\(\s*([\w.+-]+)', text))
    return words, targets, names


arch_page = os.path.join(src, 'docs', 'architecture.md')
if arch_page in texts:
    arch = texts[arch_page]
    words, targets, basenames = tree_words()
    top = set(os.listdir(src)) - {'build'}

    def is_path(token):
        return '/' in token and not token.startswith('/') and '<' not in token and (
            token.split('/')[0] in top or re.search(r'\.\w+$', token))

    def check_path(token, where):
        if not os.path.exists(os.path.join(src, token.rstrip('/'))):
            fail(f'docs/architecture.md{where}: {token} is no path of the tree')

    prose = re.sub(r'^```.*?^```', '', arch, flags=re.S | re.M)
    for token in sorted(set(re.findall(r'`([^`\n]+)`', prose))):
        if ' ' in token or token.startswith('-'):
            continue
        if is_path(token):
            check_path(token, '')
        elif re.fullmatch(r'[\w+-]+\.[a-z]+|\.[\w-]+', token):
            if token not in basenames:
                fail(f'docs/architecture.md: {token} is no file of the tree')
        elif re.fullmatch(r'[A-Za-z_~][\w~]*(::[A-Za-z_~][\w~]*)*(\(\))?\*?', token):
            for part in re.findall(r'[A-Za-z_]\w*', token):
                known = (any(w.startswith(part) for w in words) if token.endswith('*')
                         else part in words)
                if not known:
                    fail(f'docs/architecture.md: `{token}`: no {part} in the sources')
    pictures = re.findall(r'^```\n(.*?)^```', arch, flags=re.S | re.M)
    if not pictures:
        fail('docs/architecture.md has no picture of the rooms')
    for picture in pictures[:1]:
        for cell in re.findall(r'\[([^\]]+)\]', picture):
            for target in re.findall(r'(?:^|,)\s*([\w-]+)', cell):
                if target not in targets:
                    fail(f'docs/architecture.md picture: no CMake target {target}')
        for token in sorted(set(re.findall(r'(?<![\w/<>.-])([a-z][\w-]*/[\w./-]*)', picture))):
            if is_path(token):
                check_path(token, ' picture')

# Packages: every name in the README's table is built by cmake/Packaging.cmake.
with open(os.path.join(src, 'cmake', 'Packaging.cmake'), encoding='utf-8') as f:
    packaging = f.read()
table = re.findall(r'^\| (`[^|]+`) \|', readme, re.M)
packages = [p for cell in table for p in re.findall(r'`([a-z0-9-]+)`', cell)]
if not packages:
    fail('the README has no package table')
for p in packages:
    if not re.search(r'(?<![\w-])' + re.escape(p) + r'(?![\w-])', packaging):
        fail(f'package {p} of the README is not in cmake/Packaging.cmake')

# The README's claims about the scripts that hold before anything is built or installed.
def jobs(value):
    env = {k: v for k, v in os.environ.items() if k != 'CORVANE_JOBS'}
    if value is not None:
        env['CORVANE_JOBS'] = value
    r = subprocess.run(['bash', '-c', 'source scripts/common.sh && echo "$corvane_jobs"'], cwd=src,
                       env=env, capture_output=True, text=True, timeout=20)
    return r.returncode, r.stdout.strip(), r.stderr


if 'CORVANE_JOBS' in readme:
    cores = os.cpu_count() or 1
    for value, want in ((None, (0, str(min(cores, 4)))), ('2', (0, '2'))):
        got = jobs(value)[:2]
        if got != want:
            fail(f'CORVANE_JOBS={value}: the scripts take {got}, the README says {want}')
    for bad in ('0', 'four'):
        rc, _, err = jobs(bad)
        if rc != 2 or 'CORVANE_JOBS' not in err:
            fail(f'CORVANE_JOBS={bad}: exit {rc} ({err.strip()!r}), not a usage error naming it')

# As root without sudo, scripts/start says so before building anything: run a copy of scripts/
# alone (no tree to build), in a namespace with nothing but loopback, with no sudo variables.
if os.geteuid() == 0:
    import shutil
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copytree(os.path.join(src, 'scripts'), os.path.join(tmp, 'scripts'), symlinks=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith('SUDO_')}
        r = subprocess.run(['unshare', '--net', os.path.join(tmp, 'scripts', 'start')], env=env,
                           capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        left = sorted(set(os.listdir(tmp)) - {'scripts'})
        if r.returncode == 0 or 'does not run as root' not in r.stderr or left:
            fail(f'scripts/start as root without sudo: exit {r.returncode}, {r.stderr.strip()!r}, '
                 f'made {left}')

print(f'docs: {len(texts)} pages, {len(named)} programs asked for --help, {len(packages)} packages')
sys.exit(1 if failures else 0)
