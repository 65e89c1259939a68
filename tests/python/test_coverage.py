"""Coverage of the firmware: the lcov tracefile of what ran, from Python and
from the command line, that genhtml renders."""

import os
import pathlib
import shutil
import subprocess

import pytest

import boardsim


def records(tracefile):
    """Per source file: its functions' and lines' counts."""
    files = {}
    for record in tracefile.split("end_of_record\n")[:-1]:
        lines = record.strip().split("\n")
        source = next(line[3:] for line in lines if line.startswith("SF:"))
        functions = {}
        counts = {}
        for line in lines:
            if line.startswith("FNDA:"):
                count, name = line[5:].split(",", 1)
                functions[name] = int(count)
            elif line.startswith("DA:"):
                number, count = line[3:].split(",")
                counts[int(number)] = int(count)
        files[source] = (functions, counts)
    return files


def functions_of(tracefile):
    return {name: count for functions, _ in records(tracefile).values() for name, count in functions.items()}


def failure_exit(tracefile):
    """The clock set-up's source file, and the line of its failure exit: the
    function's first "return 0", where the compiled code of every one is."""
    source = next(path for path in records(tracefile) if path.endswith("/driverlib/sysctl.cpp"))
    text = pathlib.Path(source).read_text().split("\n")
    start = next(i for i, line in enumerate(text) if line.startswith("std::uint32_t SysCtlClockFreqSet("))
    offset = next(i for i, line in enumerate(text[start:]) if line.strip() == "return 0;")
    return source, start + offset + 1


def test_two_seconds_of_the_console_run_its_bring_up_and_loop_but_no_error_path(make_board, tmp_path):
    board = make_board(coverage=True)
    board.run_for("2s")  # the first calendar read comes after the first second
    path = tmp_path / "run.info"
    board.write_coverage(str(path))
    tracefile = path.read_text()
    assert tracefile.startswith("TN:firmware\nSF:")
    functions = functions_of(tracefile)
    for ran in ["main", "UARTprintf", "SysCtlClockFreqSet", "HibernateCalendarGet", "SysCtlDelay"]:
        assert functions[ran] >= 1, ran
    assert functions["main"] == 1 and functions["SysCtlClockFreqSet"] == 1
    for idle in ["ClockFromOscillator", "FaultISR"]:
        assert functions[idle] == 0, idle
    source, line = failure_exit(tracefile)
    assert records(tracefile)[source][1][line] == 0


def test_the_error_path_runs_when_a_fault_takes_it(make_board):
    board = make_board(coverage=True, faults=["mosc-never-ready"])
    board.run_for("2s")
    tracefile = board.coverage_tracefile()
    source, line = failure_exit(tracefile)
    assert records(tracefile)[source][1][line] == 1
    assert functions_of(tracefile)["ClockFromPLL"] == 0


def test_the_command_line_writes_the_same_tracefile_and_genhtml_renders_it(make_board, tmp_path):
    board = make_board(coverage=True)
    board.run_for("2s")
    command_line = tmp_path / "cli.info"
    subprocess.run(
        [os.environ["BOARDSIM"], board.image, "--speed", "max", "--stop-after", "2s", "--console", "/dev/null",
         "--coverage", str(command_line), "--quiet"],
        check=True, timeout=60)
    assert command_line.read_text() == board.coverage_tracefile()

    if shutil.which("genhtml") is None:
        pytest.skip("genhtml (Debian's lcov) is not installed")
    html = tmp_path / "html"
    rendered = subprocess.run(["genhtml", "--quiet", "--output-directory", str(html), str(command_line)],
                              capture_output=True, text=True, timeout=60)
    assert rendered.returncode == 0, rendered.stderr
    assert (html / "index.html").exists()


@pytest.mark.parametrize(
    "target, message",
    [
        ("image", "it is the image being run"),
        ("link to the image", "it is the image being run"),
        ("directory", "it is a directory"),
        # (A device that fails its writes, /dev/full, is a row of the C++
        # test: here a stale module of the old kind would replace it.)
    ],
)
def test_write_coverage_refuses_what_the_command_line_refuses_as_an_os_error(tmp_path, target, message):
    image = tmp_path / "firmware.elf"
    shutil.copy(boardsim.default_image(), image)
    board = boardsim.Board(str(image), coverage=True)
    (tmp_path / "link.elf").symlink_to(image)
    (tmp_path / "reports").mkdir()
    path = {"image": image, "link to the image": tmp_path / "link.elf", "directory": tmp_path / "reports"}.get(
        target, target
    )
    before = image.read_bytes()
    with pytest.raises(OSError) as raised:
        board.write_coverage(str(path))
    assert message in str(raised.value)
    assert image.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["firmware.elf", "link.elf", "reports"]


def test_coverage_is_of_the_image_as_the_board_read_it(tmp_path):
    image = tmp_path / "firmware.elf"
    shutil.copy(boardsim.default_image(), image)
    board = boardsim.Board(str(image), coverage=True)
    board.run_for("1s")
    before = board.coverage_tracefile()
    image.write_bytes(b"another program")
    assert board.coverage_tracefile() == before
