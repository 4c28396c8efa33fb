#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The pages cannot rot: README.md and docs/*.md checked against the tree and the build.

  docs_test.py BUILD_DIR

- Links: every relative link and picture names a file that exists, and every #anchor a heading
  of its page (GitHub's anchors: lower case, punctuation dropped, spaces as hyphens).
- Examples: every ```sh block is run as written, with bash -e, in a fresh folder that holds the
  files the examples name (voice.wav, voice.flac, takes/, ...) and links to the build and the
  source tree (build/, scripts/, examples/). A block that cannot run here (it installs onto the
  machine, or needs a cluster) says why on the line before it: <!-- not run: REASON -->; the
  reasons are printed.
- Options: the manual pages and --help name the same options, for quelm-render and quelm-room.
- Versions: every release file the pages name (za-quelm_1.8.0_amd64.deb, ...) is this version's.
"""
import math, os, re, shutil, struct, subprocess, sys, tempfile, wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FENCE = re.compile(r'^```(\w*)\n(.*?)^```', re.S | re.M)
LINK = re.compile(r'!?\[(?:[^\]`]|`[^`]*`)*\]\(([^)\s]+)\)')
NOT_RUN = re.compile(r'<!-- not run: (.+?) -->\s*$')
failures = []


def check(ok, what):
    print(('ok   ' if ok else 'FAIL ') + what)
    if not ok:
        failures.append(what)


def pages():
    found = [os.path.join(ROOT, 'README.md')]
    found += sorted(os.path.join(ROOT, 'docs', f) for f in os.listdir(os.path.join(ROOT, 'docs')) if f.endswith('.md'))
    return found


def without_code(text):
    """The text with its fenced blocks and code spans blanked (links there are not links)."""
    text = FENCE.sub(lambda m: '\n' * m.group(0).count('\n'), text)
    return re.sub(r'`[^`\n]*`', '``', text)


def anchor(heading):
    return re.sub(r'\s', '-', re.sub(r'[^\w\s-]', '', heading.strip().lower()))


def anchors(path):
    return {anchor(m.group(1)) for m in re.finditer(r'^#{1,6} (.+)$', without_code(open(path).read()), re.M)}


def check_links():
    bad = []
    count = 0
    for page in pages():
        text = open(page).read()
        for m in LINK.finditer(without_code(text)):
            target = m.group(1)
            if re.match(r'[a-z]+:', target):
                continue  # another site: not checked here (no network)
            count += 1
            file, _, fragment = target.partition('#')
            path = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
            where = f'{os.path.relpath(page, ROOT)}: ({target})'
            if not os.path.exists(path):
                bad.append(f'{where} names a missing file')
            elif fragment and fragment not in anchors(path):
                bad.append(f'{where} names a heading its page does not have')
    for b in bad:
        print('     ' + b)
    check(not bad, f'{count} links to files and headings of the pages lead somewhere')


def write_wav(path, samples, rate=48000, channels=1):
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b''.join(struct.pack('<h', max(-32767, min(32767, int(s * 32767)))) for s in samples))


def dry_voice(seconds, rate=48000, seed=1):
    """Syllable-like bursts: a few harmonics under a rise and fall, with pauses."""
    out, t, k = [], 0, seed
    while len(out) < seconds * rate:
        k = (k * 1103515245 + 12345) % 2 ** 31
        f0, length = 100 + k % 120, int(rate * (0.12 + (k >> 8) % 20 / 100))
        for i in range(length):
            env = math.sin(math.pi * i / length) ** 2
            out.append(0.3 * env * sum(math.sin(2 * math.pi * f0 * h * i / rate) / h for h in (1, 2, 3, 5)))
        out += [0.0] * int(rate * (0.05 + (k >> 4) % 3 * 0.15))
    return out[:int(seconds * rate)]


