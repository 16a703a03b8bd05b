# What a port reports outside the link: the counter file and the wire trace.
vex_add_gtest(port_report_test SOURCES PortReportTest.cpp LIBS vexserial vexhostlib LABELS unit threaded)
# The detection steps in the log, and the addresses of network serial ports.
vex_add_gtest(detection_log_test SOURCES DetectionLogTest.cpp LIBS vexlinkreport LABELS unit)
