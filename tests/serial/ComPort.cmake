# The COM port on real pseudo-terminals, with its two threads.
vex_add_gtest(com_port_test SOURCES ComPortTest.cpp LIBS vexserial vexhostplatform LABELS pty threaded)
# Which line a port's mapping chooses.
vex_add_gtest(port_lines_test SOURCES PortLinesTest.cpp LIBS vexserial LABELS unit)
