# What a port reports outside the link: the counter file and the wire trace.
vex_add_gtest(port_report_test SOURCES PortReportTest.cpp LIBS vexserial vexhostlib LABELS unit threaded)
