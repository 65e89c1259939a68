"""Input from outside by the board's own names: a button of the board file by
its label, a pin, and timed input events, on the GPIO edge image (it counts
the falling edges of PJ0, the bench board's active-low USER button)."""

import os

import pytest

import boardsim


def edge_board(execute_all=False):
    return boardsim.Board(os.environ["BOARDSIM_GPIO_EDGE"], board=os.environ["BOARDSIM_BENCH_BOARD"],
                          execute_all=execute_all)


def edges(board):
    return board.read32("g_ui32Edges")


@pytest.mark.parametrize("execute_all", [False, True])
def test_a_button_pressed_by_its_label_pulls_its_pin_to_its_active_level(execute_all):
    board = edge_board(execute_all)
    board.run_for("5ms")
    assert board.pin("PJ0"), "released, the pin reads its pull-up"
    board.press("USER")
    assert not board.pin("PJ0"), "pressed at once: active-low, so low"
    board.run_for("1ms")
    board.release("USER")
    assert board.pin("PJ0")
    board.press("USER", at="10ms")
    board.release("USER", at="12ms")
    board.run_for("10ms")
    assert (edges(board), board.read32("g_ui32Level")) == (2, 0)


def test_timed_events_and_pins_give_the_same_edges_at_the_same_cycles_in_both_modes():
    runs = []
    for execute_all in (False, True):
        board = edge_board(execute_all)
        board.input("# two presses and a pin\n"
                    "2ms button USER=pressed\n3ms button USER=released\n"
                    "4ms pin PJ0=0\n5ms pin PJ0=z\n")
        board.drive_pin("PJ0", 0, at="7ms")
        board.drive_pin("pj0", None, at="8ms")
        stop = board.run_for("10ms")
        runs.append((edges(board), stop.cycles, stop.instructions))
    assert runs[0] == runs[1]
    assert runs[0][0] == 3


@pytest.mark.parametrize(
    "act, problem",
    [
        (lambda b: b.press("MODE"), "the board has no button 'MODE' (its buttons: USER)"),
        (lambda b: b.drive_pin("PX9", 1), "'PX9' is not a pin"),
        (lambda b: b.drive_pin("PR0", 1), "the board has no GPIO port R"),
        (lambda b: b.input("1ms gizmo"), "input:1: '1ms gizmo': unknown input"),
        (lambda b: b.input("3ms adc0.ain0=3.5V"), "ADC0: AIN0 takes 0 to 3.3 V, not 3.5 V"),
        (lambda b: b.press("USER", at="1ms"), "USER: 0.001 s lies before the board's time, 0.002 s"),
    ],
)
def test_input_the_board_cannot_take_is_a_value_error(act, problem):
    board = edge_board()
    board.run_for("2ms")
    with pytest.raises(ValueError) as raised:
        act(board)
    assert problem in str(raised.value)
    assert "\n" not in str(raised.value)
