# SPDX-License-Identifier: MIT
"""The program's fixed texts as the tests expect them, written out here on
purpose (not taken from the program) and shared by the Linux and Windows
end-to-end tests."""

# The usage box, line by line, up to its last blank line (the closing line
# is the program's own note and may be reworded).
USAGE_LINES = [
    " Command Line:  ScnFerry Port,Baud,Parity,Data Bits,Stop Bits",
    "",
    " i.e ScnFerry 1,9600,N,8,1 Will open COM1 At 9600 with no parity",
    "                           8 data bits and 1 stop bit.",
    "",
    " Valid Values For Parameters:",
    " Port   = 1 - 16",
    " Baud   = 110 - 115200",
    " Parity = N, M, S, E, O",
    " Data   = 7, 8",
    " Stop   = 1, 1.5, 2",
    "",
]

# The exit question, line by line.
EXIT_QUESTION_LINES = ["You are about to close Scanferry !",
                       "This disables serial scanner's capture.",
                       "Do you want to end Scanferry ?"]
