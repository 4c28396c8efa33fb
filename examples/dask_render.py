#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Renders a list of audio files (or a folder of them) on a Dask cluster, one task per file,
as ``quelm-render --out-dir DIR --inputs LIST --report FILE`` renders them on one machine: the
same outputs, written beside themselves and moved into place whole, and the same JSON-lines
report, which ``quelm-render --check`` reads.

    python3 examples/dask_render.py --scheduler tcp://head:8786 --out-dir rendered \\
        --inputs takes.txt --report report.jsonl -- --engine predict --focus 80 --room auto
    python3 examples/dask_render.py --local 4 --out-dir rendered --folder takes/ --report report.jsonl

``--scheduler`` joins an existing cluster (every worker needs ``import quelm`` and sees the
files at the same paths); ``--local N`` starts N worker processes on this machine. Controls after
``--`` are quelm-render's (``--engine``, ``--focus``, ``--room SEC|auto``, ``--start``,
``--listen on|off``, ``--in-gain``, ``--trim``, ``--gain-match on|off``, ``--bypass on|off``,
``--offline``). Outputs that exist already are skipped, so running it again renders only what is
missing. A worker that dies mid-file loses nothing: Dask runs the file again elsewhere, and that
render first removes what the dead one left half written. Exit status: 0 when every input has its
output, 2 otherwise.
"""

import argparse
import glob
import json
import os
import sys

import quelm

EXTENSIONS = (".wav", ".wave", ".aif", ".aiff", ".flac", ".ogg")


def controls_from(args):
    """quelm-render's control options as quelm.render_file's keywords."""
    parser = argparse.ArgumentParser(prog="controls", add_help=False)
    for number in ("focus", "start", "in-gain", "trim"):
        parser.add_argument("--" + number, type=float)
    parser.add_argument("--room")
    parser.add_argument("--engine", choices=("classic", "predict"))
    for switch in ("listen", "gain-match", "bypass"):
        parser.add_argument("--" + switch, choices=("on", "off"))
    parser.add_argument("--offline", action="store_true")
    options = parser.parse_args(args)
    controls = {}
    for key, value in vars(options).items():
        if value is None or (key == "offline" and not value):
            continue
        if key in ("listen", "gain_match", "bypass"):
            value = value == "on"
        elif key == "room" and value != "auto":
            value = float(value)
        controls[key] = value
    return controls


def folder_list(folder, list_path):
    """A list of every audio file under `folder`, written where quelm-render --check can read it."""
    names = sorted(
        os.path.relpath(path, folder)
        for path in glob.glob(os.path.join(folder, "**", "*"), recursive=True)
        if path.lower().endswith(EXTENSIONS) and os.path.isfile(path)
    )
    with open(list_path, "w", encoding="utf-8") as f:
        f.writelines(name + "\n" for name in names)
    return list_path


def render_task(source, target, controls):
    """One file, on a worker: its report line (a dict)."""
    # A render of this output that a dead worker began left its temporary file: Dask runs a file
    # on one worker at a time, so whatever lies there now is such a leftover.
    for leftover in glob.glob(glob.escape(target) + ".quelm-partial-*"):
        try:
            os.remove(leftover)
        except FileNotFoundError:
            pass
    try:
        return quelm.render_file(source, target, **controls)
    except quelm.RenderError as error:
        return error.report


def render_all(client, pairs, controls, report_path):
    """Submits one task per (input, output); appends each report line as its task ends. Returns
    the statuses counted."""
    from distributed import as_completed  # the cluster's own package, on the client

    futures = [
        client.submit(render_task, source, target, controls, key=f"quelm-{i}-{os.path.basename(source)}", pure=False)
        for i, (source, target) in enumerate(pairs)
    ]
    counts = {}
    fd = os.open(report_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o666)
    try:
        for future in as_completed(futures):
            entry = future.result()
            counts[entry["status"]] = counts.get(entry["status"], 0) + 1
            line = json.dumps(entry, ensure_ascii=False) + "\n"
            os.write(fd, line.encode("utf-8"))  # one write a line: a killed client leaves whole lines
    finally:
        os.close(fd)
    return counts


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", help="the address of a running Dask scheduler")
    where.add_argument("--local", type=int, metavar="N", help="start N worker processes on this machine")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--inputs", help="a list of inputs, one path a line, as quelm-render --inputs takes")
    what.add_argument("--folder", help="every audio file under this folder")
    parser.add_argument("--base", help="relative paths in the list are taken from here (default: the list's folder)")
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--report", required=True, help="the JSON-lines report, appended to")
    parser.add_argument("controls", nargs="*", help="quelm-render's controls, after --")
    args = parser.parse_args(argv)

    list_path, base = args.inputs, args.base
    if args.folder:
        # The folder's files as a list beside the report, for quelm-render --check.
        list_path, base = folder_list(args.folder, args.report + ".inputs.txt"), args.folder
    os.makedirs(args.out_dir, exist_ok=True)
    pairs = quelm.read_input_list(list_path, args.out_dir, base=base)
    controls = controls_from(args.controls)

    from distributed import Client, LocalCluster

    if args.local:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True)
        client = Client(cluster)
    else:
        cluster, client = None, Client(args.scheduler)
    try:
        counts = render_all(client, pairs, controls, args.report)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(", ".join(f"{n} {status}" for status, n in sorted(counts.items())) or "nothing to render")
    base_option = f" --base {base}" if base else ""
    print(f"check: quelm-render --check --out-dir {args.out_dir} --inputs {list_path}{base_option} {args.report}")
    return 0 if set(counts) <= {"rendered", "skipped"} else 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