def fixtures(work, build):
    """The files the examples name, made here: a voice in a room as WAV and FLAC, a folder of takes
    with a list of them, a dry voice."""
    for name in ('build',):
        os.symlink(build, os.path.join(work, name))
    for name in ('scripts', 'examples', 'tools', 'docs'):
        os.symlink(os.path.join(ROOT, name), os.path.join(work, name))
    dry = os.path.join(work, 'dry.wav')
    write_wav(dry, dry_voice(4.0))
    room = os.path.join(build, 'tools', 'quelm-room')
    subprocess.run([room, '--t60', '0.7', dry, os.path.join(work, 'voice.wav')], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['sox', os.path.join(work, 'voice.wav'), os.path.join(work, 'voice.flac')], check=True)
    os.mkdir(os.path.join(work, 'takes'))
    for i, t60 in enumerate((0.4, 0.9)):
        subprocess.run([room, '--t60', str(t60), dry, os.path.join(work, 'takes', f'take-{i}.wav')], check=True,
                       stdout=subprocess.DEVNULL)
    with open(os.path.join(work, 'takes.txt'), 'w') as f:
        f.write('takes/take-0.wav\ntakes/take-1.wav\n')


def check_examples(build):
    skipped, ran = [], 0
    for page in pages():
        text = open(page).read()
        for m in FENCE.finditer(text):
            if m.group(1) != 'sh':
                continue
            before = text[:m.start()].rstrip('\n').rsplit('\n', 1)[-1]
            line = text[:m.start()].count('\n') + 1
            where = f'{os.path.relpath(page, ROOT)}:{line}'
            reason = NOT_RUN.search(before)
            if reason:
                skipped.append(f'{where}: {reason.group(1)}')
                continue
            with tempfile.TemporaryDirectory(prefix='quelm-docs-') as work:
                fixtures(work, build)
                os.mkdir(os.path.join(work, 'home'))
                env = dict(os.environ, HOME=os.path.join(work, 'home'), PATH=os.path.dirname(sys.executable) + ':' + os.environ['PATH'],
                           PYTHONPATH=os.path.join(build, 'python'), QUELM_RENDER=os.path.join(build, 'tools', 'quelm-render'))
                run = subprocess.run(['bash', '-e', '-o', 'pipefail', '-c', m.group(2)], cwd=work, env=env,
                                     capture_output=True, text=True, timeout=600)
                ran += 1
                said = (run.stdout + run.stderr).strip().split('\n')
                check(run.returncode == 0, f'{where}: the example runs as written (status {run.returncode}'
                      + (f'; it said: {" | ".join(said[-4:])})' if run.returncode else ')'))
    for s in skipped:
        print(f'     not run, {s}')
    check(ran > 0, f'{ran} examples ran')


def options_of_help(program):
    text = subprocess.run([program, '--help'], capture_output=True, text=True).stdout
    return set(re.findall(r'(?<![\w-])--[a-z][a-z0-9]*(?:-[a-z0-9]+)*', text))


def options_of_man(path):
    text = open(path).read()
    return {o.replace('\\-', '-') for o in re.findall(r'\\-\\-[a-z][a-z0-9]*(?:\\-[a-z0-9]+)*', text)}


def check_options(build):
    for name in ('quelm-render', 'quelm-room'):
        helped = options_of_help(os.path.join(build, 'tools', name))
        manned = options_of_man(os.path.join(ROOT, 'docs', 'man', name + '.1'))
        check(helped and helped == manned,
              f'{name}: --help and docs/man/{name}.1 name the same {len(manned)} options'
              + (f' (only in --help: {sorted(helped - manned)}; only in the page: {sorted(manned - helped)})' if helped != manned else ''))


def check_versions():
    version = re.search(r'^project\(\w+ VERSION ([0-9.]+)', open(os.path.join(ROOT, 'CMakeLists.txt')).read(), re.M).group(1)
    named = set()
    for page in pages():
        named |= {(os.path.relpath(page, ROOT), v) for v in re.findall(r'(?:za-quelm|python3-quelm)[-_]([0-9]+\.[0-9]+\.[0-9]+)', open(page).read())}
    stale = sorted(f'{p}: {v}' for p, v in named if v != version)
    check(named and not stale, f'the release files the pages name are version {version}' + (f' (not: {stale})' if stale else ''))


def main():
    build = os.path.abspath(sys.argv[1])
    check_links()
    check_options(build)
    check_versions()
    check_examples(build)
    print(f'{len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
