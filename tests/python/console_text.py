"""The clock console's text as the tests read it."""

import re

BANNER = "Quindle routine!\r\n"
TIME_LINE = re.compile(r"^\d\d:\d\d:\d\d \d{4}-\d\d-\d\d$")


def time_lines(console):
    """The time lines after the banner: each pass sends a carriage return and one line."""
    assert console.startswith(BANNER), repr(console[:40])
    lines = console[len(BANNER):].split("\r")
    assert lines[0] == "", repr(console[:40])
    for line in lines[1:-1]:
        assert TIME_LINE.match(line), repr(line)
    return lines[1:]
