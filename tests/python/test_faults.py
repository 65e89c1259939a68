"""Each fault of the board, injected: what the firmware does about it, as
the console, the LEDs, its variables and the stop report show."""

import pytest

import boardsim
from console_text import BANNER, time_lines

CLOCK_FALLBACK_HZ = 16000000
CLOCK_HZ = 120000000


def run(make_board, fault, time="3.5s"):
    board = make_board(faults=[fault])
    stop = board.run_for(time)
    assert stop.reason == "time-limit", stop.report
    (note,) = stop.fault_notes
    assert note.startswith(fault + ": ")
    assert "injected " + note in stop.report
    return board, stop, note[len(fault) + 2:]


@pytest.mark.parametrize(
    "fault, note",
    [
        ("mosc-never-ready@SysCtlClockFreqSet", "SysCtlClockFreqSet returned 0 after 524288 reads of SYSCTL_RAW_INT_STATUS; "
                             "the firmware went on at 16 MHz"),
        ("pll-never-locks@SysCtlClockFreqSet", "SysCtlClockFreqSet returned 0 after 32768 reads of SYSCTL_PLL_STATUS; "
                            "the firmware went on at 16 MHz"),
    ],
)
def test_a_clock_that_does_not_come_leaves_the_console_on_the_16_mhz_oscillator(make_board, fault, note):
    board, stop, said = run(make_board, fault)
    assert said == note
    assert board.read32("g_ui32SysClock") == CLOCK_FALLBACK_HZ
    assert board.system_clock == CLOCK_FALLBACK_HZ
    # The fallback keeps the console readable and the loop at three passes in 3.5 s.
    assert time_lines(board.console) == ["13:38:01 2018-11-24", "13:38:02 2018-11-24", "13:38:03 2018-11-24"]


def test_a_clock_fault_that_lifts_in_time_lets_the_set_up_succeed(make_board):
    board, stop, said = run(make_board, "mosc-never-ready=100ms@SysCtlClockFreqSet", "1.5s")
    assert said.startswith("SysCtlClockFreqSet returned 120000000 after ")
    assert said.endswith(" reads of SYSCTL_RAW_INT_STATUS (the main oscillator powered up at 0.1 s); "
                         "the firmware went on at 120 MHz (the fault lifted at 0.1 s)")
    assert board.read32("g_ui32SysClock") == CLOCK_HZ


def test_a_block_that_never_becomes_ready_stops_the_bring_up_silently(make_board):
    board, stop, said = run(make_board, "never-ready:gpion")
    assert said.startswith("SysCtlPeripheralReady waits for GPION to be ready (SYSCTL_PERIPH_READY_GPIO bit 12), "
                           "polling since 0.000")
    assert stop.poll_loop.register == "SYSCTL_PERIPH_READY_GPIO"
    assert board.console == ""
    assert board.leds == {"D1": False, "D2": False}


def test_a_ready_bit_that_comes_late_starts_the_console_then(make_board):
    board, stop, said = run(make_board, "never-ready:GPION=1.2s")
    assert said.endswith(" until it saw it at 1.2 s (the fault lifted at 1.2 s)")
    assert board.console.startswith(BANNER)
    assert time_lines(board.console)[0] == "13:38:01 2018-11-24"


@pytest.mark.parametrize("fault", ["absent:uart0", "uart0-absent"])
def test_an_absent_console_uart_leaves_the_console_silent_and_the_rest_running(make_board, fault):
    board, stop, said = run(make_board, fault)
    assert said.startswith("the presence test (the ROM's SysCtlPeripheralPresent) read SYSCTL_PERIPH_PRESENT_UART "
                           "bit 0 as 0 at 0.000")
    assert said.endswith("; UART0 has sent 0 bytes")
    assert board.console == ""
    assert board.read32("g_ui32Base") == 0
    assert board.leds in ({"D1": True, "D2": False}, {"D1": False, "D2": True}), "the loop runs on"


