# SPDX-License-Identifier: MIT
"""examples/dask_render.py on a real dask.distributed LocalCluster of two worker processes, one of
them killed mid-run: every input still gets its output, equal to quelm-render's to the byte, no
partial file is left, and quelm-render --check accounts for every input."""

import importlib.util
import os
import pathlib
import signal
import subprocess
import threading
import time

import pytest

distributed = pytest.importorskip("distributed")

RENDER = os.environ.get("QUELM_RENDER", "build/tools/quelm-render")
ROOM = os.environ.get("QUELM_ROOM", "build/tools/quelm-room")
EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "dask_render.py"


def load_example():
    found = importlib.util.spec_from_file_location("dask_render", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def make_inputs(folder, count):
    """Reverberant synthetic speech in several formats, a subfolder included."""
    dry, wet = folder / "dry.wav", folder / "wet.wav"
    text = "A voice in a room, read slowly, with pauses between the words, for the room to ring. " * 3
    subprocess.run(["espeak-ng", "-w", str(dry), text], check=True)
    subprocess.run([ROOM, "--t60", "0.7", str(dry), str(wet)], check=True, capture_output=True)
    names = []
    for i in range(count):
        name = ["take-{:02d}.wav", "more/take-{:02d}.flac", "take-{:02d}.aiff"][i % 3].format(i)
        path = folder / "in" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        # Each a little different: another start and another length, some in stereo.
        channels = "2" if i % 2 else "1"
        subprocess.run(["sox", str(wet), "-r", "48000", "-b", "24", "-c", channels, str(path), "trim", str(0.1 * i), "repeat", "2"], check=True)
        names.append(name)
    (folder / "in" / "list.txt").write_text("".join(n + "\n" for n in names))
    return names


def test_a_cluster_that_loses_a_worker_renders_every_file(tmp_path):
    example = load_example()
    names = make_inputs(tmp_path, 10)
    out = tmp_path / "out"
    report = tmp_path / "report.jsonl"
    controls = example.controls_from(["--engine", "predict", "--offline", "--focus", "80"])
    pairs = example.quelm.read_input_list(tmp_path / "in" / "list.txt", out)
    assert len(pairs) == len(names)

    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    client = distributed.Client(cluster)
    killed = []

    def kill_one_mid_run():
        # Once the first file is done, the worker busy with a file now dies without a word.
        deadline = time.time() + 120
        while time.time() < deadline and not (report.exists() and report.read_text().count("\n") >= 1):
            time.sleep(0.05)
        while time.time() < deadline and not killed:
            busy = [worker for worker, keys in client.processing().items() if keys]
            if busy:
                pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
            time.sleep(0.02)

    killer = threading.Thread(target=kill_one_mid_run)
    killer.start()
    try:
        counts = example.render_all(client, pairs, controls, str(report))
    finally:
        killer.join()
        client.close()
        cluster.close()
    assert killed, "no worker was killed"
    assert counts == {"rendered": len(names)}

    # Every output equals quelm-render's own, to the byte; nothing half written is left.
    for name in names:
        expected = tmp_path / "cli" / name
        expected.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            [RENDER, "--quiet", "--engine", "predict", "--offline", "--focus", "80", str(tmp_path / "in" / name), str(expected)],
            check=True,
        )
        assert (out / name).read_bytes() == expected.read_bytes(), name
    assert not list(out.rglob("*.quelm-partial-*"))
    check = subprocess.run(
        [RENDER, "--check", "--out-dir", str(out), "--inputs", str(tmp_path / "in" / "list.txt"), str(report)],
        capture_output=True,
        text=True,
    )
    assert check.returncode == 0, check.stdout + check.stderr
    assert f"{len(names)} inputs: {len(names)} with their output" in check.stdout

    # A second run renders nothing and says so.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    client = distributed.Client(cluster)
    try:
        assert example.render_all(client, pairs, controls, str(report)) == {"skipped": len(names)}
    finally:
        client.close()
        cluster.close()


def test_the_command_line_renders_a_folder(tmp_path):
    example = load_example()
    names = make_inputs(tmp_path, 3)
    out, report = tmp_path / "out", tmp_path / "report.jsonl"
    status = example.main(
        ["--local", "2", "--folder", str(tmp_path / "in"), "--out-dir", str(out), "--report", str(report), "--", "--focus", "70"]
    )
    assert status == 0
    for name in names:
        assert (out / name).is_file()
    check = subprocess.run(
        [RENDER, "--check", "--out-dir", str(out), "--inputs", str(report) + ".inputs.txt", "--base", str(tmp_path / "in"), str(report)],
        capture_output=True,
        text=True,
    )
    assert check.returncode == 0, check.stdout + check.stderr