@pytest.mark.parametrize(
    "fault, poll, note",
    [
        ("hib-write-stuck", "HIB_CONTROL", "_HibernateWriteComplete waits for write-complete (HIB_CONTROL bit 31)"),
        ("time-never-valid", "HIB_CAL_TIME", "HibernateCalendarGet waits for a valid time (HIB_CAL_TIME bit 31)"),
        ("date-never-valid", "HIB_CAL_DATE", "HibernateCalendarGet waits for a valid date (HIB_CAL_DATE bit 31)"),
    ],
)
def test_a_hibernation_flag_that_never_comes_stops_the_console_after_the_banner(make_board, fault, poll, note):
    board, stop, said = run(make_board, fault)
    assert said.startswith(note + ", polling since ")
    assert stop.poll_loop.register == poll
    assert board.console == BANNER


def test_a_calendar_that_changes_between_reads_repeats_the_line_before(make_board):
    # Two reads of the date word a pass: the third is the second pass's first.
    board, stop, said = run(make_board, "calendar-tear-after=3@HibernateCalendarGet")
    assert said.startswith("the date changed to 2018-11-25 00:00:00 right after read 3 of HIB_CAL_DATE at 2.00")
    assert "; HibernateCalendarGet returned -1 at 2.00" in said
    assert said.endswith(" and left its record as it was (13:38:01 2018-11-24)")
    assert time_lines(board.console) == ["13:38:01 2018-11-24", "13:38:01 2018-11-24", "00:00:01 2018-11-25"]


@pytest.mark.parametrize(
    "fault, problem",
    [
        ("mosc-stuck", "'mosc-stuck': unknown fault (faults: mosc-never-ready, "),
        ("never-ready", "'never-ready': never-ready needs a block"),
        ("absent:uart9", "'absent:uart9': the board has no block 'uart9' with a ready bit"),
        ("pll-never-locks=soon", "'pll-never-locks=soon': 'soon' is not a duration"),
        ("calendar-tear-after=-1", "'calendar-tear-after=-1': the count of HIB_CAL_DATE reads is a whole number"),
        ("pll-never-locks@NoSuchFunction", "'pll-never-locks@NoSuchFunction': the image has no function 'NoSuchFunction'"),
        ("pll-never-locks@", "'pll-never-locks@': a function of the image after '@'"),
        ("never-ready:gpion@main", "'never-ready:gpion@main': never-ready follows no function's calls"),
    ],
)
def test_a_fault_the_board_cannot_take_is_a_value_error(fault, problem):
    with pytest.raises(ValueError) as raised:
        boardsim.Board(faults=[fault])
    assert str(raised.value).startswith(problem)
    assert "\n" not in str(raised.value)


# Each run just long enough to show the fault's effect: a poll that never
# ends costs a second of the host's time per simulated second here.
@pytest.mark.parametrize(
    "fault, time",
    [("mosc-never-ready@SysCtlClockFreqSet", "1.1s"), ("pll-never-locks@SysCtlClockFreqSet", "1.1s"), ("never-ready:gpion=0.2s", "1.1s"),
     ("uart0-absent", "1.1s"), ("hib-write-stuck", "0.1s"), ("time-never-valid", "1.1s"),
     ("date-never-valid", "1.1s"), ("calendar-tear-after=3@HibernateCalendarGet", "2.1s")],
)
def test_every_instruction_executed_tells_the_same_story(make_board, fault, time):
    fast = make_board(faults=[fault])
    slow = make_board(faults=[fault], execute_all=True)
    fast_stop, slow_stop = fast.run_for(time), slow.run_for(time)
    assert slow_stop.fault_notes == fast_stop.fault_notes
    assert (slow.console, slow.leds) == (fast.console, fast.leds)


def test_a_reset_starts_the_faults_and_their_notes_over(make_board):
    board = make_board(faults=["calendar-tear-after=3", "never-ready:gpion=0.5s"])
    first = board.run_for("3s").fault_notes
    assert first[0].startswith("calendar-tear-after=3: the date changed to 2018-11-25 00:00:00 right after read 3")
    assert first[1].endswith(" until it saw it at 0.5 s (the fault lifted at 0.5 s)")
    board.reset()
    assert board.run_for("0.2s").fault_notes == [
        "calendar-tear-after=3: HIB_CAL_DATE has been read 0 of 3 times: the date has not changed yet",
        "never-ready:gpion=0.5s: SysCtlPeripheralReady waits for GPION to be ready (SYSCTL_PERIPH_READY_GPIO bit 12), "
        "polling since 0.000821 s (the fault lifts at 0.5 s)",
    ]
    assert board.run_for("2.8s").fault_notes == first
